// Comparison keys, case mapping, clock and record ids.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "base/clock.hpp"
#include "base/text.hpp"

namespace tw {
namespace {

TEST(Text, NormalizeValue) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Max   Mustermann ", "max mustermann"},
      {" \t\n ", ""},
      {"Max\u00a0Mustermann", "max mustermann"},
      {"Müller,", "müller,"},
      {"STRASSE", "strasse"},
      {"ΟΔΟΣ", "οδος"},  // final sigma
      {"İstanbul", "i̇stanbul"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::normalize_value(c.in), c.out) << c.in;
}

TEST(Text, NormalizeMatchText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"(Max  Mustermann),", "max mustermann"}, {"- Max", " max"}, {"...", ""},
      {"„Müller“", "„müller“"},                   {"Müller,", "müller"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::normalize_match_text(c.in), c.out) << c.in;
}

TEST(Clock, NowMsTruncatesAndClampsBeforeEpoch) {
  using namespace std::chrono;
  system_clock::time_point epoch{};
  EXPECT_EQ(unix_ms(epoch + microseconds(900)), 0);
  EXPECT_EQ(unix_ms(epoch + microseconds(1999900)), 1999);
  EXPECT_EQ(unix_ms(epoch - seconds(5)), 0);
  EXPECT_GT(now_ms(), 1'700'000'000'000);
}

TEST(Clock, RecordIdsAreUniqueAcrossThreads) {
  std::regex shape("^[0-9a-f]{48}$");
  EXPECT_TRUE(std::regex_match(new_record_id(), shape));
  EXPECT_EQ(record_id_from(std::chrono::system_clock::time_point{} + std::chrono::nanoseconds(255), 16),
            "000000000000000000000000000000ff0000000000000010");
  std::vector<std::vector<std::string>> per(4);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) per[t].push_back(new_record_id());
    });
  for (auto& t : ts) t.join();
  std::set<std::string> all;
  for (auto& v : per) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 8000u);
}

}  // namespace
}  // namespace tw
