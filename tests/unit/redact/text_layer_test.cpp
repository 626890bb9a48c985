// Redaction of a scan with a recogniser's invisible text layer: the layer stretches each
// word with its trailing space over the word's picture, so the word's last letter lies
// under the space's slot. The fixture is a two-word scan ("12.03.1964 Ende") through
// `tesseract … pdf`.
#include <gtest/gtest.h>

#include <filesystem>

#include "redact/redact_pdf.hpp"
#include "redact_helpers.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

constexpr float kScale = 8.0f;

struct TextLayerScan {
  TempDir dir;
  fs::path in = dir / "scan.pdf";
  fs::path out = dir / "scan_redigiert.pdf";
  std::string bytes = read_file(source_dir() / "tests/fixtures/redact/ocr_layer_words.pdf");
  TextLayerScan() { write_file(in, bytes); }
  Rect word(const std::string& text) const {
    return words_box(bytes, 0, [&](const std::string& w) { return w == text; }, 0.0f);
  }
};

TEST(RedactTextLayer, NoInkOfTheRemovedWordSurvivesInItsSpaceSlot) {
  TextLayerScan scan;
  const Rect date = scan.word("12.03.1964");
  const Rect next = scan.word("Ende");
  // Between the date's box (which ends before its trailing space) and the next word:
  // the slot where the picture's "4" lies.
  const Rect slot{date.x + date.width, date.y, next.x - (date.x + date.width), date.height, std::nullopt,
                  std::nullopt};
  const RgbRaster before = render_file_page(scan.in, 0, kScale);
  ASSERT_LT(box_stats(before, slot, kScale, 0.3f).min, 100) << "the fixture shows no ink in the slot";

  // Black boxes would hide what is left of the picture: the modes without them show it.
  struct Mode {
    bool anonymize;
    std::string_view style;
  };
  for (const Mode mode : {Mode{true, "black"}, Mode{false, "white"}}) {
    SCOPED_TRACE(mode.anonymize ? "anonymise" : mode.style);
    std::error_code ec;
    fs::remove(scan.out, ec);
    auto r = redact_pdf(with_redaction_style(
        RedactRequest(scan.in.string(), scan.out.string(), {{1, {date}}}, {}, mode.anonymize), mode.style));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->output_usable);
    const RgbRaster after = render_file_page(scan.out, 0, kScale);
    // The blanked picture and the paper are light; a letter's ink or its edge is not.
    const BoxStats s = box_stats(after, slot, kScale, 0.0f);
    EXPECT_GT(s.min, 215) << "ink left in the slot";
    // The next word, from its first ink on, is drawn as before.
    EXPECT_LT(box_difference(before, after, next, kScale), 0.5);
    const std::string text = pdftotext(scan.out);
    EXPECT_EQ(text.find("1964"), std::string::npos) << text;
    EXPECT_NE(text.find("Ende"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tw
