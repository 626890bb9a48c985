// The one progress event of every long-running step ("work-progress").
//
// Cores take an optional application handle; without a window (HTTP interface, job
// paths, tests) nothing is built or sent, so no caller needs a second code path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class AppContext;

struct WorkProgress {
  std::string stage;
  std::optional<uint32_t> current;
  std::optional<uint32_t> total;
  std::string label;
};

// {"stage","current","total","label"} in this order; absent numbers as null.
std::string work_progress_json(const WorkProgress& progress);

// Sends "work-progress" when `app` is given and shows a window; never fails, never
// blocks on the front end. Safe from any thread.
void emit_work_progress(AppContext* app, std::string_view stage, std::optional<uint32_t> current,
                        std::optional<uint32_t> total, std::string_view label);

}  // namespace tw
