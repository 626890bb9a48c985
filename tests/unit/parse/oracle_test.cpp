// End to end against independent tools: a photo's metadata as exiftool sees it, and
// symbols embedded as images in a PDF, found on the engine's render of the page.
#include <gtest/gtest.h>

// Must stand before the ZXing headers, because a macro affects only what is read after it. The
// tests hand std::string to encode.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include "parse/barcodes.hpp"
#include "parse/image_meta.hpp"
#include "parse/visuals.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/pixmap.hpp"
#include "support/test_support.hpp"

namespace tw::parse {
namespace {

using test::run_command;

// Both helpers copy by iterator range, so zero bytes in the image survive the round trip.
std::vector<std::uint8_t> to_bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string to_string(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// The pixels as the engine decodes them.
std::string decoded_pixels(const std::filesystem::path& jpeg, const test::TempDir& dir) {
  // The output is named after the input's stem, so two images decoded into one directory need
  // different stems. Here they are photo_with_metadata and stripped.
  const auto out = dir / (jpeg.stem().string() + ".pnm");
  // PNM holds plain uncompressed samples, so comparing two files as strings compares their pixels.
  run_command("mutool draw -q -c rgb -r 72 -F pnm -o '" + out.string() + "' '" + jpeg.string() + "' 2>/dev/null");
  return test::read_file(out);
}

TEST(MetadataOracle, PhotoLosesExifIptcXmpAndCommentButKeepsItsPixels) {
  test::TempDir dir;
  const auto original = test::source_dir() / "tests/fixtures/meta/photo_with_metadata.jpg";
  const std::string before = test::read_file(original);
  const auto stripped_path = dir / "stripped.jpg";
  const std::string after = to_string(strip_jpeg_metadata(to_bytes(before)));
  test::write_file(stripped_path, after);

  const std::string tags_before = run_command("exiftool -a -G1 -s '" + original.string() + "'");
  const std::string tags_after = run_command("exiftool -a -G1 -s '" + stripped_path.string() + "'");
  // Both directions are needed: a group missing from the fixture would make its absence afterwards
  // prove nothing.
  for (const char* group : {"[IFD0]", "[GPS]", "[IPTC]", "[XMP-dc]", "Comment", "Max Muster", "Berlin"}) {
    EXPECT_NE(tags_before.find(group), std::string::npos) << group << " missing in the fixture";
    EXPECT_EQ(tags_after.find(group), std::string::npos) << group << " survived:\n" << tags_after;
  }
  EXPECT_NE(tags_after.find("[JFIF]"), std::string::npos);
  EXPECT_NE(after.find("ICC_PROFILE"), std::string::npos);
  // The scan data is untouched and decodes to the same pixels.
  EXPECT_EQ(before.substr(before.find("\xFF\xDB")), after.substr(after.find("\xFF\xDB")));
  const std::string pixels = decoded_pixels(original, dir);
  // Two failed renders would both be empty and compare equal, so an empty result stops the test
  // here.
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(decoded_pixels(stripped_path, dir), pixels);

  EXPECT_TRUE(jpeg_carries_metadata(to_bytes(before)));
  EXPECT_FALSE(jpeg_carries_metadata(to_bytes(after)));
}

// A PNG of a symbol with a white quiet zone of `quiet` modules, `module` pixels each;
// linear symbols get bars `bar_modules` modules tall.
std::string symbol_png(const ZXing::BitMatrix& m, int module, int quiet, int bar_modules = 0) {
  // Zero means the height of the matrix itself. Linear codes pass a height of their own, because
  // their pattern is a single row to be repeated.
  const int rows = bar_modules ? bar_modules : m.height();
  // The quiet zone counts on both sides. A matrix of n modules with quiet 2 and module 6 gives (n
  // + 4) × 6 pixels, and the expected box further down relies on that n + 4.
  const int w = (m.width() + 2 * quiet) * module;
  const int h = (rows + 2 * quiet) * module;
  auto pix = pdf::new_pixmap(pdf::Colorspace::device_rgb(), w, h);
  if (!pix) return {};
  auto samples = pix->samples();
  const int stride = pix->stride();
  for (int y = 0; y < rows * module; ++y) {
    for (int x = 0; x < m.width() * module; ++x) {
      // Light modules are skipped, so the white parts are whatever new_pixmap provides. For a
      // linear code row 0 is read for each y, which stretches it into bars.
      if (!m.get(x / module, bar_modules ? 0 : y / module)) continue;
      // Rows are addressed by the stride, which may be larger than three bytes times the width.
      // The shift by quiet × module leaves the border free.
      uint8_t* p = &samples[static_cast<size_t>((y + quiet * module) * stride + (x + quiet * module) * 3)];
      p[0] = p[1] = p[2] = 0;
    }
  }
  auto png = pdf::pixmap_png_bytes(*pix);
  return png ? *png : std::string();
}

// Picture regions come first and barcode regions are appended behind them. The tests index by that
// order.
struct PageAnalysis {
  std::vector<Rect> regions;
  bool shows_picture = false;
};

// What the parse core does with one page: picture regions, render, classification, barcodes.
PageAnalysis analyse_first_page(const std::string& pdf_bytes) {
  // A step that fails returns what has been gathered so far, and the callers' assertions on the
  // regions then report it.
  PageAnalysis out;
  auto doc = pdf::pdf_document_from_bytes(pdf_bytes);
  if (!doc) return out;
  auto page = pdf::load_page(*doc, 0);
  if (!page) return out;
  auto bounds = pdf::page_bounds(*page);
  if (!bounds) return out;
  const float w = bounds->width(), h = bounds->height();
  auto pictures = collect_picture_regions(*page, w, h);
  out.shows_picture = pictures.shows_picture;
  out.regions = std::move(pictures.regions);
  // A4 would allow 2500 / 842 = 2.97 and is capped at 2. Pages of 2500 points or more are rendered
  // at 1. The 1.0 inside max keeps an empty page box from causing a division by zero.
  const float scale = std::clamp(2500.0f / std::max({w, h, 1.0f}), 1.0f, 2.0f);
  auto pix = pdf::page_to_pixmap(*page, pdf::Matrix::scale(scale), pdf::Colorspace::device_rgb());
  if (!pix) return out;
  const AnalysisRender render = analysis_render_of(*pix);
  // Changes the regions in place and needs the scale the page was rendered with, because the
  // regions are in points and the render is in pixels.
  classify_picture_regions(out.regions, render, scale, w, h);
  for (auto& r : find_barcode_regions(render, scale)) out.regions.push_back(std::move(r));
  return out;
}

void expect_near_box(const Rect& r, float x, float y, float w, float h) {
  EXPECT_NEAR(r.x, x, 1.5f);
  EXPECT_NEAR(r.y, y, 1.5f);
  EXPECT_NEAR(r.width, w, 2.0f);
  EXPECT_NEAR(r.height, h, 2.0f);
}

// Expected boxes are computed from the drawing matrices, not taken from an earlier run, so
// changing a position in the content stream means recomputing them.
TEST(BarcodeOracle, SymbolsEmbeddedInAPdfBecomeRegions) {
  test::TempDir dir;
  const auto qr_png = dir / "qr.png";
  int status = 0;
  run_command("qrencode -s 4 -m 0 -o '" + qr_png.string() + "' 'Max Mustermann, DE89370400440532013000'", &status);
  ASSERT_EQ(status, 0) << "qrencode";
  const auto dm = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::DataMatrix)
                      .setMargin(0)
                      .encode(std::string("Versichertennummer A123456789"), 0, 0);
  const auto code =
      ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Code128).setMargin(0).encode(std::string("KD-2024-000815"), 0, 0);
  test::write_file(dir / "dm.png", symbol_png(dm, 6, 2));
  // Three pixels per module, no quiet zone and bars 20 modules tall, so the bars reach all four
  // edges of the image.
  test::write_file(dir / "code.png", symbol_png(code, 3, 0, 20));

  // Page space has y downwards: an image drawn at PDF y 600..700 on A4 lies at 142..242.
  const std::string header = "%%MediaBox 0 0 595 842\n%%Image Qr " + qr_png.string() + "\n%%Image Dm " +
                             (dir / "dm.png").string() + "\n%%Image Code " + (dir / "code.png").string() + "\n";
  const std::string content =
      "q 100 0 0 100 50 600 cm /Qr Do Q\n"
      "q 80 0 0 80 300 600 cm /Dm Do Q\n"
      "q 240 0 0 60 100 300 cm /Code Do Q\n";
  test::write_file(dir / "page.txt", header + content);
  run_command("mutool create -o '" + (dir / "page.pdf").string() + "' '" + (dir / "page.txt").string() + "' 2>&1",
              &status);
  ASSERT_EQ(status, 0) << "mutool create";

  const auto page = analyse_first_page(test::read_file(dir / "page.pdf"));
  ASSERT_TRUE(page.shows_picture);
  // Three images, each once as a classified picture and once as a decoded symbol.
  ASSERT_EQ(page.regions.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(page.regions[i].detected_text.has_value());
    EXPECT_EQ(*page.regions[i].detected_text, region_label(*page.regions[i].sensitivity_type));
  }
  const Rect* qr = nullptr;
  const Rect* matrix = nullptr;
  const Rect* linear = nullptr;
  // The order among the three codes is not assumed. Each is assigned by its label, with everything
  // unknown falling to linear, and the CODE_128 check below catches a wrong one there.
  for (size_t i = 3; i < page.regions.size(); ++i) {
    const auto& label = page.regions[i].detected_text;
    (label == "[QR_CODE]" ? qr : label == "[DATA_MATRIX]" ? matrix : linear) = &page.regions[i];
  }
  ASSERT_TRUE(qr && matrix && linear);
  EXPECT_EQ(qr->sensitivity_type, "qr_code");
  EXPECT_EQ(matrix->sensitivity_type, "barcode");
  EXPECT_EQ(linear->sensitivity_type, "barcode");
  EXPECT_EQ(linear->detected_text, "[CODE_128]");

  // A 100-point symbol: margin 0.18 × 100 on each side.
  expect_near_box(*qr, 50 - 18, 142 - 18, 136, 136);
  // The matrix without its quiet zone, plus its margin.
  const float n = static_cast<float>(dm.width());
  // The 80 points of the image cover n + 4 modules. With n = 20 the symbol itself would be 80 × 20
  // / 24 = 66.7 points wide and start 80 × 2 / 24 = 6.7 points in.
  const float dm_side = 80 * n / (n + 4);
  const float dm_x = 300 + 80 * 2 / (n + 4);
  const float dm_y = 162 + 80 * 2 / (n + 4);  // drawn at PDF y 600..680
  // The factor 1.36 is the symbol plus the margin of 0.18 on both sides.
  expect_near_box(*matrix, dm_x - 0.18f * dm_side, dm_y - 0.18f * dm_side, 1.36f * dm_side, 1.36f * dm_side);
  // The bars fill the image (100..340 × 482..542): boxed over their full height.
  expect_near_box(*linear, 100 - 0.18f * 240, 482 - 0.18f * 60, 1.36f * 240, 1.36f * 60);
}

TEST(BarcodeOracle, FullPageScanIsNoPictureRegionButIsSearched) {
  test::TempDir dir;
  const auto dm = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(std::string("Scan"), 0, 0);
  test::write_file(dir / "scan.png", symbol_png(dm, 8, 20));
  test::write_file(dir / "page.txt", "%%MediaBox 0 0 300 300\n%%Image Scan " + (dir / "scan.png").string() +
                                         "\nq 300 0 0 300 0 0 cm /Scan Do Q\n");
  int status = 0;
  run_command("mutool create -o '" + (dir / "page.pdf").string() + "' '" + (dir / "page.txt").string() + "' 2>&1",
              &status);
  ASSERT_EQ(status, 0);
  const auto page = analyse_first_page(test::read_file(dir / "page.pdf"));
  EXPECT_TRUE(page.shows_picture);
  // The image covers the page and yields no region of its own, so the single entry must be the
  // code found on the render.
  ASSERT_EQ(page.regions.size(), 1u);
  EXPECT_EQ(page.regions[0].sensitivity_type, "qr_code");
}

}  // namespace
}  // namespace tw::parse
