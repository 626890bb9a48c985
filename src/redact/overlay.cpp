/*
 * Maps a box from page points to whole pixels of a render, copies those pixels into a raster of
 * its own and averages them in place, by blocks or by a sliding window. cut_overlay takes its
 * rectangle from overlay_pixel_rect, which clips it to the render. The two effects work on any
 * packed RGB raster and choose their strength from its longer side.
 */
#include "redact/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw {

int32_t saturating_i32(float v) {
  // NaN needs its own exit: it fails both range comparisons below and would reach the cast, which
  // is undefined for it.
  if (std::isnan(v)) return 0;
  // 2147483520 is the largest float below 2^31; anything above it would not fit.
  if (v > 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

std::optional<PixelRect> overlay_pixel_rect(const PageBox& box, int32_t render_width, int32_t render_height) {
  const float s = kOverlayScale;
  // std::round rounds halves away from zero, as the geometry expects.
  int64_t px0 = saturating_i32(std::max(std::round(box.x0 * s), 0.0f));
  int64_t py0 = saturating_i32(std::max(std::round(box.y0 * s), 0.0f));
  // Origin and size are rounded separately: x from 72 to 108 points gives px0 = 150 and w = 75, so
  // the picture ends before pixel 225.
  int64_t w = saturating_i32(std::round(std::max(box.x1 - box.x0, 0.0f) * s));
  int64_t h = saturating_i32(std::round(std::max(box.y1 - box.y0, 0.0f) * s));
  // Added in 64 bits because two saturated values would overflow int32_t; the far edge is
  // exclusive.
  int64_t px1 = std::min<int64_t>(px0 + w, render_width);
  int64_t py1 = std::min<int64_t>(py0 + h, render_height);
  if (py0 >= render_height || px0 >= render_width || px1 - px0 <= 0 || py1 - py0 <= 0) return std::nullopt;
  return PixelRect{static_cast<int32_t>(px0), static_cast<int32_t>(py0), static_cast<int32_t>(px1),
                   static_cast<int32_t>(py1)};
}

std::optional<RgbRaster> cut_overlay(const RgbRaster& render, const PageBox& box) {
  auto pr = overlay_pixel_rect(box, render.width, render.height);
  if (!pr) return std::nullopt;
  RgbRaster out;
  out.width = pr->x1 - pr->x0;
  out.height = pr->y1 - pr->y0;
  out.samples.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3, 0);
  const size_t src_size = render.samples.size();
  for (int32_t r = 0; r < out.height; ++r) {
    for (int32_t c = 0; c < out.width; ++c) {
      size_t src = 3 * (static_cast<size_t>(pr->y0 + r) * static_cast<size_t>(render.width) +
                        static_cast<size_t>(pr->x0 + c));
      size_t dst = 3 * (static_cast<size_t>(r) * static_cast<size_t>(out.width) + static_cast<size_t>(c));
      for (size_t k = 0; k < 3; ++k) {
        // The rectangle is clipped to the render's width, so a row cannot run into the next; this
        // check covers a sample buffer shorter than its dimensions say, whose absent pixels stay
        // black.
        if (src + k < src_size) out.samples[dst + k] = render.samples[src + k];
      }
    }
  }
  return out;
}

int32_t pixelate_block_size(int32_t width, int32_t height) {
  int32_t b = std::max(width, height) / 10;
  // Sides up to 69 pixels get blocks of 6, 200 gives 20, and from 320 on the size stays at 32.
  if (b < 7) b = 6;
  if (b >= 32) b = 32;
  return b;
}

void pixelate_overlay(RgbRaster& o) {
  if (o.width <= 0 || o.height <= 0) return;
  const int32_t b = pixelate_block_size(o.width, o.height);
  const size_t stride = static_cast<size_t>(o.width) * 3;
  for (int32_t by = 0; by < o.height; by += b) {
    const int32_t ey = std::min(by + b, o.height);
    for (int32_t bx = 0; bx < o.width; bx += b) {
      const int32_t ex = std::min(bx + b, o.width);
      uint64_t sum[3] = {0, 0, 0};
      for (int32_t y = by; y < ey; ++y)
        for (int32_t x = bx; x < ex; ++x)
          for (size_t k = 0; k < 3; ++k) sum[k] += o.samples[static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x) + k];
      // Blocks at the right and bottom edges may be cut short, so the mean divides by the pixels
      // really summed, not by b * b.
      const uint64_t n = static_cast<uint64_t>(ey - by) * static_cast<uint64_t>(ex - bx);
      uint8_t mean[3];
      for (size_t k = 0; k < 3; ++k) mean[k] = static_cast<uint8_t>(sum[k] / n);
      for (int32_t y = by; y < ey; ++y)
        for (int32_t x = bx; x < ex; ++x)
          for (size_t k = 0; k < 3; ++k) o.samples[static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x) + k] = mean[k];
    }
  }
}

int32_t blur_radius(int32_t width, int32_t height) {
  int32_t r = std::max(width, height) / 12;
  if (r < 3) r = 2;
  if (r >= 16) r = 16;
  return r;
}

void blur_overlay(RgbRaster& o) {
  if (o.width < 3 || o.height < 3) return;
  const int32_t r = blur_radius(o.width, o.height);
  const uint32_t taps = static_cast<uint32_t>(2 * r + 1);
  const size_t stride = static_cast<size_t>(o.width) * 3;
  auto at = [&](const std::vector<uint8_t>& buf, int32_t x, int32_t y, size_t k) {
    return buf[static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x) + k];
  };
  std::vector<uint8_t> copy = o.samples;
  for (int32_t y = 0; y < o.height; ++y)
    for (int32_t x = 0; x < o.width; ++x)
      for (size_t k = 0; k < 3; ++k) {
        uint32_t sum = 0;
        // Past an edge the edge pixel is counted again, so the window holds 2r + 1 samples
        // everywhere and one divisor fits.
        for (int32_t d = -r; d <= r; ++d) sum += at(copy, std::clamp(x + d, 0, o.width - 1), y, k);
        o.samples[static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x) + k] = static_cast<uint8_t>(sum / taps);
      }
  // The column pass reads a fresh copy of the row pass's result, so that together they average a
  // square window and no sum picks up a value already written in its own pass.
  copy = o.samples;
  for (int32_t y = 0; y < o.height; ++y)
    for (int32_t x = 0; x < o.width; ++x)
      for (size_t k = 0; k < 3; ++k) {
        uint32_t sum = 0;
        for (int32_t d = -r; d <= r; ++d) sum += at(copy, x, std::clamp(y + d, 0, o.height - 1), k);
        o.samples[static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x) + k] = static_cast<uint8_t>(sum / taps);
      }
}

}  // namespace tw
