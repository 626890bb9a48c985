// Everything a command can reach: the managed states, the event port and the pool.
//
// The window, the test bridge, the headless tool and the tests each build one; the
// cores never learn which adapter drives them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/managed_state.hpp"
#include "base/events.hpp"
#include "base/guarded.hpp"
#include "base/progress.hpp"
#include "base/task_pool.hpp"
#include "db/shared.hpp"

namespace tw {

namespace hotfolder {
class HotfolderService;
}

class AppContext : public ProgressSink {
 public:
  AppContext(EventSink& events, TaskPool& pool) : events_(&events), pool_(&pool) {}

  // Managed states registered at process start.
  CancelState cancel;
  UserScope scope;
  JobCancelRegistry job_cancels;
  // Added by the start-up hook.
  PolicyState policies;
  std::unique_ptr<SharedDb> db;
  // The hot folders' watcher and ingest, while the start-up's background work runs.
  hotfolder::HotfolderService* hotfolders = nullptr;

  // True while a window shows the front end; progress events are skipped without one.
  bool window_present = false;
  // Where files shipped beside the program live (demo document, model folder).
  std::filesystem::path resources_dir;

  EventSink& events() { return *events_; }
  TaskPool& pool() { return *pool_; }
  void emit(std::string_view name, std::string payload_json) { events_->emit(name, std::move(payload_json)); }

  // "work-progress" reaches only a window; the other adapters drop it.
  void work_progress(const WorkProgress& progress) override {
    if (!window_present) return;
    try {
      emit("work-progress", work_progress_json(progress));
    } catch (...) {
    }
  }

 private:
  EventSink* events_;
  TaskPool* pool_;
};

}  // namespace tw
