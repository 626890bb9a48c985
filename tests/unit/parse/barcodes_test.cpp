// Barcode and QR-code regions: symbols generated with the decoder's own writer and with
// qrencode, checked against the box arithmetic and against zbarimg.
#include <gtest/gtest.h>

// Has to stand before the ZXing includes, because a macro only affects headers read after it.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <fstream>
#include <sstream>

#include "parse/barcodes.hpp"
#include "support/test_support.hpp"

namespace tw::parse {
namespace {

// A white RGB page render to draw symbols on.
struct Canvas {
  std::uint32_t width;
  std::uint32_t height;
  // Row by row without padding, three bytes per pixel: channel c of (x, y) lies at (y * width + x)
  // * 3 + c.
  std::vector<std::uint8_t> rgb;

  // The width is widened to size_t first, so the byte count is not computed in 32 bits.
  Canvas(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 255) {}

  // Clipped at the right and bottom edges, so a rectangle reaching past the page never writes
  // outside `rgb`. All three channels get the same value, which keeps the page free of colour.
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    for (std::uint32_t y = y0; y < y0 + h && y < height; ++y) {
      for (std::uint32_t x = x0; x < x0 + w && x < width; ++x) {
        for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = v;
      }
    }
  }
  // A two-dimensional symbol with `module` pixels per module; a linear one (one row)
  // with bars `bar_height` pixels tall.
  void draw(const ZXing::BitMatrix& m, std::uint32_t x0, std::uint32_t y0, std::uint32_t module,
            std::uint32_t bar_height = 0) {
    // A linear symbol takes its pattern from row 0 alone and gets its height from `bar_height`:
    // with 3 pixels per module and a height of 60, each dark module becomes one 3 x 60 rectangle.
    const int rows = bar_height ? 1 : m.height();
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < m.width(); ++x) {
        if (m.get(x, y)) {
          fill(x0 + x * module, y0 + y * module, module, bar_height ? bar_height : module, 0);
        }
      }
    }
  }
  // The row stride is width * 3. `pixels` is a view of this canvas's bytes, so the canvas must
  // outlive the render; a temporary canvas lasts just to the end of the full expression that uses
  // it.
  AnalysisRender render() const { return {width, height, 3, width * 3, rgb}; }
};

// No margin and a requested size of 0 x 0 give the smallest matrix, one cell per module. So
// `width()` times the pixels per module is the drawn width, and the expected boxes can be computed
// from the position passed to `draw`.
ZXing::BitMatrix symbol(ZXing::BarcodeFormat f, const std::string& text) {
  return ZXing::MultiFormatWriter(f).setMargin(0).encode(text, 0, 0);
}

// Expected values are in output units, that is pixels divided by the scale. At scale 2 the
// position may be off by 2 pixels; the size gets more room because errors at two opposite edges
// add up in it.
void expect_box(const Rect& r, float x, float y, float w, float h, const char* type, const char* label) {
  EXPECT_NEAR(r.x, x, 1.0f);
  EXPECT_NEAR(r.y, y, 1.0f);
  EXPECT_NEAR(r.width, w, 1.5f);
  EXPECT_NEAR(r.height, h, 1.5f);
  EXPECT_EQ(r.sensitivity_type, type);
  EXPECT_EQ(r.detected_text, label);
}

TEST(BarcodeRegions, QrCodeGetsItsMargin) {
  // Version 2 is 25 modules: 100 pixels at 4 per module, margin 18 pixels, scale 2.
  const auto qr = symbol(ZXing::BarcodeFormat::QRCode, "DE89 3704 0044 0532 0130 00");
  // The expected box below holds for 25 modules only, so another symbol size must stop the test
  // here.
  ASSERT_EQ(qr.width(), 25);
  Canvas page(800, 1000);
  page.draw(qr, 200, 300, 4);
  const auto regions = find_barcode_regions(page.render(), 2.0f);
  ASSERT_EQ(regions.size(), 1u);
  // In numbers: x = 182 / 2 = 91, y = 282 / 2 = 141, and each side (100 + 2 * 18) / 2 = 68.
  expect_box(regions[0], (200 - 18) / 2.0f, (300 - 18) / 2.0f, 68, 68, "qr_code", "[QR_CODE]");
}

TEST(BarcodeRegions, DataMatrixAndCode128) {
  Canvas page(1200, 900);
  const auto dm = symbol(ZXing::BarcodeFormat::DataMatrix, "Versichertennummer A123456789");
  page.draw(dm, 100, 100, 5);
  const auto code = symbol(ZXing::BarcodeFormat::Code128, "KD-2024-000815");
  page.draw(code, 300, 500, 3, 60);
  const auto regions = find_barcode_regions(page.render(), 2.0f);
  ASSERT_EQ(regions.size(), 2u);
  const Rect* matrix = nullptr;
  const Rect* linear = nullptr;
  // Whatever is not a Data Matrix lands in `linear`. Two regions of the same kind would leave one
  // pointer null, which the assertion below catches before either is dereferenced.
  for (const auto& r : regions) (r.detected_text == "[DATA_MATRIX]" ? matrix : linear) = &r;
  ASSERT_TRUE(matrix && linear);

  const float dm_px = static_cast<float>(dm.width() * 5);
  // The margin is 18 % of the side, added on both sides. The width stands in for the height too,
  // so this relies on the writer choosing a square symbol.
  const float dm_margin = 0.18f * dm_px;
  expect_box(*matrix, (100 - dm_margin) / 2, (100 - dm_margin) / 2, (dm_px + 2 * dm_margin) / 2,
             (dm_px + 2 * dm_margin) / 2, "barcode", "[DATA_MATRIX]");

  // Boxed over its 60-pixel bars, whatever scan lines the decoder reported.
  const float code_px = static_cast<float>(code.width() * 3);
  // Each axis has its own margin. Vertically it is 0.18 * 60 = 10.8 pixels, so the box starts at
  // (500 - 10.8) / 2 = 244.6 and is (60 + 21.6) / 2 = 40.8 high.
  expect_box(*linear, (300 - 0.18f * code_px) / 2, (500 - 0.18f * 60) / 2, (code_px + 0.36f * code_px) / 2,
             (60 + 0.36f * 60) / 2, "barcode", "[CODE_128]");
}

TEST(BarcodeRegions, SideBySideEdgesAndEmptyPages) {
  Canvas page(900, 400);
  // Even the smallest QR code, 21 modules, is 84 pixels wide here and has a margin of about 15, so
  // starting at x = 2 the box would begin left of the page.
  page.draw(symbol(ZXing::BarcodeFormat::QRCode, "Max Muster"), 2, 150, 4);
  page.draw(symbol(ZXing::BarcodeFormat::QRCode, "Erika Musterfrau"), 500, 150, 4);
  const auto regions = find_barcode_regions(page.render(), 2.0f);
  ASSERT_EQ(regions.size(), 2u);
  // The symbol at the left edge has its box clipped to the render.
  const Rect& left = regions[0].x < regions[1].x ? regions[0] : regions[1];
  EXPECT_EQ(left.x, 0.0f);

  EXPECT_TRUE(find_barcode_regions(Canvas(300, 300).render(), 2.0f).empty());
  // Coordinates are divided by the scale, so a scale of zero must give no regions.
  EXPECT_TRUE(find_barcode_regions(page.render(), 0.0f).empty());
  AnalysisRender short_render = page.render();
  // Only the view is shortened; width, height and stride still describe the full page. A buffer
  // too short for its stated size has to give no regions.
  short_render.pixels = short_render.pixels.first(short_render.pixels.size() / 2);
  EXPECT_TRUE(find_barcode_regions(short_render, 2.0f).empty());
}

// Corners run top left, top right, bottom right, bottom left. The direction matters to the overlap
// filter, whose point-in-quad test depends on the sign of its products.
DecodedSymbol quad(SymbolFormat f, float x, float y, float size, std::string text = "t") {
  return {f, std::move(text), {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}}};
}

TEST(BarcodeRegions, BoxArithmetic) {
  const std::vector<std::uint8_t> white(400 * 300, 255);
  // The least margin is 4 pixels: for 10 pixels 18 % would be 1.8, so the box starts at (100 - 4)
  // / 2 = 48 and measures 18 / 2 = 9. The unmeasured bars span 38 to 62, and 18 % of 24 adds 4.32:
  // top 33.68 / 2 = 16.84. The clipped box starts at (370 - 7.2) / 2 = 181.4 and ends at the page
  // edge, 400 / 2 = 200, leaving a width of 18.6.
  struct Case {
    const char* name;
    DecodedSymbol symbol;
    std::optional<Rect> rect;
  } cases[] = {
      {"qr of 100 pixels", quad(SymbolFormat::QrCode, 100, 100, 100), Rect{41, 41, 68, 68, "qr_code", "[QR_CODE]"}},
      {"qr of 10 pixels gets the least margin", quad(SymbolFormat::QrCode, 100, 100, 10),
       Rect{48, 48, 9, 9, "qr_code", "[QR_CODE]"}},
      {"qr of 6 pixels is too small", quad(SymbolFormat::QrCode, 100, 100, 6), std::nullopt},
      {"other formats give nothing", quad(SymbolFormat::Other, 100, 100, 100), std::nullopt},
      {"no points give nothing", DecodedSymbol{SymbolFormat::QrCode, "t", {}}, std::nullopt},
      // Bars that cannot be measured: 12 pixels above and below the scan line.
      {"code 128 on white", DecodedSymbol{SymbolFormat::Code128, "t", {{100, 50}, {200, 50}}},
       Rect{41, 16.84f, 68, 16.32f, "barcode", "[CODE_128]"}},
      {"clipped at the bottom right", quad(SymbolFormat::DataMatrix, 370, 260, 40),
       Rect{181.4f, 126.4f, 18.6f, 23.6f, "barcode", "[DATA_MATRIX]"}},
  };
  for (const auto& c : cases) {
    const auto r = barcode_result_to_rect(c.symbol, white, 400, 300, 2.0f);
    ASSERT_EQ(r.has_value(), c.rect.has_value()) << c.name;
    // An empty result was expected here, as the assertion above has shown, so there is no box to
    // compare.
    if (!r) continue;
    EXPECT_NEAR(r->x, c.rect->x, 1e-3) << c.name;
    EXPECT_NEAR(r->y, c.rect->y, 1e-3) << c.name;
    EXPECT_NEAR(r->width, c.rect->width, 1e-3) << c.name;
    EXPECT_NEAR(r->height, c.rect->height, 1e-3) << c.name;
    EXPECT_EQ(r->sensitivity_type, c.rect->sensitivity_type) << c.name;
    EXPECT_EQ(r->detected_text, c.rect->detected_text) << c.name;
  }
}

TEST(BarcodeRegions, OverlapFilterKeepsTheLaterSymbol) {
  using F = SymbolFormat;
  const auto a = quad(F::QrCode, 0, 0, 50, "a");
  // Shares only the corner from 40 to 50 with `a`, which is enough to drop the earlier of the two.
  const auto b = quad(F::QrCode, 40, 40, 50, "b");
  const auto far = quad(F::QrCode, 200, 0, 50, "far");
  const DecodedSymbol line_in_a{F::Code128, "l", {{10, 10}, {30, 10}}};
  const DecodedSymbol line_out{F::Code128, "l", {{100, 10}, {130, 10}}};
  // Same format and text as `line_in_a` but far away from it: equal linear symbols count as one
  // wherever they lie.
  const DecodedSymbol line_same{F::Code128, "l", {{300, 10}, {330, 10}}};
  const DecodedSymbol line_other_text{F::Code128, "m", {{300, 10}, {330, 10}}};
  const DecodedSymbol pointless{F::QrCode, "p", {}};
  // The same square outlined the other way round: its inside gives positive products.
  const DecodedSymbol a_reversed{F::QrCode, "ar", {{0, 0}, {0, 50}, {50, 50}, {50, 0}}};
  // Lies exactly on the right edge of `a`, where the product is zero. With the reversed outline
  // zero agrees with the positive inside, so the point is covered; with `a` itself the inside is
  // negative, so it is not.
  const DecodedSymbol on_edge{F::Code128, "e", {{50, 20}}};
  struct Case {
    const char* name;
    std::vector<DecodedSymbol> in;
    std::vector<std::string> kept;
  } cases[] = {
      {"overlapping quads", {a, b}, {"b"}},
      {"separate quads", {a, far}, {"a", "far"}},
      {"line inside a later quad", {line_in_a, a}, {"a"}},
      {"later line inside a quad", {a, line_in_a}, {"l"}},
      {"line outside", {line_out, a}, {"l", "a"}},
      {"equal lines anywhere", {line_in_a, line_same}, {"l"}},
      {"lines with other texts", {line_same, line_other_text}, {"l", "m"}},
      {"a later symbol without points covers no quad", {a, pointless}, {"a", "p"}},
      // A zero product counts with the non-negative side.
      {"edge point of a counter-clockwise quad", {on_edge, a_reversed}, {"ar"}},
      {"edge point of a clockwise quad", {on_edge, a}, {"e", "a"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    // Texts serve as the symbols' names, so the comparison covers both which ones survive and that
    // they keep their input order.
    for (const auto& s : filter_overlapping_barcodes(c.in)) kept.push_back(s.text);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

TEST(BarcodeRegions, RepeatedReportsGiveOneRegion) {
  const std::vector<std::uint8_t> white(1000 * 1000, 255);
  // Reported twice a little apart (as the multiple-symbol search may), then a symbol elsewhere.
  // Partial outlines escape the overlap filter; the near-equal boxes are merged.
  const std::vector<DecodedSymbol> symbols = {{SymbolFormat::QrCode, "x", {{100, 100}, {200, 100}, {100, 200}}},
                                              {SymbolFormat::QrCode, "x'", {{101, 101}, {201, 101}, {101, 201}}},
                                              quad(SymbolFormat::QrCode, 500, 500, 100, "y")};
  // The first two boxes start at (100 - 18) / 2 = 41 and (101 - 18) / 2 = 41.5. Their texts
  // differ, so it is the position that merges them.
  EXPECT_EQ(barcode_regions_from_symbols(symbols, white, 1000, 1000, 2.0f).size(), 2u);
}

// qrencode's ASCII form: two characters per module, '#' dark.
std::vector<std::string> qrencode_rows(const std::string& text) {
  // The text is put between single quotes for the shell, so it must not contain one itself.
  std::string out = test::run_command("qrencode -t ASCII -m 0 '" + text + "'");
  std::vector<std::string> rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) rows.push_back(line);
  }
  return rows;
}

void write_pgm(const std::filesystem::path& p, const std::vector<std::uint8_t>& grey, std::uint32_t w,
               std::uint32_t h) {
  // Binary mode keeps the pixel bytes unaltered. The stream is flushed and closed on return, so
  // the file is complete before zbarimg opens it.
  std::ofstream f(p, std::ios::binary);
  f << "P5\n" << w << " " << h << "\n255\n";
  f.write(reinterpret_cast<const char*>(grey.data()), static_cast<std::streamsize>(grey.size()));
}

TEST(BarcodeRegions, AgreesWithZbarimgOnGeneratedSymbols) {
  struct Sample {
    std::string text;
    bool linear;
  };
  const std::vector<Sample> samples = {
      {"Max Mustermann, Hauptstr. 1, 10115 Berlin", false},
      {"DE89370400440532013000", false},
      {"https://example.org/patient?id=4711", false},
      {"KD-2024-000815", true},
      {"A123456789", true},
  };
  test::TempDir dir;
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto& s = samples[i];
    Canvas page(700, 500);
    if (s.linear) {
      // Symbols are made without a margin, so the white page has to supply the quiet zone: 60
      // pixels are 20 modules here, and Code 128 asks for 10.
      page.draw(symbol(ZXing::BarcodeFormat::Code128, s.text), 60, 150, 3, 80);
    } else {
      const auto rows = qrencode_rows(s.text);
      ASSERT_FALSE(rows.empty()) << "qrencode missing";
      for (size_t y = 0; y < rows.size(); ++y) {
        // Steps by module, not by character: module 3 is read from character 6 and drawn at x =
        // 100 + 3 * 5 = 115.
        for (size_t x = 0; 2 * x < rows[y].size(); ++x) {
          if (rows[y][2 * x] == '#')
            page.fill(static_cast<std::uint32_t>(100 + x * 5), static_cast<std::uint32_t>(100 + y * 5), 5, 5, 0);
        }
      }
    }
    // zbarimg and the decoder get the same grey pixels, so a disagreement cannot come from the
    // conversion.
    const auto grey = grey_image(page.render());
    const auto file = dir / ("symbol" + std::to_string(i) + ".pgm");
    write_pgm(file, grey, page.width, page.height);
    int status = 0;
    const std::string zbar = test::run_command("zbarimg -q --raw '" + file.string() + "'", &status);
    // With --raw each symbol is its bare text and a newline, so a second symbol found would fail
    // the comparison as well.
    EXPECT_EQ(zbar, s.text + "\n") << "zbarimg on sample " << i;

    const auto ours = decode_symbols(grey, page.width, page.height);
    ASSERT_EQ(ours.size(), 1u) << "sample " << i;
    EXPECT_EQ(ours[0].text, s.text);
    EXPECT_EQ(ours[0].format, s.linear ? SymbolFormat::Code128 : SymbolFormat::QrCode);
    const auto regions = find_barcode_regions(page.render(), 2.0f);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].sensitivity_type, s.linear ? "barcode" : "qr_code");
  }
}

}  // namespace
}  // namespace tw::parse
