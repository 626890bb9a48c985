// Per-operation limits of engine work on the calling thread: a deadline and a cap on how
// far the engine's memory may grow while the limits are in force.
//
// Every engine allocation made on the thread checks both. Past either, allocations fail,
// the engine call in progress ends with its out-of-memory error, every later call fails
// the same way at once, and `hit()` tells the caller which limit ended the work. Content
// that runs long without allocating (a form drawing itself over and over) is stopped by
// a watchdog thread that aborts the page being interpreted once the deadline has passed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tw::pdf {

enum class LimitHit { None, Time, Memory };

// What the memory cap counts. `Process`: the engine's memory over all threads, as one
// document's run owns the machine's share. `Thread`: the engine memory the calling thread
// allocated and has not freed (less what it freed of others' cache), for work that runs
// beside many of its kind: a thumbnail must not fail because its neighbours grew.
enum class MemoryScope { Process, Thread };

// No operation's limits grant more time than this from their start, however often they
// are extended: the time a document earns by its page count is its own claim. Five
// minutes: the text pass over a scanned A4 page costs about half a second of one core
// (render, picture and code search), so some 600 scanned pages still fit.
inline constexpr std::chrono::seconds kOperationTimeCeiling{300};

class EngineLimits {
 public:
  // In force on the calling thread until destroyed. Limits made while others are in
  // force replace them for their lifetime, but never reach past the outer deadline or
  // the outer memory cap.
  EngineLimits(std::chrono::milliseconds time, size_t memory_bytes, MemoryScope scope = MemoryScope::Process);
  ~EngineLimits();
  EngineLimits(const EngineLimits&) = delete;
  EngineLimits& operator=(const EngineLimits&) = delete;

  // Moves the deadline later (a document's size becomes known once it is open), never
  // past kOperationTimeCeiling from the start nor past an outer deadline.
  void extend(std::chrono::milliseconds more);
  // The time from the start to the deadline as it stands.
  std::chrono::milliseconds granted() const;
  LimitHit hit() const;

  struct State {
    int64_t start_ns = 0;     // steady clock
    int64_t deadline_ns = 0;  // steady clock
    size_t limit_bytes = 0;   // engine bytes in use beyond which allocations fail
    // The thread's net engine bytes beyond which allocations fail (Thread scope).
    int64_t thread_limit_bytes = INT64_MAX;
    LimitHit hit = LimitHit::None;
    bool inherited_deadline = false;  // the outer deadline was the nearer one
    bool inherited_memory = false;    // the outer memory bound was the nearer one
    bool inherited_thread_memory = false;  // the same for the thread's bound
    bool thread_memory_hit = false;   // the memory hit was the thread's bound
    State* outer = nullptr;           // the limits these replace, if any
  };

 private:
  State state_;
  State* outer_ = nullptr;
};

// Lifts the limits in force on the calling thread for its lifetime, and gives every one of
// them back the time it lasted. Work the limits do not govern (OCR of a page, which runs
// on its own workers and their own bounds) may run inside engine work that is limited;
// its time must not use up what the engine work was granted, or a slow machine fails a
// redaction for the time its re-scan spent reading scans.
class SuspendedLimits {
 public:
  SuspendedLimits();
  ~SuspendedLimits();
  SuspendedLimits(const SuspendedLimits&) = delete;
  SuspendedLimits& operator=(const SuspendedLimits&) = delete;

 private:
  EngineLimits::State* held_;
  int64_t start_ns_;
};

// Bytes the engine holds right now, over all threads.
size_t engine_memory_in_use();

}  // namespace tw::pdf
