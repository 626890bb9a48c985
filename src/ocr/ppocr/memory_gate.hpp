// Which OCR steps may hold a page's worth of memory at the same time.
//
// A detection run holds the largest buffers of any OCR step (several times the page
// image, as float maps at half the working resolution): it runs alone. A recognition
// batch holds the next largest (its class scores grow with the width of its lines): one
// runs at a time, never beside a detection, so the model pool holds one run's buffers,
// not two. Line-engine passes hold far less and run beside recognition batches and each
// other, never beside a detection. A waiting detection goes first: steps that start
// after it wait for it, so the workers' short steps cannot keep it out for a whole page.
//
//   { auto alone = PageMemoryGate::alone(); /* detection run */ }
//   { auto batch = PageMemoryGate::batch(); /* one recognition batch */ }
//   { auto shared = PageMemoryGate::shared(); /* one line-engine pass */ }
#pragma once

#include <condition_variable>
#include <mutex>

namespace tw::ocr::ppocr {

class PageMemoryGate {
  enum class Kind { Alone, Batch, Shared };

 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept : gate_(other.gate_), kind_(other.kind_) { other.gate_ = nullptr; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class PageMemoryGate;
    Hold(PageMemoryGate* gate, Kind kind) : gate_(gate), kind_(kind) {}
    PageMemoryGate* gate_;
    Kind kind_;
  };

  // Waits until no other step holds the gate.
  [[nodiscard]] static Hold alone();
  // Waits until no detection holds or waits for the gate and no other batch holds it.
  [[nodiscard]] static Hold batch();
  // Waits until no detection holds or waits for the gate.
  [[nodiscard]] static Hold shared();

 private:
  static PageMemoryGate& process();
  std::mutex mu_;
  std::condition_variable changed_;
  unsigned sharing_ = 0;        // guarded by mu_
  unsigned alone_waiting_ = 0;  // guarded by mu_
  bool alone_held_ = false;     // guarded by mu_
  bool batch_held_ = false;     // guarded by mu_
};

}  // namespace tw::ocr::ppocr
