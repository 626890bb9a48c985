// The one progress event of every long-running step ("work-progress") and the narrow
// port through which cores report it.
//
// Cores take an optional sink; without a window (HTTP interface, job paths, tests)
// nothing is built or sent, so no caller needs a second code path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct WorkProgress {
  std::string stage;
  std::optional<uint32_t> current;
  std::optional<uint32_t> total;
  std::string label;
};

// {"stage","current","total","label"} in this order; absent numbers as null.
std::string work_progress_json(const WorkProgress& progress);

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Must not throw and must not block on the front end; called from any thread.
  virtual void work_progress(const WorkProgress& progress) = 0;
};

// Reports to `sink` when one is given; never fails.
void emit_work_progress(ProgressSink* sink, std::string_view stage, std::optional<uint32_t> current,
                        std::optional<uint32_t> total, std::string_view label);

}  // namespace tw
