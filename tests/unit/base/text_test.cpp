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

// One decoder serves file names in compound files, spreadsheet cells, e-mail properties and
// PDF text strings: pairs join, and a broken unit is either shown as U+FFFD or refuses the text.
TEST(Text, Utf16ToUtf8) {
  using namespace std::string_literals;
  struct Case {
    std::string le;  // little-endian units; the big-endian form swaps each pair of bytes
    std::string utf8;
    bool strict;  // whether the strict form accepts it (and then gives the same text)
  } cases[] = {
      {""s, ""s, true},
      {"M\0\xfc\0"s, "M\u00fc"s, true},
      {"\xac\x20"s, "\u20ac"s, true},
      {"\0\0"s, "\0"s, true},
      {"\x3d\xd8\x00\xde"s, "\U0001F600"s, true},                  // pair
      {"\x3d\xd8" "A\0"s, "\uFFFDA"s, false},                      // high, then no low
      {"A\0\x3d\xd8"s, "A\uFFFD"s, false},                         // high at the end
      {"\x00\xde" "A\0"s, "\uFFFDA"s, false},                      // low alone
      {"\x00\xde\x3d\xd8"s, "\uFFFD\uFFFD"s, false},               // reversed pair
      {"\x3d\xd8\x3d\xd8\x00\xde"s, "\uFFFD\U0001F600"s, false},   // high, then a pair
      {"A\0B"s, "A"s, false},                                      // odd last byte
  };
  for (const auto& c : cases) {
    std::string be = c.le;
    for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(text::utf16_to_utf8(c.le, text::ByteOrder::little_endian), c.utf8);
    EXPECT_EQ(text::utf16_to_utf8(be, text::ByteOrder::big_endian), c.utf8);
    const auto strict = text::utf16_to_utf8_strict(c.le, text::ByteOrder::little_endian);
    if (c.strict) {
      EXPECT_EQ(strict, c.utf8);
    } else {
      EXPECT_FALSE(strict) << c.utf8;
    }
  }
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
