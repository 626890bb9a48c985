// The number of OCR page workers from VX_OCR_THREADS, and the processor rule behind it.
#include <gtest/gtest.h>

#include "base/task_pool.hpp"
#include "parse/ocr_handoff.hpp"
#include "support/model_store.hpp"

namespace tw {
namespace {

TEST(OcrWorkerCount, SettingAndFallback) {
  uint32_t fallback = 0;
  {
    tw::test::ScopedEnv unset("VX_OCR_THREADS", std::nullopt);
    fallback = ocr_worker_count();
  }
  // The processors this process may run on, not the machine's: CI may run under a mask.
  const uint32_t hw = usable_processors();
  EXPECT_EQ(fallback, hw <= 1 ? 1u : std::min(hw - 1, 2u));

  struct Case {
    const char* value;
    uint32_t workers;  // 0: the processor rule
  };
  const Case cases[] = {
      {"3", 3},     {" 3 ", 3},
      {"\t5\n", 5}, {"+4", 4},
      {"0", 1},     {"8", 8},
      {"12", 8},    {"18446744073709551615", 8},
      {"-1", 0},    {"abc", 0},
      {"", 0},      {"+", 0},
      {"3 4", 0},   {"18446744073709551616", 0},
      {"\xff", 0},
  };
  for (const auto& c : cases) {
    tw::test::ScopedEnv env("VX_OCR_THREADS", std::string(c.value));
    EXPECT_EQ(ocr_worker_count(), c.workers ? c.workers : fallback) << '"' << c.value << '"';
  }
}

}  // namespace
}  // namespace tw
