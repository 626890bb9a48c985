#include "base/progress.hpp"

#include "base/json.hpp"

namespace tw {

std::string work_progress_json(const WorkProgress& progress) {
  json::Writer w;
  w.begin_object().key("stage").string(progress.stage).key("current");
  progress.current ? w.u64(*progress.current) : w.null();
  w.key("total");
  progress.total ? w.u64(*progress.total) : w.null();
  w.key("label").string(progress.label).end_object();
  return w.take();
}

void emit_work_progress(ProgressSink* sink, std::string_view stage, std::optional<uint32_t> current,
                        std::optional<uint32_t> total, std::string_view label) {
  if (sink == nullptr) return;
  // A progress event is advisory: a failing sink must not stop the step it reports on.
  try {
    sink->work_progress(WorkProgress{std::string(stage), current, total, std::string(label)});
  } catch (...) {
  }
}

}  // namespace tw
