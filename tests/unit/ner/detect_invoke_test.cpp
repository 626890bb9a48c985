// The `detect` command end to end through the headless tool, with the synthetic XLM-R
// and BERT models installed behind a signed manifest: the model stage reports what ran
// and its hits become suggestions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text.hpp"
#include "gliner/gliner_models.hpp"
#include "ner_fixtures.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw::ner {
namespace {

using Json = nlohmann::ordered_json;
using tw::test::ModelStore;
using tw::test::TempDir;

using tw::test::invoke_with_test_key;

// One page with a word item per blank-separated word.
std::string parsed_json(const std::string& text, bool ocr) {
  Json page = {{"pageNumber", 1}, {"width", 595.0}, {"height", 842.0}, {"text", text}, {"items", Json::array()},
               {"imageRegions", Json::array()}};
  std::u32string t = tw::text::to_u32(text);
  for (size_t i = 0; i < t.size();) {
    if (t[i] == U' ') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < t.size() && t[j] != U' ') ++j;
    page["items"].push_back(Json{{"text", tw::text::to_utf8(std::u32string_view(t).substr(i, j - i))},
                             {"x", 10.0 + 6.0 * double(i)},
                             {"y", 10.0},
                             {"width", 6.0 * double(j - i)},
                             {"height", 10.0},
                             {"pageNumber", 1},
                             {"charStart", i},
                             {"charEnd", j}});
    i = j;
  }
  return Json{{"pages", {page}},
              {"pageCount", 1},
              {"ocrPages", ocr ? Json::array({1}) : Json::array()},
              {"lowConfidenceOcr", Json::array()}}
      .dump();
}

std::string detect_line(const std::string& parsed, const std::string& options) {
  return R"({"cmd":"detect","args":{"parsed":)" + parsed + R"(,"options":)" + options + "}}";
}

std::vector<std::string> model_suggestions(const Json& reply) {
  std::vector<std::string> out;
  for (const auto& s : reply["ok"]["suggestions"])
    if (s["source"] == "ner") out.push_back(s["sensitivityType"].get<std::string>() + " " +
                                            s["detectedText"].get<std::string>());
  return out;
}

TEST(DetectWithModels, SignedSyntheticModelsThroughTheHeadlessTool) {
  TempDir t;
  ModelStore store(t / "models");
  test::install_xlmr(store, t.path());
  test::install_bert(store, t.path(), test::bert_vocab_text());

  // A name the pattern passes do not know, so the suggestion is the model's.
  const std::string letter = "Rückfragen beantwortet Zorvan Kettlitz gern";
  auto replies = invoke_with_test_key(t / "data", {
                                        detect_line(parsed_json(letter, false), "{}"),
                                        detect_line(parsed_json(letter, true), "{}"),
                                        detect_line(parsed_json(letter, false), R"({"nerVariant":"lite"})"),
                                        detect_line(parsed_json(letter, false), R"({"regexOnly":true})"),
                                    });
  ASSERT_EQ(replies.size(), 4u);
  for (const auto& r : replies) ASSERT_TRUE(r.contains("ok")) << r.dump();

  // The secure cascade without GLiNER falls back to XLM-R on text pages…
  EXPECT_EQ(replies[0]["ok"]["nerEngineUsed"], "xlmr-pii");
  EXPECT_EQ(replies[0]["ok"]["nerStatus"], "ok");
  EXPECT_EQ(model_suggestions(replies[0]), (std::vector<std::string>{"name Zorvan Kettlitz"})) << replies[0].dump();
  // …and on OCR pages.
  EXPECT_EQ(replies[1]["ok"]["nerEngineUsed"], "xlmr-pii-ocr-fallback");
  EXPECT_EQ(replies[1]["ok"]["nerStatus"], "ok");
  EXPECT_EQ(model_suggestions(replies[1]), (std::vector<std::string>{"name Zorvan Kettlitz"}));
  // The light variant runs BERT.
  EXPECT_EQ(replies[2]["ok"]["nerEngineUsed"], "bert");
  EXPECT_EQ(replies[2]["ok"]["nerStatus"], "ok");
  EXPECT_EQ(model_suggestions(replies[2]), (std::vector<std::string>{"name Zorvan Kettlitz"}));
  EXPECT_EQ(replies[3]["ok"]["nerStatus"], "off");

  // A model file that no longer matches the signed manifest: XLM-R fails and BERT steps
  // in.
  std::string model = tw::test::read_file(store / "xlmr_pii/model.onnx");
  model[model.size() / 2] = static_cast<char>(model[model.size() / 2] ^ 0x01);
  store.put_unlisted("xlmr_pii/model.onnx", model);
  auto tampered = invoke_with_test_key(t / "data", {detect_line(parsed_json(letter, false), "{}")});
  ASSERT_EQ(tampered.size(), 1u);
  EXPECT_EQ(tampered[0]["ok"]["nerEngineUsed"], "bert-fallback");
  EXPECT_EQ(tampered[0]["ok"]["nerStatus"], "ok_fallback");
  EXPECT_EQ(model_suggestions(tampered[0]), (std::vector<std::string>{"name Zorvan Kettlitz"}));
}

// The secure profile's GLiNER stage with both models and a real tokenizer.json. The
// page holds a lone soft hyphen, a word that yields no token: were it not left out, every
// later word would be scored one place off and the name would come back shifted.
TEST(DetectWithModels, SecureGlinerStageThroughTheHeadlessTool) {
  TempDir t;
  ModelStore store(t / "models");
  test::install_runtime(store);
  // The words once the no-token word is dropped: 0 Rückfragen, 1 beantwortet, 2 Zorvan,
  // 3 Kettlitz, 4 gern. GLiNER2 finds words 2..3 as a person at 0.8 (confidence 90),
  // the span models at logit 2 (confidence 93); detection recalibrates names, so the
  // suggestion says 80 or 82 and shows whose hit it is.
  for (const auto& [rel, bytes] : gliner::testing::gliner2_models(t.path(), 768, {"0:2:1:0.8"})) store.put(rel, bytes);
  // Its file asks for 16-token windows, which the runners switch off.
  store.put("gliner2/tokenizer.json", test::gliner_tokenizer_json(16));
  store.put("gliner/model.onnx", gliner::testing::span_model(t.path(), 7, {"2:1:0:2"}));
  store.put("gliner/tokenizer.json", test::gliner_tokenizer_json());
  store.put("gliner_pii/model.onnx", gliner::testing::span_model(t.path(), 11, {"2:1:0:2"}));
  store.put("gliner_pii/tokenizer.json", test::gliner_tokenizer_json());
  store.sign();

  const std::string letter = "Rückfragen beantwortet \u00ad Zorvan Kettlitz gern";
  const std::string text_page = detect_line(parsed_json(letter, false), "{}");
  const std::vector<std::string> name = {"name Zorvan Kettlitz"};
  auto confidence = [](const Json& reply) {
    for (const auto& s : reply["ok"]["suggestions"])
      if (s["source"] == "ner") return s["confidence"].get<int>();
    return -1;
  };

  struct Case {
    const char* what;
    std::string env;
    std::string options;
    bool ocr;
    std::string engine;
    int confidence;
    std::string tail = "";  // appended to the page
  };
  // A word longer than any window (600 letters, 601 tokens) is cut, not fatal.
  const std::string long_word = " " + std::string(600, 'q');
  const Case cases[] = {
      {"dual pass", "", "{}", false, "gliner2+gliner", 82},
      {"secure asked for by name", "", R"({"nerVariant":"secure"})", false, "gliner2+gliner", 82},
      {"OCR page", "", "{}", true, "gliner2+gliner", 82},
      {"single pass", "VX_DUAL_PASS=0 ", "{}", false, "gliner2", 80},
      {"GLiNER-PII variant", "", R"({"nerVariant":"pii"})", false, "gliner-pii", 82},
      {"x-large variant", "", R"({"nerVariant":"full"})", false, "gliner", 82},
      {"over-long word, dual pass", "", "{}", false, "gliner2+gliner", 82, long_word},
      {"over-long word, GLiNER-PII", "", R"({"nerVariant":"pii"})", false, "gliner-pii", 82, long_word},
  };
  for (const auto& c : cases) {
    auto replies = invoke_with_test_key(t / "data", {detect_line(parsed_json(letter + c.tail, c.ocr), c.options)}, c.env);
    ASSERT_EQ(replies.size(), 1u) << c.what;
    const Json& r = replies[0];
    ASSERT_TRUE(r.contains("ok")) << c.what << ": " << r.dump();
    EXPECT_EQ(r["ok"]["nerEngineUsed"], c.engine) << c.what;
    EXPECT_EQ(r["ok"]["nerStatus"], "ok") << c.what;
    EXPECT_EQ(model_suggestions(r), name) << c.what << ": " << r.dump();
    EXPECT_EQ(confidence(r), c.confidence) << c.what;
  }

  // A GLiNER2 file changed after signing: the gate refuses it and x-large carries on.
  const std::string gate = "§203-Integritätsprüfung fehlgeschlagen für gliner2/scorer.onnx: die Datei wurde nach "
                           "dem Download verändert";
  std::string scorer = tw::test::read_file(store / "gliner2/scorer.onnx");
  scorer[scorer.size() / 2] = static_cast<char>(scorer[scorer.size() / 2] ^ 0x01);
  store.put_unlisted("gliner2/scorer.onnx", scorer);
  struct Fallback {
    std::string env;
    std::string engine;
    std::string log;
  };
  const Fallback fallbacks[] = {
      {"", "gliner", "[detect] gliner2 failed in dual-pass; continuing x-large-only: " + gate},
      {"VX_DUAL_PASS=0 ", "gliner2->gliner", "[detect] gliner2 failed; falling back to x-large (gliner): " + gate},
  };
  for (const auto& f : fallbacks) {
    std::string err;
    auto replies = invoke_with_test_key(t / "data", {text_page}, f.env, &err);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["ok"]["nerEngineUsed"], f.engine) << replies[0].dump();
    EXPECT_EQ(replies[0]["ok"]["nerStatus"], "ok");
    EXPECT_EQ(model_suggestions(replies[0]), name);
    EXPECT_NE(err.find(f.log), std::string::npos) << err;
  }

  // x-large changed too: the stage fails with the gate's message and GLiNER-PII steps in.
  std::string xlarge = tw::test::read_file(store / "gliner/model.onnx");
  xlarge[xlarge.size() / 2] = static_cast<char>(xlarge[xlarge.size() / 2] ^ 0x01);
  store.put_unlisted("gliner/model.onnx", xlarge);
  std::string err;
  auto both = invoke_with_test_key(t / "data", {text_page}, "", &err);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0]["ok"]["nerEngineUsed"], "gliner-pii-fallback") << both[0].dump();
  EXPECT_EQ(both[0]["ok"]["nerStatus"], "ok_fallback");
  EXPECT_EQ(model_suggestions(both[0]), name);
  EXPECT_NE(err.find("[detect] secure GLiNER (gliner2/x-large) failed; trying PII fallback: "
                     "§203-Integritätsprüfung fehlgeschlagen für gliner/model.onnx"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace tw::ner
