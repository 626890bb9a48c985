// The pure steps of the span runners: word split, word tokens, window plans, framing,
// span inputs, thresholds, scoring, selection and the person filter.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_tokenizer.hpp"
#include "ner/gliner/gliner2.hpp"
#include "ner/gliner/span_common.hpp"
#include "ner/gliner/span_runner.hpp"

namespace tw::ner::gliner {
namespace {

using testing::FakeTokenizer;

// Cuts by byte offsets, since start and end count characters and would slice in the wrong place
// after an umlaut.
std::vector<std::string> word_texts(std::string_view text, const std::vector<PageWord>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.emplace_back(text.substr(w.byte_start, w.byte_end - w.byte_start));
  return out;
}

TEST(GlinerWords, SplitKeepsJoinedWordsAndCountsCharacters) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // A single hyphen or underscore between word characters joins them, but in "a--b" neither hyphen
  // does, so both become words of their own. Full stops stand alone even inside a date, and blanks
  // yield nothing.
  const Case cases[] = {
      {"Frau Müller-Lüdenscheid schreibt eine e-mail", {"Frau", "Müller-Lüdenscheid", "schreibt", "eine", "e-mail"}},
      {"am 12.03.1985.", {"am", "12", ".", "03", ".", "1985", "."}},
      {"a--b", {"a", "-", "-", "b"}},
      {"snake_case_name ok", {"snake_case_name", "ok"}},
      {" \n\t ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(word_texts(c.text, split_words(c.text)), c.words) << c.text;
  }
  // Offsets count characters: the umlaut name after "Herr " spans 5..11 (bytes 5..12).
  auto words = split_words("Herr Müller zahlt");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[1].start, 5u);
  EXPECT_EQ(words[1].end, 11u);
  EXPECT_EQ(words[1].byte_end, 12u);
  // In bytes "zahlt" starts at 13; the character offset must not carry the extra byte of "ü".
  EXPECT_EQ(words[2].start, 12u);
}

TEST(GlinerWords, WordsWithoutTokensAreDroppedAndLongWordsSplit) {
  FakeTokenizer tok;
  const WordTokenizer tokenize = [&](std::string_view w) { return tok.ids(w); };
  const std::string text = "Anna Maria ¶ Kunde";
  // The fake tokenizer yields no ids for "¶", so that word goes. The limit of 100 is high enough
  // that nothing is split here.
  auto words = tokenize_words(text, split_words(text), tokenize, 100);
  ASSERT_TRUE(words);
  EXPECT_EQ(word_texts(text, *words), (std::vector<std::string>{"Anna", "Maria", "Kunde"}));
  // Dropping "¶" must not shift later offsets: "Kunde" still starts at character 13 of the
  // original text.
  EXPECT_EQ((*words)[2].start, 13u);

  // One over-long word becomes pieces that each fit, on character boundaries, covering it.
  const std::string blob = "xäöüxäöüxäöüxäöüxäöüz";  // 21 characters, 36 bytes
  auto pieces = tokenize_words(blob, split_words(blob), tokenize, 4);
  ASSERT_TRUE(pieces);
  ASSERT_GT(pieces->size(), 5u);
  // Tracks the end of the previous piece; a gap or an overlap between pieces fails the start
  // check.
  uint32_t at = 0;
  std::string joined;
  for (const auto& p : *pieces) {
    EXPECT_LE(p.ids.size(), 4u);
    EXPECT_EQ(p.start, at);
    at = p.end;
    joined += blob.substr(p.byte_start, p.byte_end - p.byte_start);
  }
  EXPECT_EQ(at, 21u);
  EXPECT_EQ(joined, blob);

  // A tokenizer error on one word fails the whole call and comes back unchanged, with no partial
  // word list.
  auto failed = tokenize_words("a \x01", split_words("a \x01"), tokenize, 100);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "control character");
}

// Windows are half-open word ranges. The budget counts tokens, whereas the overlap counts words.
TEST(GlinerWindows, BudgetsOverlapsAndAdvance) {
  struct Case {
    const char* what;
    std::vector<WordWindow> got;
    std::vector<WordWindow> want;
  };
  const std::vector<size_t> ones300(300, 1), twos200(200, 2), ones1000(1000, 1);
  const std::vector<size_t> giant = {1, 500, 1}, heavy = {100, 100, 100, 100};
  // GLiNER-PII with 100 label tokens: P = 112, so P + T + 1 ≤ 384 leaves 271 word tokens.
  ASSERT_EQ(pii_token_cap(100), 271);
  // GLiNER2 with a schema of 50 tokens: 50 + 1 + 460 = 511.
  ASSERT_EQ(gliner2_token_cap(50), 460);
  // With two tokens a word, 271 tokens hold 135 words, and the next window starts 24 words back,
  // at 111. Where stepping back would not get past the old start, as with the 100-token words
  // under a budget of 150, the next window still moves on, or planning would never end. A list
  // that fits exactly gets no second window made of overlap alone.
  const Case cases[] = {
      {"pii one-token words", budget_windows(ones300, pii_token_cap(100), 24), {{0, 271}, {247, 300}}},
      {"pii two-token words", budget_windows(twos200, pii_token_cap(100), 24), {{0, 135}, {111, 200}}},
      {"one word above the budget stands alone", budget_windows(giant, 271, 24), {{0, 1}, {1, 2}, {2, 3}}},
      {"windows shorter than the overlap still advance", budget_windows(heavy, 150, 24),
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {"gliner2 at t = 50", budget_windows(ones1000, gliner2_token_cap(50), kGliner2Overlap),
       {{0, 460}, {444, 904}, {888, 1000}}},
      {"x-large 2,000 words", count_windows(2000, 1024, 32), {{0, 1024}, {992, 2000}}},
      {"x-large exactly one window", count_windows(1024, 1024, 32), {{0, 1024}}},
      {"no words", count_windows(0, 1024, 32), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(GlinerSettings, ThresholdAndConfidence) {
  struct T {
    const char* value;
    float want;
  };
  // Both bounds, 0.05 and 0.95, are accepted. A value outside them, or one that does not parse
  // from first to last character, gives the default 0.5; blanks are not trimmed.
  const T thresholds[] = {{"0.3", 0.3f},  {"0.05", 0.05f}, {"0.95", 0.95f}, {"3e-1", 0.3f}, {"+0.3", 0.3f},
                          {"0.04", 0.5f}, {"0.96", 0.5f},  {" 0.3", 0.5f},  {"0.3 ", 0.5f}, {"word", 0.5f},
                          {"nan", 0.5f},  {"", 0.5f},      {"-0.3", 0.5f},  {nullptr, 0.5f}};
  for (const auto& t : thresholds) EXPECT_EQ(threshold_from(t.value), t.want) << (t.value ? t.value : "(unset)");

  struct C {
    float p;
    uint16_t want;
  };
  // The values fit 55 + 44·p with the fraction cut off: 0.9 gives 94.6 and so 94, not 95.
  const C confidences[] = {{1.0f, 99}, {0.9f, 94}, {0.8f, 90}, {0.5f, 77}, {0.05f, 57}, {0.0f, 55}};
  for (const auto& c : confidences) EXPECT_EQ(span_confidence(c.p), c.want) << c.p;
}

// Offsets stay 0 because the framing checks look at token ids and word numbers alone.
std::vector<PageWord> words_with_ids(std::vector<std::vector<int64_t>> ids) {
  std::vector<PageWord> out;
  for (auto& i : ids) out.push_back(PageWord{0, 0, 0, 0, std::move(i)});
  return out;
}

TEST(GlinerSequence, FramingAndWordNumbers) {
  const std::vector<std::vector<int64_t>> labels = {{10, 11}, {12}};
  const auto words = words_with_ids({{20, 21}, {22}});
  // The frame gives the opening id 1, the marker 3 before each label, the separator 4 after the
  // labels and the closing id 2. The mask holds a word's number, counted from 1, on its first
  // token: 20 gets 1, 21 gets 0 and 22 gets 2.
  auto pii = window_sequence(PromptFrame{1, 3, 4, 2}, labels, words);
  EXPECT_EQ(pii.input_ids, (std::vector<int64_t>{1, 3, 10, 11, 3, 12, 4, 20, 21, 22, 2}));
  EXPECT_EQ(pii.words_mask, (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0}));
  // x-large opens with the first "<<ENT>>" and closes with the fixed id 1.
  auto xl = window_sequence(PromptFrame{std::nullopt, 3, 4, 1}, labels, words);
  EXPECT_EQ(xl.input_ids, (std::vector<int64_t>{3, 10, 11, 3, 12, 4, 20, 21, 22, 1}));
  EXPECT_EQ(xl.words_mask, (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 1, 0, 2, 0}));

  // A third word without tokens takes no number and no span slot: the fourth word is
  // word 3 for the mask and word 2 for the spans alike.
  FakeTokenizer tok;
  const std::string text = "Anna Maria ¶ Kunde";
  auto kept = tokenize_words(text, split_words(text), [&](std::string_view w) { return tok.ids(w); }, 100);
  ASSERT_TRUE(kept);
  auto seq = window_sequence(PromptFrame{1, 3, 4, 2}, labels, *kept);
  // Counted back from the end: one closing id, then the five tokens of "Kunde".
  const size_t kunde_first = seq.input_ids.size() - 1 - 5;
  EXPECT_EQ(seq.words_mask[kunde_first], 3);
  EXPECT_EQ(span_inputs(kept->size()).span_mask.size(), 3u * 12u);
}

TEST(GlinerSequence, SpanInputsAndLengthCap) {
  SpanInputs in = span_inputs(3);
  ASSERT_EQ(in.span_idx.size(), 72u);
  // A word has 12 slots, one per width, so slot 12 * word + width - 1 holds the inclusive pair of
  // first and last word. Slot 13 is word 1 at width 2, hence (1, 2).
  auto pair = [&](size_t s) { return std::pair{in.span_idx[2 * s], in.span_idx[2 * s + 1]}; };
  EXPECT_EQ(pair(0), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(pair(2), (std::pair<int64_t, int64_t>{0, 2}));
  EXPECT_EQ(pair(13), (std::pair<int64_t, int64_t>{1, 2}));
  // Word 1 at width 3 would end past word 2, so the slot is filled with (0, 0). That is also the
  // real pair of slot 0, and the mask alone tells them apart.
  EXPECT_EQ(pair(14), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(pair(24), (std::pair<int64_t, int64_t>{2, 2}));
  EXPECT_EQ(in.span_mask[13], 1);
  EXPECT_EQ(in.span_mask[14], 0);
  // Three words allow 3 + 2 + 1 spans.
  EXPECT_EQ(std::count(in.span_mask.begin(), in.span_mask.end(), 1), 6);

  EXPECT_FALSE(pii_overflow(512));
  EXPECT_EQ(pii_overflow(513).value_or(""),
            "gliner_pii chunk overflow: seq_len=513 > 512 (mDeBERTa position cap) — reduce chunk budget");
}

TEST(GlinerScoring, StrictThresholdIndexOrderAndGreedySelection) {
  const size_t n = 3, C = 2;
  // A logit of -10 is a probability near 0.00005, so the cells set below are the ones that matter.
  std::vector<float> logits(n * 12 * C, -10.0f);
  // Returns a reference into `logits`, laid out by word, then width index, then class; k = 0 means
  // one word.
  auto at = [&](size_t w, size_t k, size_t c) -> float& { return logits[(12 * w + k) * C + c]; };
  at(0, 0, 0) = 0.0f;   // p = 0.5 exactly: not taken
  at(0, 1, 1) = 2.0f;   // words 0..1
  at(1, 0, 0) = 3.0f;   // word 1, more probable: wins the overlap
  at(2, 0, 1) = 2.0f;   // word 2
  at(2, 1, 0) = 9.0f;   // would end past the window: never a candidate
  auto cands = span_candidates(logits, n, C, 0.5f);
  // The list follows index order, not probability, so words 0..1 come before the more probable
  // word 1.
  ASSERT_EQ(cands.size(), 3u);
  EXPECT_EQ(cands[0].first, 0u);
  EXPECT_EQ(cands[0].last, 1u);
  EXPECT_EQ(cands[0].cls, 1u);
  EXPECT_FLOAT_EQ(cands[1].p, 1.0f / (1.0f + std::exp(-3.0f)));

  // Word 1 (p about 0.95) is taken first and blocks words 0..1, which share it. Word 2 has the
  // same 0.88 as the blocked span but overlaps nothing taken, so it stays.
  auto kept = select_spans(cands);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].first, 1u);  // highest first
  // Equal probabilities keep the generation order; words 0..1 loses to word 1 anyway.
  EXPECT_EQ(kept[1].first, 2u);
  EXPECT_EQ(kept[1].cls, 1u);
}

TEST(GlinerScoring, PersonStopWords) {
  struct Case {
    const char* text;
    bool rejected;
  };
  // The first word decides, ignoring case, brackets and outer blanks: "Kunden Schmidt" is
  // rejected, "Anna Kunde" is not. It must match as a whole, so "Kundenberg" passes, and an empty
  // text is not rejected.
  const Case cases[] = {{"Kunde", true},         {"IHR", true},          {"Kunden Schmidt", true},
                        {"[Name]", true},        {" kunde\n", true},     {"Empfänger", true},
                        {"Anna Kunde", false},   {"Kundenberg", false},  {"", false}};
  for (const auto& c : cases) EXPECT_EQ(rejected_person(c.text), c.rejected) << c.text;
}

}  // namespace
}  // namespace tw::ner::gliner
