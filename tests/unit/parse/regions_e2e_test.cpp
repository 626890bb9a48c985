// Pictures and symbols on a page reach the review as proposals: parse_pdf reports the
// QR code as an image region and detect turns it into a region suggestion.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/test_support.hpp"

namespace tw {
namespace {

// Builds a one-page PDF with qrencode and mutool, then sends it through two commands in turn. The
// whole "ok" value of the parse_pdf reply is dumped back into the detect call, so the check also
// covers the region surviving a JSON round trip between the two.
TEST(ParseRegions, QrCodeOnAPageBecomesARegionAndASuggestion) {
  test::TempDir dir;
  int status = 0;
  test::run_command("qrencode -s 4 -m 0 -o '" + (dir / "qr.png").string() + "' 'DE89370400440532013000'", &status);
  ASSERT_EQ(status, 0) << "qrencode";
  // The matrix scales the unit-square image to 100 × 100 points with its lower left corner at (50,
  // 600). On a page 842 high its top edge is therefore 142 points below the page top, clear of the
  // text line at y = 780.
  test::write_file(dir / "page.txt", "%%MediaBox 0 0 595 842\n%%Image Qr " + (dir / "qr.png").string() +
                                         "\nq 100 0 0 100 50 600 cm /Qr Do Q\n"
                                         "BT /F1 12 Tf 50 780 Td (Rechnung fuer Herrn Meier) Tj ET\n");
  test::run_command("mutool create -o '" + (dir / "page.pdf").string() + "' '" + (dir / "page.txt").string() + "' 2>&1",
                    &status);
  ASSERT_EQ(status, 0) << "mutool create";

  test::TempDir data;
  auto out = test::run_invoke(data.path(), {R"({"cmd":"parse_pdf","args":{"path":")" + (dir / "page.pdf").string() +
                                                R"("}})"});
  ASSERT_EQ(out.size(), 1u);
  auto reply = json::parse(out[0]);
  ASSERT_TRUE(reply) << out[0];
  ASSERT_TRUE(reply->contains("ok")) << out[0];
  const auto& parsed = (*reply)["ok"];
  const auto& regions = parsed["pages"][0]["imageRegions"];
  bool found_qr = false;
  // One matching region is enough; further regions on the page do not fail the test.
  for (const auto& r : regions) found_qr |= r["sensitivityType"] == "qr_code";
  EXPECT_TRUE(found_qr) << json::dump(regions);

  auto detected = test::run_invoke(
      data.path(), {R"({"cmd":"detect","args":{"parsed":)" + json::dump(parsed) + R"(,"options":{"regexOnly":true}}})"});
  ASSERT_EQ(detected.size(), 1u);
  auto result = json::parse(detected[0]);
  ASSERT_TRUE(result && result->contains("ok")) << detected[0];
  bool suggested = false;
  for (const auto& s : (*result)["ok"]["suggestions"]) suggested |= s["sensitivityType"] == "qr_code";
  EXPECT_TRUE(suggested) << detected[0];
}

}  // namespace
}  // namespace tw
