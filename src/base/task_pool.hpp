// The shared task pool that runs long commands, and the thread helpers around it.
//
// Long commands (parsing, detection, redaction, file and network work) run here so that
// the window thread never blocks on them. Every worker is a "blocking thread": the work
// may wait on files, the database lock, the PDF engine or child processes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

class TaskPool {
 public:
  explicit TaskPool(size_t threads = 0);  // 0: default_pool_threads()
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);
  size_t thread_count() const { return threads_.size(); }
  // Blocks until the queue is empty and no task runs.
  void wait_idle();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  size_t running_ = 0;                       // guarded by mutex_
  bool stop_ = false;                        // guarded by mutex_
  std::vector<std::thread> threads_;
};

// The processors this process may run on (its affinity mask, as `taskset` or a container
// sets it), at least 1; the machine's count only when the mask cannot be read.
uint32_t usable_processors();
// One pool thread per usable processor, at least 2 so that a command that waits on a task
// of its own still makes progress.
size_t default_pool_threads();

// Parsing, detection and redaction run below normal priority so that the window stays
// responsive; the change applies to the calling thread only and is undone by the guard.
class BelowNormalPriority {
 public:
  BelowNormalPriority();
  ~BelowNormalPriority();
  BelowNormalPriority(const BelowNormalPriority&) = delete;
  BelowNormalPriority& operator=(const BelowNormalPriority&) = delete;

 private:
  int previous_ = 0;
  bool changed_ = false;
};

// Starts a detached thread with a given stack size; false when it cannot be started.
bool spawn_detached(const char* name, size_t stack_bytes, std::function<void()> body);

}  // namespace tw
