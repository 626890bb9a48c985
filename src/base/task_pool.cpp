/*
 * Runs queued tasks on a fixed set of threads, and offers helpers for thread count, priority and
 * detached threads. submit() appends to a queue from which the workers in run() take tasks in
 * order, outside the lock while they execute. The queue, running_ and stop_ share one mutex; cv_
 * wakes workers and idle_cv_ wakes wait_idle().
 */
#include "base/task_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/log.hpp"

namespace tw {

uint32_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint32_t>(n);
  }
  // hardware_concurrency() may answer 0 when the count is unknown, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

size_t default_pool_threads() { return std::max<size_t>(2, usable_processors()); }

TaskPool::TaskPool(size_t threads) {
  if (threads == 0) threads = default_pool_threads();
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() {
  {
    // Set under the lock, so a worker about to sleep cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // Leaves only once the queue is empty, so tasks already queued still run before the
      // destructor's join returns.
      if (stop_ && queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      // Counted under the same lock as the pop; otherwise wait_idle() could see an empty queue and
      // no running task while this one is about to start.
      ++running_;
    }
    try {
      task();
    } catch (const std::exception& e) {
      log::error("[pool] task ended abnormally: {}", e.what());
    } catch (...) {
      log::error("[pool] task ended abnormally");
    }
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
    }
  }
}

BelowNormalPriority::BelowNormalPriority() {
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  // -1 is also a valid priority, so only errno, cleared beforehand, tells a failure.
  errno = 0;
  int cur = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return;
  previous_ = cur;
  // A higher number means lower priority: 0 becomes 10, while a thread already at 15 stays there
  // and is not restored later.
  if (cur < 10 && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 10) == 0) changed_ = true;
}

BelowNormalPriority::~BelowNormalPriority() {
  // Raising priority again needs privileges an ordinary user lacks; a pool thread then
  // simply stays at the lower level, which is harmless.
  if (changed_) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), previous_);
}

namespace {
struct SpawnArgs {
  std::string name;
  std::function<void()> body;
};
void* spawn_entry(void* p) {
  std::unique_ptr<SpawnArgs> args(static_cast<SpawnArgs*>(p));
  // Linux allows 15 characters plus the null byte and rejects longer names.
  pthread_setname_np(pthread_self(), args->name.substr(0, 15).c_str());
  try {
    args->body();
  } catch (const std::exception& e) {
    log::error("[thread] {} ended abnormally: {}", args->name, e.what());
  }
  return nullptr;
}
}  // namespace

bool spawn_detached(const char* name, size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The new thread owns this once it starts; if creation fails, it is deleted here.
  auto* args = new SpawnArgs{name, std::move(body)};
  pthread_t t;
  int rc = pthread_create(&t, &attr, spawn_entry, args);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete args;
    return false;
  }
  return true;
}

}  // namespace tw
