// The `detect` command end to end through the headless tool, with the synthetic XLM-R
// and BERT models installed behind a signed manifest: the model stage reports what ran
// and its hits become suggestions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text.hpp"
#include "ner_fixtures.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw::ner {
namespace {

using Json = nlohmann::ordered_json;
using tw::test::ModelStore;
using tw::test::TempDir;

// The headless tool with the tests' manifest key (tests/tools/invoke_with_test_key.cpp).
std::vector<Json> invoke(const std::filesystem::path& data_dir, const std::vector<std::string>& lines) {
  TempDir tmp;
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  tw::test::write_file(tmp / "in.jsonl", input);
  const std::string cmd = "VX_DATA_DIR='" + data_dir.string() + "' '" +
                          (tw::test::binary_dir() / "tests" / "vx-invoke-test-key").string() + "' < '" +
                          (tmp / "in.jsonl").string() + "' 2>/dev/null";
  std::istringstream out(tw::test::run_command(cmd));
  std::vector<Json> replies;
  for (std::string line; std::getline(out, line);) {
    Json j = Json::parse(line);
    if (j.contains("cmd")) replies.push_back(std::move(j));
  }
  return replies;
}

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
  auto replies = invoke(t / "data", {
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
  auto tampered = invoke(t / "data", {detect_line(parsed_json(letter, false), "{}")});
  ASSERT_EQ(tampered.size(), 1u);
  EXPECT_EQ(tampered[0]["ok"]["nerEngineUsed"], "bert-fallback");
  EXPECT_EQ(tampered[0]["ok"]["nerStatus"], "ok_fallback");
  EXPECT_EQ(model_suggestions(tampered[0]), (std::vector<std::string>{"name Zorvan Kettlitz"}));
}

}  // namespace
}  // namespace tw::ner
