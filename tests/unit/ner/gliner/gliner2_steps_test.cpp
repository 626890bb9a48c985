// GLiNER2's pure steps: the schema prompt, the span table, row gathering and the decoding
// of span scores into non-overlapping spans.
#include <gtest/gtest.h>

#include "fake_tokenizer.hpp"
#include "ner/gliner/gliner2.hpp"

namespace tw::ner::gliner {
namespace {

TEST(Gliner2Steps, SchemaPromptHasTwelveSpecialTokens) {
  auto pieces = gliner2_schema_pieces();
  ASSERT_EQ(pieces.size(), 28u);
  EXPECT_EQ(pieces[1], "[P]");
  EXPECT_EQ(pieces[4], "[E]");
  EXPECT_EQ(pieces[5], "person");
  EXPECT_EQ(pieces[25], "health insurance id number");
  EXPECT_EQ(pieces[27], ")");
  testing::FakeTokenizer tok;
  size_t specials = 0;
  for (const auto& p : pieces) {
    const auto ids = tok.ids(p);
    for (int64_t id : *ids) specials += (id >= 5 && id <= 8);
  }
  EXPECT_EQ(specials, 12u);
}

TEST(Gliner2Steps, SpanTableAndGather) {
  // 512 start words × 8 widths, one inclusive word pair each. Start 504 with width index 7 ends at
  // word 511, the last one; start 505 would end at 512 and so becomes the pair 0, 0.
  auto table = gliner2_span_table();
  ASSERT_EQ(table.size(), 4096u * 2u);
  auto pair = [&](size_t s, size_t w) { return std::pair{table[2 * (s * 8 + w)], table[2 * (s * 8 + w) + 1]}; };
  EXPECT_EQ(pair(0, 0), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(pair(3, 5), (std::pair<int64_t, int64_t>{3, 8}));
  EXPECT_EQ(pair(504, 7), (std::pair<int64_t, int64_t>{504, 511}));
  EXPECT_EQ(pair(505, 7), (std::pair<int64_t, int64_t>{0, 0}));

  const std::vector<float> hidden = {0, 0, 1, 1, 2, 2, 3, 3};  // four rows of width 2
  const std::vector<size_t> rows = {3, 1};
  // Rows come back in the order asked for, row 3 before row 1, not in table order.
  EXPECT_EQ(gather_rows(hidden, 2, rows), (std::vector<float>{3, 3, 1, 1}));
}

// Words at characters 0..4, 5..11, 12..17, 17..20 (the last two touch).
std::vector<PageWord> four_words() {
  return {{0, 4, 0, 4, {1}}, {5, 11, 5, 11, {1}}, {12, 17, 12, 17, {1}}, {17, 20, 17, 20, {1}}};
}

TEST(Gliner2Steps, DecodingIsGreedyByScoreAcrossFields) {
  const auto words = four_words();
  const size_t n = words.size(), F = 11;
  struct Score {
    // w counts the words after the first: 0, 0, 1 is field 0 over words 0..1, characters 0..11.
    size_t f, s, w;
    float v;
  };
  struct Case {
    const char* what;
    std::vector<Score> scores;
    std::vector<Gliner2Span> want;  // start, end, field, score
  };
  // The order in which a case lists its scores is lost once they are in the table, so the tie
  // cases prove the decoder's own ordering.
  const Case cases[] = {
      {"two-word span beats its first word", {{0, 0, 1, 0.8f}, {0, 0, 0, 0.6f}}, {{0, 11, 0, 0.8f}}},
      {"same span, two fields", {{0, 1, 0, 0.7f}, {1, 1, 0, 0.65f}}, {{5, 11, 0, 0.7f}}},
      {"equal scores: lower field first", {{3, 1, 0, 0.7f}, {1, 1, 1, 0.7f}}, {{5, 17, 1, 0.7f}}},
      {"equal scores, same field: earlier first", {{0, 1, 1, 0.7f}, {0, 0, 1, 0.7f}}, {{0, 11, 0, 0.7f}}},
      {"equal scores, same start: shorter first", {{0, 1, 1, 0.7f}, {0, 1, 0, 0.7f}}, {{5, 11, 0, 0.7f}}},
      {"touching spans both stay", {{0, 2, 0, 0.9f}, {1, 3, 0, 0.8f}}, {{12, 17, 0, 0.9f}, {17, 20, 1, 0.8f}}},
      {"a score at the threshold is taken", {{2, 0, 0, 0.5f}, {2, 1, 0, 0.4999f}}, {{0, 4, 2, 0.5f}}},
      {"spans past the last word are never candidates", {{0, 3, 1, 0.99f}}, {}},
  };
  for (const auto& c : cases) {
    // 20 count slots of 11 × 4 × 8 = 352 values each; slots 1 to 19 stay zero.
    std::vector<float> scores(20 * F * n * 8, 0.0f);
    // Value (f × n + s) × 8 + w of count slot 0.
    for (const auto& s : c.scores) scores[(s.f * n + s.s) * 8 + s.w] = s.v;
    auto got = gliner2_decode(scores, F, words, 0.5f);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.want[i].start) << c.what;
      EXPECT_EQ(got[i].end, c.want[i].end) << c.what;
      EXPECT_EQ(got[i].field, c.want[i].field) << c.what;
      EXPECT_FLOAT_EQ(got[i].score, c.want[i].score) << c.what;
    }
  }
  // A NaN score is never a candidate.
  std::vector<float> nan_scores(20 * F * n * 8, std::nanf(""));
  // NaN compares false with every number, so a filter that merely drops scores below the threshold
  // would let it through.
  EXPECT_TRUE(gliner2_decode(nan_scores, F, words, 0.05f).empty());
}

}  // namespace
}  // namespace tw::ner::gliner
