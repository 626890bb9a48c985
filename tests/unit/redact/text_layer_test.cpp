// Redaction of a scan with a recogniser's invisible text layer: the layer stretches each
// word with its trailing space over the word's picture, so the word's last letter lies
// under the space's slot; its font has no descent, so descenders lie under the box. The
// fixture is a three-word scan ("12.03.1964 Berg Ende") through `tesseract … pdf`.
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

// Between a word's box (which ends before its trailing space) and the next word.
Rect gap(const Rect& word, const Rect& next) {
  return Rect{word.x + word.width, word.y, next.x - (word.x + word.width), word.height, std::nullopt, std::nullopt};
}

TEST(RedactTextLayer, NoInkOfRemovedWordsSurvivesBesideOrBelowTheirBoxes) {
  TextLayerScan scan;
  const Rect date = scan.word("12.03.1964"), berg = scan.word("Berg"), ende = scan.word("Ende");
  struct Place {
    const char* what;
    Rect area;
  };
  const Place places[] = {
      {"the 4 in the date's space slot", gap(date, berg)},
      {"the g in Berg's space slot", gap(berg, ende)},
      // Down to 0.3 of the letters' height, and on to the next word: the g's descender.
      {"the g's descender under Berg's box", Rect{berg.x, berg.y + berg.height, ende.x - berg.x, 0.3f * berg.height,
                                                   std::nullopt, std::nullopt}},
  };
  const RgbRaster before = render_file_page(scan.in, 0, kScale);
  for (const auto& place : places)
    ASSERT_LT(box_stats(before, place.area, kScale, 0.0f).min, 100) << "the fixture shows no ink: " << place.what;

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
        RedactRequest(scan.in.string(), scan.out.string(), {{1, {date, berg}}}, {}, mode.anonymize), mode.style));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->output_usable);
    const RgbRaster after = render_file_page(scan.out, 0, kScale);
    // The blanked picture and the paper are light; a letter's ink or its edge is not.
    for (const auto& place : places) EXPECT_GT(box_stats(after, place.area, kScale, 0.0f).min, 215) << place.what;
    // The next word, from its first ink on and down to its foot, is drawn as before.
    Rect next = ende;
    next.height *= 1.3f;
    EXPECT_LT(box_difference(before, after, next, kScale), 0.5);
    const std::string text = pdftotext(scan.out);
    EXPECT_EQ(text.find("1964"), std::string::npos) << text;
    EXPECT_EQ(text.find("Berg"), std::string::npos) << text;
    EXPECT_NE(text.find("Ende"), std::string::npos) << text;
  }
}

// The neighbours' ink stays, their last letters under their own trailing spaces included.
TEST(RedactTextLayer, KeptNeighboursKeepTheirInk) {
  TextLayerScan scan;
  const Rect date = scan.word("12.03.1964"), berg = scan.word("Berg"), ende = scan.word("Ende");
  RedactRequest req(scan.in.string(), scan.out.string(), {{1, {berg}}}, {}, true);
  req.kept_values = {{1, "birth_date", "12.03.1964"}};
  auto r = redact_pdf(std::move(req));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->output_usable) << r->verification.error.value_or("");
  const RgbRaster before = render_file_page(scan.in, 0, kScale), after = render_file_page(scan.out, 0, kScale);
  const float bottom = date.y + 1.3f * date.height;
  const Rect with_slot{date.x, date.y, berg.x - date.x - 1.0f, bottom - date.y, std::nullopt, std::nullopt};
  ASSERT_LT(box_stats(before, gap(date, berg), kScale, 0.0f).min, 100) << "the date's 4 lies under its space";
  EXPECT_LT(box_difference(before, after, with_slot, kScale), 0.5);
  EXPECT_LT(box_difference(before, after, Rect{ende.x, ende.y, ende.width, bottom - ende.y, std::nullopt, std::nullopt},
                           kScale),
            0.5);
}

}  // namespace
}  // namespace tw
