#include "ocr/ppocr/memory_gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::ocr::ppocr {
namespace {

using namespace std::chrono_literals;

// Steps that share the gate run together; a detection waits for them, and steps that
// come after a waiting detection wait for it, so it is not kept out for a whole page.
TEST(PageMemoryGate, DetectionRunsAloneAndGoesBeforeLaterSteps) {
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard lock(mu);
    order.emplace_back(what);
  };
  std::optional<PageMemoryGate::Hold> first{PageMemoryGate::shared()};
  {
    auto second = PageMemoryGate::shared();  // two steps side by side
  }
  auto detection = std::async(std::launch::async, [&] {
    auto alone = PageMemoryGate::alone();
    note("detection");
    std::this_thread::sleep_for(50ms);
    note("detection done");
  });
  EXPECT_EQ(detection.wait_for(200ms), std::future_status::timeout) << "a detection ran beside a step";
  auto later = std::async(std::launch::async, [&] {
    auto beside = PageMemoryGate::shared();
    note("later step");
  });
  EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout) << "a step went before the waiting detection";
  first.reset();
  detection.get();
  later.get();
  EXPECT_EQ(order, (std::vector<std::string>{"detection", "detection done", "later step"}));
}

}  // namespace
}  // namespace tw::ocr::ppocr
