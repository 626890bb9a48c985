// The token runners: label decoding, span merging and confidences on scripted scores;
// then tiny synthetic models with fixed logits, signed into a models folder, read
// through the real tokeniser and ONNX Runtime (windows, their overlap, errors).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "base/progress.hpp"
#include "detect/entity_runners.hpp"
#include "detect/ner_stage.hpp"
#include "models/generation.hpp"
#include "models/onnx_runtime.hpp"
#include "models/paths.hpp"
#include "ner/bert_ner.hpp"
#include "ner/run_steps.hpp"
#include "ner/runners.hpp"
#include "ner/token_classifier.hpp"
#include "ner/tokenizer.hpp"
#include "ner_fixtures.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw::ner {
namespace {

using detect::EntityHit;
using tw::test::ModelStore;
using tw::test::TempDir;
using namespace tw::ner::test;

// "name 0-9 Anna Berg 95"
std::vector<std::string> described(const std::vector<EntityHit>& hits) {
  // The hits keep the order in which they came, so comparing these lines with an expected list
  // also checks the order of the hits. The two numbers in each line are character offsets and the
  // last one is the confidence.
  std::vector<std::string> out;
  for (const auto& h : hits)
    out.push_back(format_hit(h));
  return out;
}

// The page number is set apart from the place in the pages list, because the runners select pages
// by this number.
ParsedPage page_of(uint32_t number, std::string text) {
  ParsedPage p;
  p.page_number = number;
  p.text = std::move(text);
  return p;
}

// `count` words joined by blanks: "x" except at the positions given.
std::string word_line(size_t count, const std::map<size_t, std::string>& words) {
  // With "x" everywhere, word i starts at character 2 * i, and each longer word before it moves
  // the start by its extra length. In the 600-word page below, word 598 starts at 1196 + 3 + 3 =
  // 1202, since "Anna" and "Berg" each have three characters more than "x".
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    auto it = words.find(i);
    out += it != words.end() ? it->second : "x";
  }
  return out;
}

// Rows of scores by token text; every other token is "O" with certainty.
std::vector<float> logits_for(const Encoding& e, size_t labels, size_t o_index,
                              const std::map<std::string, std::vector<float>>& rows) {
  // The result is one flat table, token after token, with `labels` scores each. A row of another
  // length would shift all the rows behind it, so the rows given must be built with the same label
  // count. A token that occurs twice gets the same row both times.
  std::vector<float> out;
  for (const auto& token : e.tokens) {
    auto it = rows.find(token);
    // The start and end tokens that the encoding adds are not in `rows`, so they land here as "O"
    // as well.
    std::vector<float> row = it != rows.end() ? it->second : certain(labels, o_index);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Takes a text through the whole path without a model: encode it with special tokens, lay the
// scripted scores over the tokens, turn them into spans, and let page_hits make hits of them.
// `o_index` differs between the label sets: 34 for XLM-R, 0 for bardsai.
std::vector<EntityHit> decode(const TokenClassifierSpec& spec, size_t o_index, float threshold,
                              const std::string& text, const std::map<std::string, std::vector<float>>& rows) {
  Tokenizer tok = *Tokenizer::from_json(classifier_tokenizer_json());
  auto e = tok.encode(text, true);
  EXPECT_TRUE(e);
  auto spans = spans_from_logits(spec, logits_for(*e, spec.labels.size(), o_index, rows), *e, threshold);
  return page_hits(page_of(1, text), spans);
}

// A page text, score rows by token, and the hits expected.
struct DecodeCase {
  const char* what;
  std::string text;
  std::map<std::string, std::vector<float>> rows;
  // Formatted as by `described`; an empty list means that nothing may be reported.
  std::vector<std::string> hits;
};

// XLM-R label indexes.
constexpr size_t kAge = 0, kCity = 2, kGiven = 8, kSurname = 14, kIGiven = 25, kISurname = 28, kO = 34;

TEST(TokenClassifier, LabelsSpansAndMerges) {
  // The I- labels have no fixed distance from their B- labels: the given name has 8 and 25, the
  // surname 14 and 28, the city 2 and 21. An I- index must therefore be looked up and not computed
  // from another pair.
  const size_t n = 35;
  const DecodeCase cases[] = {
      {"B-GIVENNAME + I-SURNAME is one name",
       "Anna Berg",
       {{"Anna", certain(n, kGiven)}, {"Berg", certain(n, kISurname)}},
       {"name 0-9 Anna Berg 95"}},
      {"two B- spans with a blank between join with the lower score",
       "Anna Berg",
       {{"Anna", certain(n, kGiven)}, {"Berg", with_probability(n, kSurname, 0.7f)}},
       {"name 0-9 Anna Berg 84"}},
      {"a comma and a blank (2 bytes) join",
       "Anna, Berg",
       {{"Anna", certain(n, kGiven)}, {"Berg", certain(n, kSurname)}},
       {"name 0-10 Anna, Berg 95"}},
      {"a word between (5 bytes) keeps them apart",
       "Anna abc Berg",
       {{"Anna", certain(n, kGiven)}, {"Berg", certain(n, kSurname)}},
       {"name 0-4 Anna 95", "name 9-13 Berg 95"}},
      {"a digit between keeps them apart",
       "Anna 7 Berg",
       {{"Anna", certain(n, kGiven)}, {"Berg", certain(n, kSurname)}},
       {"name 0-4 Anna 95", "name 7-11 Berg 95"}},
      {"B-AGE inside a name ends it; the I- token after it opens a new span",
       "Anna 7 Berg",
       {{"Anna", certain(n, kGiven)}, {"7", certain(n, kAge)}, {"Berg", certain(n, kISurname)}},
       {"name 0-4 Anna 95", "name 7-11 Berg 95"}},
      {"an I- label of another type starts a span of its own",
       "Anna Köln",
       {{"Anna", certain(n, kGiven)}, {"Köln", certain(n, kCity + 19)}},
       {"name 0-4 Anna 95", "address 5-9 Köln 95"}},
      {"a tie goes to the higher index; a mean equal to the threshold is kept",
       "Anna",
       {{"Anna", tie(n, kAge, kGiven)}},
       {"name 0-4 Anna 77"}},
      {"a mean below the threshold is dropped", "Anna", {{"Anna", with_probability(n, kGiven, 0.49f)}}, {}},
      {"0.65 gives 82", "Anna", {{"Anna", with_probability(n, kIGiven, 0.65f)}}, {"name 0-4 Anna 82"}},
      {"umlauts: character offsets, not bytes",
       "Jürgen Müller",
       {{"Jürgen", certain(n, kGiven)}, {"Müller", certain(n, kISurname)}},
       {"name 0-13 Jürgen Müller 95"}},
  };
  for (const auto& c : cases) {
    // The threshold of 0.5 is what makes the tie case sharp: two equal labels leave 0.5 each,
    // which is just kept, while 0.49 is dropped.
    EXPECT_EQ(described(decode(xlmr_pii_spec(), kO, 0.5f, c.text, c.rows)), c.hits) << c.what;
  }
}

// Calls page_hits directly with unsorted candidates. Spans of one type that overlap or touch
// become one with the higher score, unlike spans joined across a blank, which take the lower. A
// span of another type inside a name stays.
TEST(TokenClassifier, PageMergeKeepsTheWidestOfAType) {
  ParsedPage p = page_of(4, "Anna Berg in Köln");
  // The name 5-9 lies within 0-9, so the wide range survives with the score 0.95, which gives 93.
  // In the last two rows byte 15 falls inside the two-byte "ö"; only the joined range 13 to 18
  // covers the whole word, and in characters that is 13 to 17.
  std::vector<SpanCandidate> c = {
      {"name", 5, 9, 0.95f}, {"name", 0, 9, 0.9f}, {"address", 5, 9, 0.9f}, {"address", 13, 15, 0.7f},
      {"address", 15, 18, 0.8f},  // touches the one before: one span with the higher score
  };
  EXPECT_EQ(described(page_hits(p, c)),
            (std::vector<std::string>{"name 0-9 Anna Berg 93", "address 5-9 Berg 91", "address 13-17 Köln 88"}));
}

// A second label set through the same decoder: "O" is index 0 here, and several labels share one
// reported type, so a name may begin as an alias and go on as a person name. A label without a
// reported type gives no hit but still ends the span before it.
TEST(TokenClassifier, BardsaiLabels) {
  const auto& spec = bardsai_pii_spec();
  const size_t n = 69;
  const DecodeCase cases[] = {
      {"a bank account is an iban", "x 7 x", {{"7", certain(n, 3)}}, {"iban 2-3 7 95"}},
      {"I-PERSON_NAME continues B-PERSON_ALIAS",
       "Anna Berg",
       {{"Anna", certain(n, 23)}, {"Berg", certain(n, 59)}},
       {"name 0-9 Anna Berg 95"}},
      {"ACCOUNT_IDENTIFIER is not reported and ends the span",
       "Anna abc Berg",
       {{"Anna", certain(n, 26)}, {"abc", certain(n, 1)}, {"Berg", certain(n, 59)}},
       {"name 0-4 Anna 95", "name 9-13 Berg 95"}},
      {"ORGANIZATION_NAME is not reported", "Anna", {{"Anna", certain(n, 20)}}, {}},
      {"0.64 is below the default threshold", "Anna", {{"Anna", with_probability(n, 26, 0.64f)}}, {}},
      {"0.66 is kept", "Anna", {{"Anna", with_probability(n, 26, 0.66f)}}, {"name 0-4 Anna 83"}},
  };
  for (const auto& c : cases) {
    // 0.65 is passed as the threshold, so the cases with 0.64 and 0.66 stand on either side of it.
    EXPECT_EQ(described(decode(spec, 0, 0.65f, c.text, c.rows)), c.hits) << c.what;
  }
}

// A threshold text counts only if all of it is a number from 0.05 to 0.95, both ends included. A
// decimal comma, a blank on either side, "nan" or a value out of range gives the default instead
// of an error.
TEST(TokenClassifier, ThresholdsAndConfidence) {
  struct T {
    const char* env;
    float expected;
  };
  const T thresholds[] = {
      {nullptr, 0.5f}, {"0.3", 0.3f},  {"0,5", 0.5f},  {"0.04", 0.5f}, {"0.96", 0.5f}, {"0.05", 0.05f},
      {"0.95", 0.95f}, {"5e-1", 0.5f}, {"+0.3", 0.3f}, {" 0.3", 0.5f}, {"0.3 ", 0.5f}, {"", 0.5f},
      {"nan", 0.5f},   {"inf", 0.5f},  {"-0.3", 0.5f}, {".25", 0.25f}, {"abc", 0.5f},
  };
  // The comparison is exact, so the parsed text must give the very float that the literal gives.
  // The unset case is a null pointer, which must not be streamed into the message; hence the
  // replacement text.
  for (const auto& t : thresholds)
    EXPECT_EQ(threshold_from(t.env, 0.5f), t.expected) << (t.env ? t.env : "(unset)");
  // With another default the fallback must follow it, which shows that 0.5 is not built in.
  EXPECT_EQ(threshold_from("0,7", 0.65f), 0.65f);

  // The values fit 60 + 35 * score, rounded down, with the score held between 0 and 1: 0.65 gives
  // 82.75 and so 82, and 0.5 gives 77.5 and so 77. NaN counts as the lowest score.
  const std::pair<float, uint16_t> confidences[] = {{0.5f, 77},  {1.0f, 95}, {0.65f, 82}, {0.05f, 61},
                                                    {0.0f, 60},  {1.5f, 95}, {-1.0f, 60}, {NAN, 60}};
  for (auto [score, conf] : confidences) EXPECT_EQ(confidence_of(score), conf) << score;
}

// The grouping here is stricter than in the token classifier: a B- label always opens a new hit,
// so two B-PER words with a blank between stay two. Only I- labels of the same type continue a
// group, and its score is the mean over its pieces.
TEST(BertNer, Groups) {
  Tokenizer tok = *Tokenizer::from_bert_vocab(bert_vocab_text());
  const size_t n = 9;
  constexpr size_t O = 0, BDATE = 1, BPER = 3, IPER = 4, BORG = 5, IORG = 6, BLOC = 7, ILOC = 8;
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::vector<float>> rows;  // one per word piece
    std::vector<std::string> hits;
  };
  // No threshold applies in these cases: a score of 0.2 is still reported, as 67. In the tie case
  // the winner shows in the type, because a win for the organisation label would leave no hit at
  // all.
  const Case cases[] = {
      {"B-PER, I-PER", "Anna Berg", {certain(n, BPER), certain(n, IPER)}, {"name 0-9 Anna Berg 95"}},
      {"B-PER, B-PER", "Anna Berg", {certain(n, BPER), certain(n, BPER)}, {"name 0-4 Anna 95", "name 5-9 Berg 95"}},
      {"I-PER alone", "Anna", {certain(n, IPER)}, {"name 0-4 Anna 95"}},
      {"B-PER, I-LOC", "Anna Berg", {certain(n, BPER), certain(n, ILOC)},
       {"name 0-4 Anna 95", "address 5-9 Berg 95"}},
      {"ORG is dropped", "Anna Berg", {certain(n, BORG), certain(n, IORG)}, {}},
      {"B-PER, O, I-PER gives two", "Anna x Berg", {certain(n, BPER), certain(n, O), certain(n, IPER)},
       {"name 0-4 Anna 95", "name 7-11 Berg 95"}},
      {"pieces of one word join through I-", "Müller", {certain(n, BPER), certain(n, IPER)},
       {"name 0-6 Müller 95"}},
      {"pieces of one word opened by B- each stay apart", "Müller", {certain(n, BPER), certain(n, BPER)},
       {"name 0-2 Mü 95", "name 2-6 ller 95"}},
      {"0.75 and 0.25 average to 77", "Anna Berg",
       {with_probability(n, BPER, 0.75f), with_probability(n, IPER, 0.25f)}, {"name 0-9 Anna Berg 77"}},
      {"0.2 gives 67", "Anna", {with_probability(n, BPER, 0.2f)}, {"name 0-4 Anna 67"}},
      {"a tie goes to the higher index", "Anna", {tie(n, BORG, BLOC)}, {"address 0-4 Anna 77"}},
      {"a date", "x 7", {certain(n, O), certain(n, BDATE)}, {"birth_date 2-3 7 95"}},
  };
  for (const auto& c : cases) {
    auto e = tok.encode(c.text, true);
    ASSERT_TRUE(e);
    // The two extra tokens are [CLS] and [SEP]. If a word split into more pieces than the case has
    // rows, the scores would sit on the wrong tokens, so the test stops here.
    ASSERT_EQ(e->size(), c.rows.size() + 2) << c.what;
    std::vector<float> logits = certain(n, O);  // [CLS]
    for (const auto& r : c.rows) logits.insert(logits.end(), r.begin(), r.end());
    // [SEP] labelled a name still closes the group: it has no range.
    auto sep = certain(n, IPER);
    logits.insert(logits.end(), sep.begin(), sep.end());
    ParsedPage page = page_of(2, c.text);
    std::vector<size_t> chars;
    // The table gives the character offset for each byte offset. The end of the text is included,
    // because the last token ends there: "Müller" has 7 bytes and needs 8 entries.
    for (size_t b = 0; b <= c.text.size(); ++b) chars.push_back(char_offset(c.text, b));
    auto hits = bert_window_hits(page, chars, *e, logits);
    EXPECT_EQ(described(hits), c.hits) << c.what;
    for (const auto& h : hits) EXPECT_EQ(h.page_number, 2u);
  }
  EXPECT_EQ(bert_label_type("B-PER"), "name");
  EXPECT_EQ(bert_label_type("I-DATE"), "birth_date");
  // A type that is not reported and a label without the "B-" or "I-" prefix give the same answer,
  // no type.
  EXPECT_EQ(bert_label_type("B-ORG"), std::nullopt);
  EXPECT_EQ(bert_label_type("PER"), std::nullopt);
  EXPECT_EQ(bert_label_type("B"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Through ONNX Runtime

struct Events final : ProgressSink {
  std::vector<std::string> steps;
  void work_progress(const WorkProgress& p) override {
    // Both counts are optional and are read only when present. Progress of other stages or labels
    // is left out, so the list holds just the model's own steps.
    if (p.stage == "detect-ner" && p.label == "KI-Modell" && p.current && p.total)
      steps.push_back(std::to_string(*p.current) + "/" + std::to_string(*p.total));
  }
};

TEST(TokenClassifierModel, WindowsOverlapAndPageOrder) {
  TempDir t;
  ModelStore store(t / "models");
  install_xlmr(store, t.path());
  // Each change to the model files in these tests is followed by this call, so that the next run
  // looks at the folder anew and does not go on with a model loaded before.
  models::raise_model_generation();

  // 600 text tokens: two windows sharing tokens 446 to 509. "Anna Berg" at tokens 480
  // and 481 is read twice and reported once; the one at 598 is only in the second.
  const std::string text = word_line(600, {{480, "Anna"}, {481, "Berg"}, {598, "Anna"}, {599, "Berg"}});
  ParseResult parsed;
  // Page 2 is blank and must yield nothing. Page 3 holds a name but is not selected in the first
  // run, so a hit from it would show as a third entry.
  parsed.pages = {page_of(1, text), page_of(2, " \n\t "), page_of(3, "Anna Berg")};
  Events events;
  auto hits = run_xlmr_pii(parsed, {2, 1}, detect::RunContext{nullptr, &events});
  ASSERT_TRUE(hits) << hits.error().message();
  // The confidence is 94 and not 95 because the model's fixed logits leave the other labels a
  // small share of the probability.
  EXPECT_EQ(described(*hits), (std::vector<std::string>{"name 960-969 Anna Berg 94", "name 1202-1211 Anna Berg 94"}));
  EXPECT_EQ(events.steps, (std::vector<std::string>{"1/2", "2/2"}));

  // No selected page: nothing is loaded, so even a missing model does not matter.
  std::filesystem::remove(store / "xlmr_pii/model.onnx");
  models::raise_model_generation();
  auto none = run_xlmr_pii(parsed, {9}, detect::RunContext{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Page 3 has text and is selected, so now the model is needed and its absence becomes an error.
  auto missing = run_xlmr_pii(parsed, {3}, detect::RunContext{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "XLM-R PII model.onnx fehlt");
}

TEST(TokenClassifierModel, Failures) {
  TempDir t;
  ModelStore store(t / "models");
  install_runtime(store);
  // A bardsai model with the XLM-R label count.
  store.put("bardsai_pii/model.onnx", tw::test::make_token_model(t.path(), 35, kO, {}));
  store.put("bardsai_pii/tokenizer.json", classifier_tokenizer_json());
  store.put("xlmr_pii/model.onnx", tw::test::make_token_model(t.path(), 35, kO, {}));
  store.put("xlmr_pii/tokenizer.json", R"({"model":{"type":"Unigram","vocab":[]},"normalizer":{"type":"NFKC"}})");
  store.sign();
  models::raise_model_generation();
  ParseResult parsed;
  parsed.pages = {page_of(1, "Anna Berg")};

  // "Anna Berg" is four tokens with the start and end token. The model answers 4 * 35 = 140
  // scores, where the 69 bardsai labels need 4 * 69 = 276.
  auto shape = run_bardsai_pii(parsed, {1}, detect::RunContext{});
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().message(), "bardsai-pii logits shape mismatch: got 140, expected 276");

  auto load = run_xlmr_pii(parsed, {1}, detect::RunContext{});
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().message(), "xlmr-pii tokenizer load: unsupported normalizer `NFKC`");

  // The folder is not signed again after the removal, and the error expected is still the one for
  // the missing file.
  std::filesystem::remove(store / "bardsai_pii/tokenizer.json");
  models::raise_model_generation();
  auto gone = run_bardsai_pii(parsed, {1}, detect::RunContext{});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "bardsai-pii tokenizer.json fehlt");

  std::atomic<bool> cancel{true};
  // The readable tokeniser has to be back first; otherwise the run could end with the load error
  // from above and say nothing about cancelling.
  store.put("xlmr_pii/tokenizer.json", classifier_tokenizer_json());
  store.sign();
  models::raise_model_generation();
  auto cancelled = run_xlmr_pii(parsed, {1}, detect::RunContext{&cancel, nullptr});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code(), ErrorCode::Cancelled);
  EXPECT_EQ(cancelled.error().message(), "Vorgang abgebrochen.");

  // A model whose output is not read as floats fails at that step, not at the run.
  int status = 0;
  tw::test::run_command("/usr/bin/python3 '" +
                            (tw::test::source_dir() / "tests/fixtures/models/make_token_classifier.py").string() +
                            "' '" + (t / "int.onnx").string() + "' 35 0 --int-logits 2>&1",
                        &status);
  // Without this stop a failed script would show up only later, as a confusing error about the
  // model file.
  ASSERT_EQ(status, 0);
  store.put("xlmr_pii/model.onnx", tw::test::read_file(t / "int.onnx"));
  store.sign();
  models::raise_model_generation();
  auto extract = run_xlmr_pii(parsed, {1}, detect::RunContext{});
  ASSERT_FALSE(extract);
  // The part before the last colon is the output text of kXlmrPiiSteps, which the table in the
  // next test also checks.
  EXPECT_EQ(extract.error().message(), "xlmr-pii extract logits: output `logits` is not a float tensor");
}

// Every step of a model run has its own text, as each runner words it.
TEST(RunSteps, EachStepOfEachRunnerHasItsText) {
  using Step = models::RunFailure::Step;
  struct Case {
    const RunStepTexts* texts;
    Step step;
    // Tells which input or output tensor failed; the rows for the run step use 0.
    size_t index;
    std::string text;
  };
  // The "e" at the end of each text is the inner message, appended after a colon. The order of the
  // inputs matters: if a runner's tensors change places, its texts must move with them, or an
  // error would name the wrong tensor.
  const std::vector<Case> cases = {
      {&kXlmrPiiSteps, Step::Input, 0, "xlmr-pii ids tensor: e"},
      {&kXlmrPiiSteps, Step::Input, 1, "xlmr-pii attention tensor: e"},
      {&kXlmrPiiSteps, Step::Run, 0, "xlmr-pii ort run: e"},
      {&kXlmrPiiSteps, Step::Output, 0, "xlmr-pii extract logits: e"},
      {&kBardsaiPiiSteps, Step::Input, 0, "bardsai-pii ids tensor: e"},
      {&kBardsaiPiiSteps, Step::Input, 1, "bardsai-pii attention tensor: e"},
      {&kBardsaiPiiSteps, Step::Output, 0, "bardsai-pii extract logits: e"},
      {&kGlinerPiiSteps, Step::Input, 0, "gliner_pii ids tensor: e"},
      {&kGlinerPiiSteps, Step::Input, 1, "gliner_pii attn tensor: e"},
      {&kGlinerPiiSteps, Step::Input, 2, "gliner_pii words_mask tensor: e"},
      {&kGlinerPiiSteps, Step::Input, 3, "gliner_pii text_lengths tensor: e"},
      {&kGlinerPiiSteps, Step::Input, 4, "gliner_pii span_idx tensor: e"},
      {&kGlinerPiiSteps, Step::Input, 5, "gliner_pii span_mask tensor: e"},
      {&kGlinerPiiSteps, Step::Run, 0, "gliner_pii ort run: e"},
      {&kGlinerPiiSteps, Step::Output, 0, "gliner_pii extract logits: e"},
      {&kGlinerSteps, Step::Input, 2, "gliner words_mask tensor: e"},
      {&kGlinerSteps, Step::Output, 0, "gliner extract logits: e"},
      {&kGliner2EncoderSteps, Step::Input, 0, "gliner2 ids tensor: e"},
      {&kGliner2EncoderSteps, Step::Input, 1, "gliner2 attn tensor: e"},
      {&kGliner2EncoderSteps, Step::Run, 0, "gliner2 encoder run: e"},
      {&kGliner2EncoderSteps, Step::Output, 0, "gliner2 extract hidden: e"},
      {&kGliner2SpanRepSteps, Step::Input, 0, "gliner2 token_emb tensor: e"},
      {&kGliner2SpanRepSteps, Step::Input, 1, "gliner2 span_idx tensor: e"},
      {&kGliner2SpanRepSteps, Step::Run, 0, "gliner2 span_rep run: e"},
      {&kGliner2SpanRepSteps, Step::Output, 0, "gliner2 extract span_rep: e"},
      {&kGliner2CountPredSteps, Step::Input, 0, "gliner2 [P] tensor: e"},
      {&kGliner2CountPredSteps, Step::Run, 0, "gliner2 count_pred run: e"},
      {&kGliner2CountPredSteps, Step::Output, 0, "gliner2 extract count_logits: e"},
      {&kGliner2ScorerSteps, Step::Input, 0, "gliner2 span_rep input tensor: e"},
      {&kGliner2ScorerSteps, Step::Input, 1, "gliner2 field_embs tensor: e"},
      {&kGliner2ScorerSteps, Step::Run, 0, "gliner2 scorer run: e"},
      {&kGliner2ScorerSteps, Step::Output, 0, "gliner2 extract span_scores: e"},
      {&kBertNerSteps, Step::Input, 0, "ids tensor: e"},
      {&kBertNerSteps, Step::Input, 1, "mask tensor: e"},
      {&kBertNerSteps, Step::Input, 2, "segment tensor: e"},
      {&kBertNerSteps, Step::Run, 0, "ort run: e"},
      {&kBertNerSteps, Step::Output, 0, "extract logits: e"},
  };
  for (const auto& c : cases) {
    const CommandError e = run_step_error(*c.texts, models::RunFailure{c.step, c.index, "e"});
    EXPECT_EQ(e.message(), c.text);
    // The wire code is the same for every step, so only the message tells them apart.
    EXPECT_EQ(e.wire_code(), "unknown") << c.text;
  }
}

TEST(BertNerModel, LongPagesAreReadToTheEnd) {
  TempDir t;
  ModelStore store(t / "models");
  install_bert(store, t.path(), bert_vocab_text());
  models::raise_model_generation();

  // 700 word pieces: a name after the first 508 is found, one in the shared part of two
  // windows comes out once, an organisation not at all.
  const std::string text =
      word_line(700, {{480, "Anna"}, {481, "Berg"}, {482, "Firma"}, {698, "Anna"}, {699, "Berg"}});
  ParseResult parsed;
  parsed.pages = {page_of(1, text), page_of(2, "   ")};
  Events events;
  // There is no page selection here: the runner gets the whole parse result, blank page included.
  auto hits = run_ner(parsed, detect::RunContext{nullptr, &events});
  ASSERT_TRUE(hits) << hits.error().message();
  // "Firma" follows "Berg" directly and must not stretch the first name, which ends at 969. The
  // second name starts at 2 * 698 = 1396, plus 3 + 3 + 4 for the three longer words before it,
  // which is 1406.
  EXPECT_EQ(described(*hits), (std::vector<std::string>{"name 960-969 Anna Berg 94", "name 1406-1415 Anna Berg 94"}));
  EXPECT_EQ(events.steps, (std::vector<std::string>{"1/2", "2/2"}));

  // A parse result without pages still loads the model: a broken vocabulary shows.
  install_bert(store, t.path(), "[PAD]\n[UNK]\n[CLS]\n[SEP]\nAnna\n");
  models::raise_model_generation();
  // This differs from run_xlmr_pii, which returns an empty result without loading when no page is
  // selected.
  auto no_mask = run_ner(ParseResult{}, detect::RunContext{});
  ASSERT_FALSE(no_mask);
  EXPECT_EQ(no_mask.error().message(), "vocab load: the vocabulary lacks the special token [MASK]");

  std::filesystem::remove(store / "ner/vocab.txt");
  models::raise_model_generation();
  auto gone = run_ner(parsed, detect::RunContext{});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "NER vocab.txt fehlt — Modelle laden oder Installer prüfen");
}

// Detection's entity stage with the runners of this layer and a stand-in for the GLiNER
// stage: the bardsai pass runs only with its switch.
class FusionRunners final : public detect::EntityRunners {
 public:
  bool resolves(std::string_view rel) const override { return models::resolve_model_path(rel).has_value(); }
  bool onnx_runtime_found() const override { return models::onnx_runtime_path().has_value(); }
  detect::HitsResult run_gliner_pii(const ParseResult&, detect::RunContext) override { return fail(); }
  detect::HitsResult run_gliner(const ParseResult&, detect::RunContext) override { return fail(); }
  // The `ner::` is needed: without it the name would find this member function and the call would
  // recurse without end. The same holds for the two runners below.
  detect::HitsResult run_ner(const ParseResult& p, detect::RunContext c) override { return ner::run_ner(p, c); }
  detect::TaggedHitsResult run_secure_gliner(const ParseResult&, detect::RunContext) override {
    // No hits, only the engine name, so any candidate in the fusion test can come only from the
    // bardsai pass.
    return std::pair{std::vector<EntityHit>{}, std::string("gliner2")};
  }
  detect::HitsResult run_xlmr_pii(const ParseResult& p, const std::vector<uint32_t>& pages,
                                  detect::RunContext c) override {
    return ner::run_xlmr_pii(p, pages, c);
  }
  detect::HitsResult run_bardsai_pii(const ParseResult& p, const std::vector<uint32_t>& pages,
                                     detect::RunContext c) override {
    return ner::run_bardsai_pii(p, pages, c);
  }

 private:
  static detect::HitsResult fail() { return std::unexpected(CommandError::msg("not here")); }
};

TEST(TokenClassifierModel, BardsaiOnlyWithItsFusionSwitch) {
  TempDir t;
  ModelStore store(t / "models");
  install_runtime(store);
  // These files only have to exist in the signed folder. Their content is never loaded, because
  // run_secure_gliner above answers without a model.
  for (const char* f : {"gliner2/encoder.onnx", "gliner2/span_rep.onnx", "gliner2/count_pred.onnx",
                        "gliner2/scorer.onnx", "gliner2/tokenizer.json"})
    store.put(f, "stand-in");
  // Jürgen → B-PERSON_NAME, Müller → I-PERSON_NAME.
  store.put("bardsai_pii/model.onnx", tw::test::make_token_model(t.path(), 69, 0, {{15, {{26, 8}}}, {11, {{59, 8}}}}));
  store.put("bardsai_pii/tokenizer.json", classifier_tokenizer_json());
  store.sign();
  models::raise_model_generation();
  ParseResult parsed;
  parsed.pages = {page_of(1, "Sehr geehrter Herr Jürgen Müller")};
  parsed.page_count = 1;
  FusionRunners runners;
  for (const char* fusion : {"0", "1"}) {
    // The variable is set for one pass of the loop and put back at its end. The models stay the
    // same in both passes, so the switch alone makes the difference.
    tw::test::ScopedEnv env("VX_BARDSAI_FUSION", fusion);
    std::vector<detect::RawMatch> candidates;
    auto out = detect::run_entity_stage(parsed, detect::DetectOptions{}, runners, detect::RunContext{}, candidates);
    ASSERT_TRUE(out);
    if (std::string(fusion) == "1") {
      EXPECT_EQ(out->engine_used, "gliner2+bardsai");
      // Stops before the element access below if the list is empty. The two words must arrive as
      // one candidate, joined through the I- label.
      ASSERT_EQ(candidates.size(), 1u);
      EXPECT_EQ(candidates[0].text, "Jürgen Müller");
    } else {
      EXPECT_EQ(out->engine_used, "gliner2");
      EXPECT_TRUE(candidates.empty());
    }
    // Leaving the bardsai pass out is not a fault: the status is the same with and without it.
    EXPECT_EQ(out->status, "ok");
  }
}

}  // namespace
}  // namespace tw::ner
