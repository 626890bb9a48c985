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

// Recognition batches of two workers run one after the other, line-engine passes beside
// them; a detection waits for the batch that holds the gate, and a batch that comes after
// the waiting detection waits for it.
TEST(PageMemoryGate, RecognitionBatchesRunOneAtATimeBesideLinePasses) {
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard lock(mu);
    order.emplace_back(what);
  };
  std::optional<PageMemoryGate::Hold> first{PageMemoryGate::batch()};
  {
    auto line = PageMemoryGate::shared();  // a line-engine pass beside the batch
  }
  auto second = std::async(std::launch::async, [&] {
    auto batch = PageMemoryGate::batch();
    note("second batch");
  });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "two batches ran side by side";
  auto detection = std::async(std::launch::async, [&] {
    auto alone = PageMemoryGate::alone();
    note("detection");
  });
  EXPECT_EQ(detection.wait_for(200ms), std::future_status::timeout) << "a detection ran beside a batch";
  first.reset();
  detection.get();
  second.get();
  EXPECT_EQ(order, (std::vector<std::string>{"detection", "second batch"}));
}

}  // namespace
}  // namespace tw::ocr::ppocr
