/*
 * Copies pixels sample by sample between engine pixmaps, addressed by their own stride and
 * component count, and packed RGB rasters, skipping offsets that fall outside a buffer.
 */
#include "redact/raster_io.hpp"

#include <algorithm>

namespace tw {

RgbRaster rgb_raster_of(const pdf::Pixmap& pixmap) {
  RgbRaster r;
  r.width = std::max(pixmap.width(), 0);
  r.height = std::max(pixmap.height(), 0);
  const auto n = static_cast<size_t>(std::max(pixmap.components(), 1));
  const auto stride = static_cast<size_t>(std::max(pixmap.stride(), 0));
  const auto src = pixmap.samples();
  r.samples.assign(static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 3, 0);
  for (size_t y = 0; y < static_cast<size_t>(r.height); ++y)
    for (size_t x = 0; x < static_cast<size_t>(r.width); ++x) {
      const size_t at = y * stride + x * n;
      const size_t dst = (y * static_cast<size_t>(r.width) + x) * 3;
      for (size_t k = 0; k < 3; ++k) {
        // With fewer than three components the first one is read for all three channels, which
        // turns a grey value into equal red, green and blue; a fourth component is left out.
        const size_t from = at + (n >= 3 ? k : 0);
        if (from < src.size()) r.samples[dst + k] = src[from];
      }
    }
  return r;
}

void fill_pixmap(pdf::Pixmap& pixmap, const RgbRaster& raster) {
  const auto n = static_cast<size_t>(std::max(pixmap.components(), 1));
  const auto stride = static_cast<size_t>(std::max(pixmap.stride(), 0));
  auto dst = pixmap.samples();
  // Only the area both share is written, and at most three components per pixel; the rest of the
  // pixmap, a fourth component included, keeps its bytes.
  const size_t w = static_cast<size_t>(std::min(pixmap.width(), raster.width));
  const size_t h = static_cast<size_t>(std::min(pixmap.height(), raster.height));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (size_t k = 0; k < std::min<size_t>(n, 3); ++k) {
        const size_t to = y * stride + x * n + k;
        const size_t from = (y * static_cast<size_t>(raster.width) + x) * 3 + k;
        if (to < dst.size() && from < raster.samples.size()) dst[to] = raster.samples[from];
      }
}

}  // namespace tw
