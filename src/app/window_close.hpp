// The close decision of the main window and the tray's pause flag of the hot-folder
// intake. Kept apart from the window toolkit so that it can be tested headless.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "commands/app_context.hpp"

namespace tw::platform {

// True when at least one entry of the stored hot-folder list (settings key
// `hotfolders`, a JSON array) has `enabled` true. An absent, unreadable or
// malformed list answers false.
bool any_hotfolder_enabled(AppContext& ctx);

// "tray" hides, "exit" closes (exact text); anything else, or no row, follows the
// hot-folder rule. A poisoned database lock also falls back to the hot-folder rule.
bool should_hide_on_close(AppContext& ctx);

// Flipped only by the tray item `tray_pause`; the hot-folder intake reads it.
std::atomic<bool>& hotfolder_paused();
void toggle_hotfolder_paused();

}  // namespace tw::platform
