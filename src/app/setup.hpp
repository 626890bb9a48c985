// The start-up hook: brings the back end to its working state in a fixed order.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "base/notifier.hpp"
#include "commands/app_context.hpp"
#include "hotfolder/service.hpp"
#include "worker/job_worker.hpp"

namespace tw {

// What the start-up starts besides the managed states: the job worker thread and the
// hot folders (ingest thread and watcher). The owner (a `Backend`) stops them before
// the context they work on goes away.
struct BackgroundWork {
  // Where the worker's notifications go; the headless tool prints them, the window
  // shows them on the desktop.
  Notifier* notifier = nullptr;
  std::unique_ptr<worker::JobWorker> job_worker;
  std::unique_ptr<hotfolder::HotfolderService> hotfolders;
};

// Runs the back-end steps of the start-up (policies, data directory, database, account,
// background threads, local HTTP interface). The window adapter adds the tray after it.
// Without `background` no thread is started (tests of the store alone).
// The error text is what "Failed to setup app: {}" shows.
std::expected<void, std::string> setup_backend(AppContext& ctx, BackgroundWork* background = nullptr);

// The back end of one front door (window, test bridge, headless tool): its task pool and
// context, brought to its working state by `setup_backend`.
class Backend {
 public:
  struct Options {
    // Tells the cores whether progress events have a reader.
    bool window_present = false;
    // Runs the job worker and the hot folders; the headless tool asks for them with an
    // option.
    bool job_worker = true;
    // The worker's notifications; none shows nothing.
    std::unique_ptr<Notifier> notifier;
  };
  // Null after a failed start-up step, which is logged as "Failed to setup app: {}".
  static std::unique_ptr<Backend> start(EventSink& events, Options options);
  static std::unique_ptr<Backend> start(EventSink& events, bool window_present) {
    return start(events, Options{window_present, true, nullptr});
  }

  AppContext& ctx() { return ctx_; }
  // The running job worker, if any.
  worker::JobWorker* job_worker() { return background_.job_worker.get(); }

  explicit Backend(EventSink& events) : ctx_(events, pool_) {}
  ~Backend();

 private:
  TaskPool pool_;
  AppContext ctx_;  // uses pool_, so declared after it
  std::unique_ptr<Notifier> notifier_;
  BackgroundWork background_;  // uses ctx_ and notifier_: stopped first
};

}  // namespace tw
