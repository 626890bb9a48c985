// Barcode and QR-code regions found on a page render with zxing-cpp.
#include "parse/barcodes.hpp"

// Must stand before the ZXing header: it makes result.text() return a UTF-8 std::string, which is
// what DecodedSymbol stores.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <tuple>

#include "base/log.hpp"

namespace tw::parse {

namespace {

struct Kind {
  const char* type;
  const char* label;
};

// Data Matrix and Code 128 share the type "barcode" and differ in the label alone. Other has no
// kind, which makes barcode_result_to_rect drop the symbol.
std::optional<Kind> kind_of(SymbolFormat f) {
  switch (f) {
    case SymbolFormat::QrCode:
      return Kind{"qr_code", "[QR_CODE]"};
    case SymbolFormat::DataMatrix:
      return Kind{"barcode", "[DATA_MATRIX]"};
    case SymbolFormat::Code128:
      return Kind{"barcode", "[CODE_128]"};
    case SymbolFormat::Other:
      break;
  }
  return std::nullopt;
}

SymbolFormat format_of(ZXing::BarcodeFormat f) {
  switch (f) {
    case ZXing::BarcodeFormat::QRCode:
      return SymbolFormat::QrCode;
    case ZXing::BarcodeFormat::DataMatrix:
      return SymbolFormat::DataMatrix;
    case ZXing::BarcodeFormat::Code128:
      return SymbolFormat::Code128;
    default:
      return SymbolFormat::Other;
  }
}

// The sign tells on which side of the line from a to b the point p lies; zero means it lies on the
// line.
float cross(const SymbolPoint& p, const SymbolPoint& a, const SymbolPoint& b) {
  return (p.x - a.x) * (b.y - a.y) - (p.y - a.y) * (b.x - a.x);
}

// A point on an edge counts with the non-negative side.
bool inside_quad(const SymbolPoint& p, const std::vector<SymbolPoint>& q) {
  // Accepting either sign throughout makes the test independent of the winding order, for a convex
  // outline. With corners (0,0), (10,0), (10,10), (0,10) the point (5,5) gives -50 four times and
  // is inside, while (5,0) gives 0 and then -50, so this point on the edge is outside.
  bool all_negative = true;
  bool all_non_negative = true;
  for (size_t i = 0; i < 4; ++i) {
    const float c = cross(p, q[i], q[(i + 1) % 4]);
    if (c < 0.0f) {
      all_non_negative = false;
    } else {
      all_negative = false;
    }
  }
  return all_negative || all_non_negative;
}

bool any_inside(const std::vector<SymbolPoint>& points, const std::vector<SymbolPoint>& quad) {
  return std::any_of(points.begin(), points.end(), [&](const SymbolPoint& p) { return inside_quad(p, quad); });
}

// Whether the later symbol q covers the earlier symbol r.
bool overlaps(const DecodedSymbol& r, const DecodedSymbol& q) {
  const auto& rp = r.points;
  const auto& qp = q.points;
  const bool r_quad = rp.size() >= 4;
  const bool q_quad = qp.size() >= 4;
  if (r_quad && q_quad) {
    // Compares the x span from corner 0 to corner 1 and the y span from corner 0 to corner 3. The
    // comparisons are inclusive, so spans 0 to 10 and 10 to 20 already overlap.
    return rp[0].x <= qp[1].x && qp[0].x <= rp[1].x && rp[0].y <= qp[3].y && qp[0].y <= rp[3].y;
  }
  if (r_quad) return !qp.empty() && any_inside(qp, rp);
  if (q_quad) return any_inside(rp, qp);
  // With no outline on either side, position is not compared: the same text in the same format
  // counts as a repeat.
  return r.text == q.text && r.format == q.format;
}

// Code 128 points lie on one scan line; its bars are measured in the grey image.
std::pair<float, float> linear_extent(std::span<const std::uint8_t> grey, std::uint32_t w, std::uint32_t h, float min_x,
                                      float max_x, float min_y, float max_y) {
  const float mid = (min_y + max_y) * 0.5f;
  const auto xs = static_cast<std::int64_t>(std::clamp(std::floor(min_x), 0.0f, static_cast<float>(w)));
  const auto xe = static_cast<std::int64_t>(std::clamp(std::ceil(max_x), 0.0f, static_cast<float>(w)));
  // Without a measurable span or image the result is a fixed band of 12 pixels either side of the
  // middle. barcode_result_to_rect passes a zero size on purpose to get this band.
  if (xe <= xs || w == 0 || h == 0) return {mid - 12.0f, mid + 12.0f};
  const auto r0 = static_cast<std::int64_t>(std::clamp(std::round(mid), 0.0f, static_cast<float>(h - 1)));
  // A row belongs to the bars when at least an eighth of its pixels within the span are darker
  // than 160: for a span of 200 pixels, 25 dark ones are enough.
  auto barred = [&](std::int64_t row) {
    std::int64_t dark = 0;
    const std::uint8_t* line = grey.data() + static_cast<size_t>(row) * w;
    for (std::int64_t x = xs; x < xe; ++x) dark += line[x] < 160;
    return 8 * dark >= xe - xs;
  };
  // Grows up and down from the middle row until a row fails the test. The middle row itself is
  // taken without a test.
  std::int64_t top = r0;
  while (top > 0 && barred(top - 1)) --top;
  std::int64_t bottom = r0;
  while (bottom + 1 < static_cast<std::int64_t>(h) && barred(bottom + 1)) ++bottom;
  // At least five rows must hang together to be believed as bars. Rows 40 to 60 give 40 and 61,
  // the end being exclusive; a shorter run falls back to 12 rows either side, cut at the image
  // border.
  if (bottom - top >= 4) return {static_cast<float>(top), static_cast<float>(bottom + 1)};
  return {static_cast<float>(std::max<std::int64_t>(r0 - 12, 0)),
          static_cast<float>(std::min<std::int64_t>(r0 + 12, h))};
}

}  // namespace

std::vector<std::uint8_t> grey_image(const AnalysisRender& render) {
  std::vector<std::uint8_t> grey;
  if (render.components < 3) return grey;
  grey.reserve(static_cast<size_t>(render.width) * render.height);
  for (std::uint32_t y = 0; y < render.height; ++y) {
    for (std::uint32_t x = 0; x < render.width; ++x) {
      const size_t at = static_cast<size_t>(y) * render.stride + static_cast<size_t>(x) * render.components;
      // A short pixel buffer ends the conversion early. find_barcode_regions notices this because
      // the result then holds fewer than width times height values.
      if (at + 2 >= render.pixels.size()) return grey;
      const float v = 0.299f * static_cast<float>(render.pixels[at]) +
                      0.587f * static_cast<float>(render.pixels[at + 1]) +
                      0.114f * static_cast<float>(render.pixels[at + 2]);
      grey.push_back(static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)));
    }
  }
  return grey;
}

namespace {

// Data Matrix symbols are only found where they cross the centre row of the searched
// image (zxing-cpp 1.4), so the search runs over bands centred every few rows. A symbol
// must cover a centre row by a few pixels: the step stays below half the smallest
// symbol that gives a region (8 points at scale 2).
constexpr std::uint32_t kBandStep = 8;
constexpr std::uint32_t kBandHalfHeight = 256;
// zxing-cpp 1.4 aborts on an assertion when its multiple-symbol mode meets a linear
// symbol found on several scan lines, so Code 128 is read one symbol at a time, each
// found symbol blanked before the next search.
constexpr int kMaxLinearSymbols = 32;

// max_symbols must fit in eight bits, since the cast would turn 256 into 0; the callers here pass
// 255 and 1.
ZXing::DecodeHints hints_for(ZXing::BarcodeFormat format, int max_symbols, bool try_rotate) {
  ZXing::DecodeHints hints;
  hints.setFormats(format)
      .setTryHarder(true)
      .setTryRotate(try_rotate)
      .setMaxNumberOfSymbols(static_cast<std::uint8_t>(max_symbols));
  return hints;
}

// dy is the first row of the searched band. Adding it brings the points back to whole-image
// pixels: y 10 in a band starting at row 744 becomes 754.
void append_results(const ZXing::Results& results, float dy, std::vector<DecodedSymbol>& out) {
  for (const auto& result : results) {
    if (!result.isValid()) continue;
    DecodedSymbol symbol{format_of(result.format()), result.text(), {}};
    const auto& pos = result.position();
    for (int i = 0; i < 4; ++i) {
      symbol.points.push_back({static_cast<float>(pos[i].x), static_cast<float>(pos[i].y) + dy});
    }
    out.push_back(std::move(symbol));
  }
}

void blank_symbol(std::vector<std::uint8_t>& grey, std::uint32_t w, std::uint32_t h, const DecodedSymbol& symbol) {
  // Needs at least one point; append_results gives each symbol four.
  float min_x = symbol.points[0].x, max_x = min_x, min_y = symbol.points[0].y, max_y = min_y;
  for (const auto& p : symbol.points) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  const auto [y0, y1] = linear_extent(grey, w, h, min_x, max_x, min_y, max_y);
  const auto clamp_to = [](float v, std::uint32_t hi) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(hi)));
  };
  // max_x is the last pixel of the symbol and xe is exclusive, so adding 3 leaves the same two
  // pixels of margin as on the left. y1 is exclusive already and needs 2.
  const std::uint32_t xs = clamp_to(min_x - 2.0f, w), xe = clamp_to(max_x + 3.0f, w);
  const std::uint32_t ys = clamp_to(y0 - 2.0f, h), ye = clamp_to(y1 + 2.0f, h);
  for (std::uint32_t y = ys; y < ye; ++y) {
    std::fill(grey.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * w + xs),
              grey.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * w + xe), std::uint8_t{255});
  }
}

}  // namespace

std::vector<DecodedSymbol> decode_symbols(std::span<const std::uint8_t> grey, std::uint32_t width,
                                          std::uint32_t height) {
  std::vector<DecodedSymbol> out;
  // The decoder reads through a bare pointer with the given width and height, so a buffer of any
  // other size is turned away first.
  if (width == 0 || height == 0 || grey.size() != static_cast<size_t>(width) * height) return out;
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  try {
    const ZXing::ImageView image(grey.data(), w, h, ZXing::ImageFormat::Lum);
    // The order of the three searches matters later: filter_overlapping_barcodes keeps the later
    // of two overlapping symbols, so Code 128 wins over Data Matrix, and Data Matrix over QR.
    append_results(ZXing::ReadBarcodes(image, hints_for(ZXing::BarcodeFormat::QRCode, 255, true)), 0.0f, out);

    const auto matrix_hints = hints_for(ZXing::BarcodeFormat::DataMatrix, 255, false);
    // Every row through a Data Matrix crosses its solid finder edge: a band whose centre
    // row has no dark pixel cannot find one.
    std::vector<bool> row_has_dark(height, false);
    for (std::uint32_t y = 0; y < height; ++y) {
      const auto row = grey.subspan(static_cast<size_t>(y) * width, width);
      row_has_dark[y] = std::any_of(row.begin(), row.end(), [](std::uint8_t v) { return v < 128; });
    }
    for (std::uint32_t centre = kBandStep; centre < height; centre += kBandStep) {
      if (!row_has_dark[centre]) continue;
      // The band shrinks at the top and bottom so that the wanted row stays its middle row. With a
      // height of 1000, centre 8 searches rows 0 to 16, centre 500 rows 244 to 756 and centre 992
      // rows 984 to 1000. Bands overlap, so one symbol may be reported several times; the overlap
      // filter removes such repeats.
      const std::uint32_t half = std::min({kBandHalfHeight, centre, height - centre});
      const int top = static_cast<int>(centre - half);
      append_results(ZXing::ReadBarcodes(image.cropped(0, top, w, static_cast<int>(2 * half)), matrix_hints),
                     static_cast<float>(top), out);
    }

    // Blanking works on a copy, because the caller still measures bar heights in the untouched
    // grey image.
    std::vector<std::uint8_t> rest(grey.begin(), grey.end());
    const auto linear_hints = hints_for(ZXing::BarcodeFormat::Code128, 1, true);
    for (int i = 0; i < kMaxLinearSymbols; ++i) {
      std::vector<DecodedSymbol> found;
      append_results(ZXing::ReadBarcodes(ZXing::ImageView(rest.data(), w, h, ZXing::ImageFormat::Lum), linear_hints),
                     0.0f, found);
      if (found.empty()) break;
      // Without blanking, the next round would find the same symbol again until the limit is
      // reached.
      blank_symbol(rest, width, height, found.front());
      out.push_back(std::move(found.front()));
    }
  } catch (const std::exception& e) {
    // The page simply shows no symbols; the parse goes on.
    log::warn("[parse] barcode search failed: {}", e.what());
    // Symbols found before the exception are dropped too, so a failed search gives an empty list
    // and not a partial one.
    out.clear();
  }
  return out;
}

std::vector<DecodedSymbol> filter_overlapping_barcodes(const std::vector<DecodedSymbol>& symbols) {
  std::vector<DecodedSymbol> kept;
  for (size_t i = 0; i < symbols.size(); ++i) {
    bool covered = false;
    // Later symbols count even when they are dropped themselves: if A overlaps B and B overlaps C,
    // only C stays, although A and C may lie apart.
    for (size_t j = i + 1; j < symbols.size() && !covered; ++j) covered = overlaps(symbols[i], symbols[j]);
    if (!covered) kept.push_back(symbols[i]);
  }
  return kept;
}

std::optional<Rect> barcode_result_to_rect(const DecodedSymbol& symbol, std::span<const std::uint8_t> grey,
                                           std::uint32_t width, std::uint32_t height, float scale) {
  const auto kind = kind_of(symbol.format);
  if (!kind || symbol.points.empty()) return std::nullopt;
  float min_x = symbol.points[0].x, max_x = min_x, min_y = symbol.points[0].y, max_y = min_y;
  for (const auto& p : symbol.points) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  float y0 = min_y, y1 = max_y, min_height = 8.0f;
  // The points of a linear symbol say little about its height, so the vertical extent comes from
  // the bars in the image, or from the fixed band when the grey image does not match the size.
  if (symbol.format == SymbolFormat::Code128) {
    min_height = 24.0f;
    const bool measurable = grey.size() == static_cast<size_t>(width) * height;
    std::tie(y0, y1) = measurable ? linear_extent(grey, width, height, min_x, max_x, min_y, max_y)
                                  : linear_extent({}, 0, 0, min_x, max_x, min_y, max_y);
  }
  // The minimum sizes feed the margin and do not widen the box itself. A symbol from x 50 to 150
  // gets a margin of 18 and spans 32 to 168; at scale 2 this becomes x 16 and width 68.
  const float size_x = std::max(max_x - min_x, 8.0f);
  const float size_y = std::max(y1 - y0, min_height);
  const float margin_x = std::max(0.18f * size_x, 4.0f);
  const float margin_y = std::max(0.18f * size_y, 4.0f);
  const float left = std::max(min_x - margin_x, 0.0f);
  const float top = std::max(y0 - margin_y, 0.0f);
  const float right = std::min(max_x + margin_x, static_cast<float>(width));
  const float bottom = std::min(y1 + margin_y, static_cast<float>(height));
  Rect rect{left / scale,
            top / scale,
            (right - left) / scale,
            (bottom - top) / scale,
            std::string(kind->type),
            std::string(kind->label)};
  // The test is in page points, after scaling and clipping: 15 pixels at scale 2 are 7.5 points
  // and too small. It also drops a box whose size became negative because the symbol lies outside
  // the image.
  if (rect.width < 8.0f || rect.height < 8.0f) return std::nullopt;
  return rect;
}

std::vector<Rect> barcode_regions_from_symbols(const std::vector<DecodedSymbol>& symbols,
                                               std::span<const std::uint8_t> grey, std::uint32_t width,
                                               std::uint32_t height, float scale) {
  std::vector<Rect> regions;
  for (const auto& symbol : filter_overlapping_barcodes(symbols)) {
    auto rect = barcode_result_to_rect(symbol, grey, width, height, scale);
    if (!rect) continue;
    // The multiple-symbol search can report one symbol twice with slightly different points.
    if (!regions.empty()) {
      // Only the region kept last is compared, so a repeat is dropped when no other region was
      // kept in between.
      const Rect& last = regions.back();
      if (last.sensitivity_type == rect->sensitivity_type && std::abs(last.x - rect->x) < 3.0f &&
          std::abs(last.y - rect->y) < 3.0f && std::abs(last.width - rect->width) < 5.0f &&
          std::abs(last.height - rect->height) < 5.0f) {
        continue;
      }
    }
    regions.push_back(std::move(*rect));
  }
  return regions;
}

std::vector<Rect> find_barcode_regions(const AnalysisRender& render, float scale) {
  const std::vector<std::uint8_t> grey = grey_image(render);
  const std::uint32_t w = render.width;
  const std::uint32_t h = render.height;
  // The negated comparison also rejects a NaN scale, which would otherwise reach the divisions.
  // The size check covers renders with fewer than three components, whose grey image is empty.
  if (w == 0 || h == 0 || !(scale > 0.0f) || grey.size() != static_cast<size_t>(w) * h) return {};
  return barcode_regions_from_symbols(decode_symbols(grey, w, h), grey, w, h, scale);
}

}  // namespace tw::parse
