// The image-only export: the redacted document re-rendered page by page into a fresh
// PDF whose pages each carry one greyscale picture and nothing else.
//
// Whatever the redaction left visible survives only as pixels: the result has no text
// layer, fonts, vector drawing, annotations, forms, outlines or any object of the
// source.
#pragma once

#include <expected>

#include "base/error.hpp"
#include "pdfengine/document.hpp"

namespace tw {

// 150 dpi, device grey: about 1240 x 1754 one-byte pixels for an A4 page.
inline constexpr float kRasterScale = 150.0f / 72.0f;

// Reads `source` only; answers a new document owned by the caller.
std::expected<pdf::PdfDocument, CommandError> rasterize_output_pages(const pdf::PdfDocument& source);

}  // namespace tw
