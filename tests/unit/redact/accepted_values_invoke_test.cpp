// A letter through the headless command tool as the front end drives it: parse, detect,
// accept every proposal (the boxes carry their values), export. A name accepted after
// its title stands again without one in the signature, and the address wraps across a
// line end. The export must name the signature as residual instead of calling itself
// verified, and, once that place is boxed too, hold none of the values while every
// other word of the wrapped lines stays.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "redact_helpers.hpp"
#include "support/redact_invoke.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

std::vector<PageSpec> signed_letter() {
  PageSpec first, second;
  first.lines = {{72, 760, 12, "Rechtsanwaltskanzlei Berger"},
                 {72, 700, 12, "Sehr geehrte Frau Anna \xd6zdemir,"},
                 {72, 672, 12,
                  "hiermit bevollm\xe4"
                  "chtige ich Sie, mich, wohnhaft Domplatz 3,"},
                 {72, 658, 12, "93047 Regensburg, in der Sache zu vertreten."}};
  second.lines = {{72, 700, 12,
                   "Mit freundlichen Gr\xfc\xdf"
                   "en"},
                  {72, 672, 12, "Anna \xd6zdemir"}};
  return {first, second};
}

TEST(AcceptedValuesInvoke, TheSignatureIsResidualThenTheExportKeepsEveryOtherWord) {
  TempDir dir, data;
  const fs::path in = dir / "vollmacht.pdf", out = dir / "vollmacht_geschwaerzt.pdf";
  write_file(in, make_pdf(signed_letter()));
  json::Value parsed = invoke_ok(data.path(), "parse_pdf", {{"path", in.string()}});
  json::Value detected = invoke_ok(data.path(), "detect", {{"parsed", parsed}, {"options", {{"regexOnly", true}}}});
  auto rects = accepted_boxes(detected);
  ASSERT_EQ(rects.count(2), 0u) << "the bare name was proposed: " << json::dump(detected);

  json::Value first = invoke_ok(data.path(), "redact", redact_args(in, out, rects));
  EXPECT_EQ(first["outputUsable"], false) << json::dump(first);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(first["residualPages"], json::Value::array({2}));
  ASSERT_GE(first["residualTexts"].size(), 1u) << json::dump(first);
  EXPECT_EQ(first["residualTexts"][0]["text"], "Anna \u00d6zdemir");

  // "Rest(e) prüfen" boxes the place it names.
  const std::string bytes = make_pdf(signed_letter());
  Rect sig = words_box(bytes, 1, [](const std::string& w) { return w == "Anna" || w == "\u00d6zdemir"; });
  rects[2].push_back({{"x", sig.x},
                      {"y", sig.y},
                      {"width", sig.width},
                      {"height", sig.height},
                      {"sensitivityType", "name"},
                      {"detectedText", "Anna \u00d6zdemir"}});
  json::Value second = invoke_ok(data.path(), "redact", redact_args(in, out, rects));
  EXPECT_EQ(second["outputUsable"], true) << json::dump(second);
  EXPECT_EQ(second["remainingPii"], 0);
  const std::string text = pdftotext(out);
  for (const char* gone : {"Anna", "\u00d6zdemir", "Domplatz", "93047", "Regensburg"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
  for (const char* kept :
       {"Rechtsanwaltskanzlei Berger", "Sehr geehrte Frau", "hiermit bevollm\u00e4chtige ich Sie, mich, wohnhaft",
        "in der Sache zu vertreten.", "Mit freundlichen Gr\u00fc\u00dfen"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
}

// The shipped demo letter with its values on the boxes, as the guided demo exports it:
// none of its accepted values stands again elsewhere, so the export stays verified.
TEST(AcceptedValuesInvoke, TheDemoLetterStaysVerified) {
  TempDir dir, data;
  const fs::path demo = source_dir() / "resources" / "demo.pdf";
  json::Value parsed = invoke_ok(data.path(), "parse_pdf", {{"path", demo.string()}});
  json::Value detected = invoke_ok(data.path(), "detect", {{"parsed", parsed}, {"options", {{"regexOnly", true}}}});
  json::Value result = invoke_ok(data.path(), "redact", redact_args(demo, dir / "demo.pdf", accepted_boxes(detected)));
  EXPECT_EQ(result["outputUsable"], true) << json::dump(result);
  EXPECT_EQ(result["remainingPii"], 0) << json::dump(result);
}

}  // namespace
}  // namespace tw
