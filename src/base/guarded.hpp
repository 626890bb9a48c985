// A mutex-guarded value with a permanent "poisoned" mark.
//
// When a holder leaves its locked section by an exception, the value may be half
// changed; every later taker then sees the mark (and decides itself whether to go on),
// while the mutex is released all the same so that nobody waits forever.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace tw {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    T& get() { return owner_->value_; }

   private:
    friend class Guarded;
    Lock(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... A>
  explicit Guarded(A&&... a) : value_(std::forward<A>(a)...) {}

  // The lock, or the poisoned-lock text; the mutex is not held in the error case.
  std::expected<Lock, std::string> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLockText));
    return Lock(this, std::move(l));
  }

  // Takes the lock; a poisoned value is first handed to `repair`, which brings it back
  // to a sound state, and the mark is cleared. For values that can be repaired (a
  // database connection rolls back its open transaction), so that one failed holder
  // does not make the value unusable for the rest of the process.
  template <class F>
  Lock lock_repairing(F&& repair) {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_) {
      repair(value_);
      poisoned_ = false;
    }
    return Lock(this, std::move(l));
  }

  // Takes the lock even when poisoned (for diagnostics and tests).
  Lock lock_ignoring_poison() { return Lock(this, std::unique_lock<std::mutex>(mutex_)); }

  bool poisoned() const { return poisoned_; }
  void mark_poisoned() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_;                // guarded by mutex_
};

}  // namespace tw
