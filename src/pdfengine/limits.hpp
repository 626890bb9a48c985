// Per-document limits of engine work on the calling thread: a deadline and a cap on how
// far the engine's memory may grow while the limits are in force.
//
// Every engine allocation made on the thread checks both. Past either, allocations fail,
// the engine call in progress ends with its out-of-memory error, every later call fails
// the same way at once, and `hit()` tells the caller which limit ended the work. Work
// that never allocates (a tight loop inside the engine) is not interrupted; in practice
// every long engine task allocates as it goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tw::pdf {

enum class LimitHit { None, Time, Memory };

class EngineLimits {
 public:
  // In force on the calling thread until destroyed; nested limits replace the outer ones
  // for their lifetime.
  EngineLimits(std::chrono::milliseconds time, size_t memory_bytes);
  ~EngineLimits();
  EngineLimits(const EngineLimits&) = delete;
  EngineLimits& operator=(const EngineLimits&) = delete;

  // Moves the deadline later (a document's size becomes known once it is open).
  void extend(std::chrono::milliseconds more);
  LimitHit hit() const;

  struct State {
    int64_t deadline_ns = 0;  // steady clock
    size_t baseline = 0;      // engine bytes in use when the limits began
    size_t cap = 0;
    LimitHit hit = LimitHit::None;
  };

 private:
  State state_;
  State* outer_ = nullptr;
};

// Bytes the engine holds right now, over all threads.
size_t engine_memory_in_use();

}  // namespace tw::pdf
