/*
 * Resizes, turns and reorders the channels of RGB images, returning new images and leaving the
 * input untouched. Resizing computes the filter weights for the rows and columns beforehand, then
 * applies them in two passes through a float buffer. Turning and channel swapping only move
 * existing samples, so they lose nothing.
 */
#include "ocr/ppocr/image.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tw::ocr::ppocr {

namespace {

float triangle(float x) {
  float a = std::fabs(x);
  return a < 1.0f ? 1.0f - a : 0.0f;
}

// The source range and normalised weights of one output row or column.
struct Taps {
  uint32_t first = 0;
  std::vector<float> weights;
};

// When shrinking, the filter widens with the ratio so that skipped source pixels still count; when
// enlarging it keeps a reach of 1. From 4 to 2 pixels, output 0 takes inputs 0 to 2 with raw
// weights 0.75, 0.75 and 0.25. `in_size` must not be 0.
std::vector<Taps> taps_for(uint32_t in_size, uint32_t out_size) {
  const float ratio = static_cast<float>(in_size) / static_cast<float>(out_size);
  const float sratio = ratio < 1.0f ? 1.0f : ratio;
  const float support = 1.0f * sratio;
  std::vector<Taps> all(out_size);
  for (uint32_t o = 0; o < out_size; ++o) {
    float centre = (static_cast<float>(o) + 0.5f) * ratio;
    int64_t left = static_cast<int64_t>(std::floor(centre - support));
    left = std::clamp<int64_t>(left, 0, static_cast<int64_t>(in_size) - 1);
    int64_t right = static_cast<int64_t>(std::ceil(centre + support));
    // At least one tap remains, even at the border.
    right = std::clamp<int64_t>(right, left + 1, static_cast<int64_t>(in_size));
    centre = centre - 0.5f;
    Taps& t = all[o];
    t.first = static_cast<uint32_t>(left);
    float sum = 0.0f;
    for (int64_t i = left; i < right; ++i) {
      float w = triangle((static_cast<float>(i) - centre) / sratio);
      t.weights.push_back(w);
      sum += w;
    }
    // Dividing by the sum keeps brightness unchanged where the border cuts the filter off: 0.75,
    // 0.75, 0.25 become about 0.43, 0.43, 0.14.
    for (float& w : t.weights) w /= sum;
  }
  return all;
}

}  // namespace

RgbImage resize_rgb_exact(const RgbImage& image, uint32_t width, uint32_t height) {
  if (width == image.width && height == image.height) return image;
  RgbImage out(width, height);
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;

  // Rows first into image.width × height floats, then columns, rounding once. Each
  // output value sums its taps in tap order; the loops run along rows for the cache.
  const size_t in_row = static_cast<size_t>(image.width) * 3;
  const auto vt = taps_for(image.height, height);
  std::vector<float> mid(in_row * height, 0.0f);
  for (uint32_t oy = 0; oy < height; ++oy) {
    const Taps& t = vt[oy];
    float* m = mid.data() + oy * in_row;
    for (size_t i = 0; i < t.weights.size(); ++i) {
      const uint8_t* src = image.pixels.data() + (t.first + i) * in_row;
      const float w = t.weights[i];
      for (size_t k = 0; k < in_row; ++k) m[k] += static_cast<float>(src[k]) * w;
    }
  }
  const auto ht = taps_for(image.width, width);
  for (uint32_t y = 0; y < height; ++y) {
    const float* m = mid.data() + y * in_row;
    for (uint32_t ox = 0; ox < width; ++ox) {
      const Taps& t = ht[ox];
      std::array<float, 3> acc{0.0f, 0.0f, 0.0f};
      for (size_t i = 0; i < t.weights.size(); ++i) {
        const float* p = m + (t.first + i) * 3;
        for (int c = 0; c < 3; ++c) acc[c] += p[c] * t.weights[i];
      }
      uint8_t* o = out.at(ox, y);
      // Float sums can drift just past 255, and a conversion to uint8_t is defined only within
      // range.
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::round(std::clamp(acc[c], 0.0f, 255.0f)));
    }
  }
  return out;
}

RgbImage rotate_clockwise(const RgbImage& image, int degrees) {
  const uint32_t w = image.width, h = image.height;
  // Angles are not reduced modulo 360: 0, 360 and −90 all return an unchanged copy.
  if (degrees != 90 && degrees != 180 && degrees != 270) return image;
  RgbImage out = degrees == 180 ? RgbImage(w, h) : RgbImage(h, w);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t nx = 0, ny = 0;
      if (degrees == 90) {
        // The top row becomes the right-hand column: in a 3 × 2 image, pixel (0, 0) moves to (1,
        // 0) of the 2 × 3 result.
        nx = h - 1 - y;
        ny = x;
      } else if (degrees == 180) {
        nx = w - 1 - x;
        ny = h - 1 - y;
      } else {
        nx = y;
        ny = w - 1 - x;
      }
      std::copy_n(image.at(x, y), 3, out.at(nx, ny));
    }
  }
  return out;
}

RgbImage swap_red_blue(const RgbImage& image) {
  RgbImage out = image;
  // The bound `i + 2` stops before an incomplete last pixel and stays correct for an empty buffer,
  // where size − 2 would wrap around.
  for (size_t i = 0; i + 2 < out.pixels.size(); i += 3) std::swap(out.pixels[i], out.pixels[i + 2]);
  return out;
}

}  // namespace tw::ocr::ppocr
