// The `detect` command end to end through the headless tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tw::detect {
namespace {

using Json = nlohmann::ordered_json;

// Each test sends raw JSON lines to the headless tool in a temporary folder and checks the reply
// lines, which come back in the order of the requests. The helper call() builds a request by
// joining text, and run() passes all requests to one start of the tool. The first test covers how
// options are read and refused, the second how text hits and image regions become suggestions.
constexpr const char* kEmpty = R"({"pages":[],"pageCount":0,"ocrPages":[],"lowConfidenceOcr":[]})";

std::vector<std::string> run(const std::vector<std::string>& lines) {
  tw::test::TempDir dir;
  return tw::test::run_invoke(dir.path(), lines);
}

// The request is joined as text because a JSON object could not carry a field twice.
// options_member brings its own leading comma; an empty string leaves the member out altogether.
std::string call(const std::string& parsed, const std::string& options_member) {
  return R"({"cmd":"detect","args":{"parsed":)" + parsed + options_member + "}}";
}

TEST(DetectCommand, EmptyParseResultAndOptionErrors) {
  // The lines share one start, so the replies also show that a refused request does not stop the
  // ones after it.
  auto out = run({
      call(kEmpty, R"(,"options":{"regexOnly":true})"),
      call(kEmpty, R"(,"options":{"regexOnly":true,"regexOnly":true})"),
      call(kEmpty, R"(,"options":{"minConfidence":60.0})"),
      call(kEmpty, R"(,"options":{"customPatterns":[{"pattern":"a","sensitivityType":"x"}]})"),
      call(kEmpty, ""),
      call(kEmpty, R"(,"options":null)"),
      call(kEmpty, R"(,"options":{"foo":1})"),
      call(R"({"pages":7})", R"(,"options":{"regexOnly":1})"),
  });
  ASSERT_EQ(out.size(), 8u);
  // Comparing the raw line pins the order of the members as well as their values.
  EXPECT_EQ(out[0],
            R"({"cmd":"detect","ok":{"suggestions":[],"dictionaryKept":[],"stats":{"total":0,"byType":{}},)"
            R"("industryPack":null,"nerEngineUsed":"none","nerStatus":"off"}})");
  EXPECT_EQ(Json::parse(out[1])["error"], "invalid args `options` for command `detect`: duplicate field `regexOnly`");
  EXPECT_EQ(Json::parse(out[2])["error"],
            "invalid args `options` for command `detect`: invalid type: floating point `60.0`, expected u16");
  EXPECT_EQ(Json::parse(out[3])["error"], "invalid args `options` for command `detect`: missing field `confidence`");
  // Absent, null and an object of unknown keys mean the same options.
  EXPECT_EQ(out[4], out[5]);
  EXPECT_EQ(out[4], out[6]);
  // Without regexOnly the models are looked for, so the status is no longer "off" as in the first
  // reply.
  EXPECT_EQ(Json::parse(out[4])["ok"]["nerStatus"], "missing_models");
  // `parsed` is checked before `options`.
  EXPECT_TRUE(Json::parse(out[7])["error"].get<std::string>().starts_with("invalid args `parsed`"));
}

// In the text "Akte Meier, Meierhof" the dictionary entry matches characters 5 to 10 only.
// Meierhof starts at 12 with the same letters but gives no hit, so entries match whole words. One
// text hit and three regions make four suggestions, although enabledTypes names only "partei".
TEST(DetectCommand, RegionSuggestionsAndStableIds) {
  const std::string parsed =
      R"({"pages":[{"pageNumber":1,"width":595.0,"height":842.0,"text":"Akte Meier, Meierhof","items":[)"
      R"({"text":"Akte","x":10,"y":10,"width":24,"height":10,"pageNumber":1,"charStart":0,"charEnd":5},)"
      R"({"text":"Meier,","x":40,"y":10,"width":36,"height":10,"pageNumber":1,"charStart":5,"charEnd":12},)"
      R"({"text":"Meierhof","x":82,"y":10,"width":48,"height":10,"pageNumber":1,"charStart":12,"charEnd":20}],)"
      R"("imageRegions":[{"x":10.5,"y":20.49,"width":99.5,"height":0.4,"sensitivityType":"qr_code"},)"
      R"({"x":1,"y":2,"width":3,"height":4,"sensitivityType":"face"},{"x":1,"y":2,"width":3,"height":4}]}],)"
      R"("pageCount":1,"ocrPages":[],"lowConfidenceOcr":[]})";
  const std::string opts =
      R"(,"options":{"regexOnly":true,"customPatterns":[{"pattern":"","sensitivityType":"partei","confidence":0.95,)"
      R"("kind":"dictionary","entries":["Meier"]}],"enabledTypes":["partei"]})";
  auto out = run({call(parsed, opts), call(parsed, opts)});
  ASSERT_EQ(out.size(), 2u);
  auto a = Json::parse(out[0])["ok"];
  auto b = Json::parse(out[1])["ok"];
  ASSERT_EQ(a["suggestions"].size(), 4u);
  EXPECT_EQ(a["suggestions"][0]["id"], "regex-partei-p1-s5-e10");
  // The entry asks for 0.95 and the reply carries 94, not 95, so a change to the conversion shows
  // up here.
  EXPECT_EQ(a["suggestions"][0]["confidence"], 94);
  EXPECT_EQ(a["suggestions"][0]["detectedText"], "Meier");
  EXPECT_EQ(a["suggestions"][0], b["suggestions"][0]);
  // The total counts the text hit but not the three regions.
  EXPECT_EQ(a["stats"]["total"], 1);
  EXPECT_EQ(a["industryPack"], "custom");
  // The third region names no type and falls back to "image". Only the qr_code region gets the
  // source "barcode".
  const char* types[] = {"qr_code", "face", "image"};
  const char* sources[] = {"barcode", "image", "image"};
  for (int i = 0; i < 3; ++i) {
    const auto& s = a["suggestions"][i + 1];
    EXPECT_EQ(s["sensitivityType"], types[i]);
    EXPECT_EQ(s["source"], sources[i]);
    EXPECT_EQ(s["confidence"], 80);
    EXPECT_EQ(s["id"].get<std::string>().size(), 48u);
    // Region ids are new on every run, unlike the text hit's id, which is made from type, page and
    // offsets.
    EXPECT_NE(s["id"], b["suggestions"][i + 1]["id"]);
  }
  // Box values are rounded to whole points with halves going up: 10.5 gives 11, 20.49 gives 20,
  // 99.5 gives 100 and 0.4 gives 0. Rounding halves to even would turn 10.5 into 10.
  EXPECT_EQ(a["suggestions"][1]["bboxX"], 11.0);
  EXPECT_EQ(a["suggestions"][1]["bboxY"], 20.0);
  EXPECT_EQ(a["suggestions"][1]["bboxWidth"], 100.0);
  EXPECT_EQ(a["suggestions"][1]["bboxHeight"], 0.0);
  EXPECT_TRUE(a["suggestions"][1]["detectedText"].is_null());
}

}  // namespace
}  // namespace tw::detect
