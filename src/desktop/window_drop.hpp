// Files dropped on the window. The web view never learns a dropped file's path, so the
// window (and the test bridge, which stands in for it) reports every drag of files as the
// event "window-drag-drop" and grants the dropped paths for reading, like a dialog answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/file_read.hpp"

namespace tw::desktop {

inline constexpr std::string_view kDragDropEvent = "window-drag-drop";

// The event's payload: {"type": "over" | "leave" | "drop", "paths": [...]} (paths only
// with "drop").
std::string drag_event_json(std::string_view type, const std::vector<std::string>& paths = {});

// Grants the dropped paths and answers the drop event's payload.
std::string accept_dropped_paths(GrantedFiles& grants, const std::vector<std::string>& paths);

}  // namespace tw::desktop
