// The job worker: one background thread that takes the signed-in account's oldest
// waiting job, parses and detects it, applies the review gate and either stops for
// review or exports it, and records stages, timings and failures in the store.
//
// It is an adapter over the same cores as the interactive commands (parse, detect,
// redact) and reaches the rest of the program only through `WorkerPorts`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/events.hpp"
#include "base/managed_state.hpp"
#include "base/notifier.hpp"
#include "base/progress.hpp"
#include "db/shared.hpp"
#include "detect/entity_runners.hpp"
#include "platform/credential_store.hpp"

namespace tw::worker {

// What the worker works with; everything outlives the worker.
struct WorkerPorts {
  SharedDb& db;
  UserScope& scope;
  JobCancelRegistry& cancels;
  EventSink& events;              // "document-changed"
  ProgressSink* progress;         // "work-progress"; none without a window
  Notifier& notifier;             // failures and automatic exports
  detect::EntityRunners* runners = nullptr;          // the installed ones when null
  platform::CredentialStore* credentials = nullptr;  // the system's when null (mapping files)
};

inline constexpr const char* kFailureTitle = "Tarnwerk — Fehler";
inline constexpr const char* kExportedTitle = "Automatisch redigiert";
inline constexpr const char* kPanicMessage = "Worker-Panik (unerwarteter Abbruch)";
inline constexpr const char* kThreadName = "vx-queue-worker";

// Claims and processes at most one job of the signed-in account. Answers whether a
// job was claimed. `stopping`, when set while the job runs, makes a cancelled job go
// back to the queue instead of failing (the program is ending, not the user).
bool run_next_job(WorkerPorts& ports, const std::atomic<bool>* stopping = nullptr);

// The thread that runs `run_next_job` back to back, and every 500 ms when idle. It
// lives until the object is destroyed: the job under way is then stopped through its
// cancel flag and put back into the queue, so quitting never waits for a long job.
class JobWorker {
 public:
  explicit JobWorker(WorkerPorts ports);
  ~JobWorker();
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // Blocks until the account has nothing left that the worker could claim.
  void wait_until_idle();

 private:
  void loop();

  WorkerPorts ports_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool idle_ = false;  // guarded by mutex_: the last look found nothing to claim
  std::thread thread_;
};

}  // namespace tw::worker
