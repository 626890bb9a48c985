// The shipped demo letter through the headless command tool as the guided demo runs
// it: parse, detect, accept every proposal, export. The export must survive its own
// re-scan, or the demo ends in a failed export.
#include <gtest/gtest.h>

#include <map>

#include "base/json.hpp"
#include "redact_helpers.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

// Each step feeds the next: the parse result goes unchanged into detection, and the boxes of its
// suggestions become the export's page list.
TEST(DemoLetter, ExportsCleanlyWithEveryProposalAccepted) {
  TempDir dir, data;
  const fs::path demo = source_dir() / "resources" / "demo.pdf";

  json::Value parsed = invoke_ok(data.path(), "parse_pdf", {{"path", demo.string()}});
  ASSERT_TRUE(parsed.contains("pages"));
  json::Value detected = invoke_ok(data.path(), "detect", {{"parsed", parsed}, {"options", {{"regexOnly", true}}}});
  ASSERT_TRUE(detected.contains("suggestions"));

  // Suggestions are grouped by page because the command takes one entry per page with all its
  // boxes. A page without suggestions gets no entry.
  std::map<uint64_t, json::Value> rects;
  std::vector<std::string> passports;
  for (const auto& s : detected["suggestions"]) {
    if (s["sensitivityType"] == "passport") passports.push_back(s["detectedText"].get<std::string>());
    // The detected text is left off the box, so this export runs on places and types alone.
    json::Value r = {{"x", s["bboxX"]},
                     {"y", s["bboxY"]},
                     {"width", s["bboxWidth"]},
                     {"height", s["bboxHeight"]},
                     {"sensitivityType", s["sensitivityType"]}};
    // The first access to a page number creates an empty value, which `push_back` turns into an
    // array.
    rects[s["pageNumber"].get<uint64_t>()].push_back(std::move(r));
  }
  // Equality with a one-element list also fails on a second passport hit, so a false match
  // elsewhere in the letter shows up here.
  EXPECT_EQ(passports, std::vector<std::string>{"C4J713822"});

  json::Value pages = json::Value::array();
  // The lists are moved out, so `rects` must not be read after this loop.
  for (auto& [number, list] : rects) pages.push_back({{"pageNumber", number}, {"rects", std::move(list)}});
  // The umlaut in the file name also takes a non-ASCII path through the JSON request.
  const fs::path out = dir / "demo-geschwärzt.pdf";
  json::Value result = invoke_ok(data.path(), "redact",
                                 {{"inPath", demo.string()},
                                  {"outPath", out.string()},
                                  {"pages", pages},
                                  {"ocrPages", json::Value::array()},
                                  {"anonymize", false},
                                  {"resiscan", false}});
  EXPECT_EQ(result["outputUsable"], true) << json::dump(result);
  EXPECT_EQ(result["remainingPii"], 0) << json::dump(result);
  // Stops here if the export was withheld, since the text checks below need a file to read.
  ASSERT_TRUE(fs::exists(out));
  const std::string text = pdftotext(out);
  EXPECT_EQ(text.find("Mustermann"), std::string::npos) << text;
  // Place and date must survive, so an export that removed too much fails as well.
  EXPECT_NE(text.find("Köln, 14. März 2025"), std::string::npos) << text;
}

}  // namespace
}  // namespace tw
