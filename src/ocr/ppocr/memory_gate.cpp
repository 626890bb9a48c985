/*
 * Admits steps by waiting on one condition variable until the flags and counters under a single
 * mutex allow them; the returned Hold undoes its own entry when destroyed and wakes the waiters to
 * test again.
 */
#include "ocr/ppocr/memory_gate.hpp"

namespace tw::ocr::ppocr {

PageMemoryGate& PageMemoryGate::process() {
  static PageMemoryGate gate;
  return gate;
}

PageMemoryGate::Hold PageMemoryGate::alone() {
  PageMemoryGate& g = process();
  std::unique_lock lock(g.mu_);
  // Counted before the wait, so batch and shared callers arriving from now on block while present
  // holders drain.
  ++g.alone_waiting_;
  g.changed_.wait(lock, [&] { return !g.alone_held_ && !g.batch_held_ && g.sharing_ == 0; });
  --g.alone_waiting_;
  g.alone_held_ = true;
  return Hold(&g, Kind::Alone);
}

PageMemoryGate::Hold PageMemoryGate::batch() {
  PageMemoryGate& g = process();
  std::unique_lock lock(g.mu_);
  g.changed_.wait(lock, [&] { return !g.alone_held_ && g.alone_waiting_ == 0 && !g.batch_held_; });
  g.batch_held_ = true;
  return Hold(&g, Kind::Batch);
}

PageMemoryGate::Hold PageMemoryGate::shared() {
  PageMemoryGate& g = process();
  std::unique_lock lock(g.mu_);
  g.changed_.wait(lock, [&] { return !g.alone_held_ && g.alone_waiting_ == 0; });
  ++g.sharing_;
  return Hold(&g, Kind::Shared);
}

PageMemoryGate::Hold::~Hold() {
  if (!gate_) return;
  {
    std::lock_guard lock(gate_->mu_);
    switch (kind_) {
      case Kind::Alone:
        gate_->alone_held_ = false;
        break;
      case Kind::Batch:
        gate_->batch_held_ = false;
        break;
      case Kind::Shared:
        --gate_->sharing_;
        break;
    }
  }
  // Wakes all waiters because their conditions differ: a single wake-up could land on one that
  // still cannot enter.
  gate_->changed_.notify_all();
}

}  // namespace tw::ocr::ppocr
