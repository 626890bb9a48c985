// The 8-bit three-channel images of the PP-OCR pipeline and the two image operations it
// shares: the exact-size resize and quarter turns.
//
// The pipeline's numbers follow one reference implementation step for step, so every
// step here is written out in 32-bit floats in a fixed order (the build forbids fused
// multiply-add); a "faster" resize would shift boxes and recognition by a pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw::ocr::ppocr {

// Row-major, three bytes per pixel, no padding between rows. The channel order is the
// caller's business: the page image is red, green, blue; the working image blue, green,
// red.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  RgbImage() = default;
  // A black image of that size.
  RgbImage(uint32_t w, uint32_t h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3, 0) {}

  uint8_t* at(uint32_t x, uint32_t y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * 3; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * 3; }
  bool operator==(const RgbImage&) const = default;
};

// A new image of exactly `width` × `height` (each at least 1), resampled with a triangle
// filter: the filter's support widens by the reduction factor when shrinking, so
// shrinking averages and enlarging interpolates linearly. Rows are resampled first
// into 32-bit floats, then columns, rounding once at the end (halves away from zero).
// The same size gives a copy.
RgbImage resize_rgb_exact(const RgbImage& image, uint32_t width, uint32_t height);

// Lossless quarter turns, clockwise by 90, 180 or 270 degrees (any other value: copy).
RgbImage rotate_clockwise(const RgbImage& image, int degrees);

// The first and third channel swapped (red, green, blue ↔ blue, green, red).
RgbImage swap_red_blue(const RgbImage& image);

}  // namespace tw::ocr::ppocr
