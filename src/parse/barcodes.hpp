// QR codes, Data Matrix and Code 128 symbols on a page render become regions of the
// page. Only position and symbology leave this module; the decoded content serves the
// de-duplication of repeated reports and is then dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "parse/parse_result.hpp"
#include "parse/visuals.hpp"

namespace tw::parse {

enum class SymbolFormat { QrCode, DataMatrix, Code128, Other };

struct SymbolPoint {
  float x = 0;
  float y = 0;
};

// A symbol as the decoder reports it, in pixels of the grey image. Two-dimensional
// symbols carry at least four points whose first four outline the symbol (top-left,
// top-right, bottom-right, bottom-left); linear ones lie along their scan lines.
struct DecodedSymbol {
  SymbolFormat format = SymbolFormat::Other;
  std::string text;
  std::vector<SymbolPoint> points;
};

// Luminance of every pixel, row by row (round(0.299 R + 0.587 G + 0.114 B)). Stops
// short when the render holds fewer bytes than its size promises.
std::vector<std::uint8_t> grey_image(const AnalysisRender& render);

// Runs the decoder over a grey image: QR Code, Data Matrix and Code 128 only, in its
// exhaustive mode, every symbol of the image. Nothing found or an unreadable image
// gives an empty list.
std::vector<DecodedSymbol> decode_symbols(std::span<const std::uint8_t> grey, std::uint32_t width,
                                          std::uint32_t height);

// The barcode regions of one page render at scale `scale` (pixels per point), in page
// points, after the overlap filter and consecutive de-duplication.
std::vector<Rect> find_barcode_regions(const AnalysisRender& render, float scale);

// Steps after the decoder: overlap filter, page boxes, and dropping a region that repeats
// the previous one within 3 points of position and 5 points of size.
std::vector<Rect> barcode_regions_from_symbols(const std::vector<DecodedSymbol>& symbols,
                                               std::span<const std::uint8_t> grey, std::uint32_t width,
                                               std::uint32_t height, float scale);

// Of two overlapping symbols the later one stays; order is kept.
std::vector<DecodedSymbol> filter_overlapping_barcodes(const std::vector<DecodedSymbol>& symbols);

// The page box of one symbol with its margin, clipped to the image; none for other
// formats, symbols without points, or boxes smaller than 8 points.
std::optional<Rect> barcode_result_to_rect(const DecodedSymbol& symbol, std::span<const std::uint8_t> grey,
                                           std::uint32_t width, std::uint32_t height, float scale);

}  // namespace tw::parse
