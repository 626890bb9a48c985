// Raster images of the OCR path and the measures taken of them before reading: noise,
// blank pages, line orientation and skew, and the rotations that follow from them.
//
// All functions are pure; orientation and skew are judged on copies scaled to 400 pixels
// on the longer side, never on the full page image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tw::ocr {

// 8-bit samples, rows without padding; `channels` is 1 (grey) or 3 (R, G, B).
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;
  std::vector<uint8_t> data;

  static Image filled(uint32_t width, uint32_t height, uint32_t channels, uint8_t value);
  uint8_t* at(uint32_t x, uint32_t y) { return data.data() + (static_cast<size_t>(y) * width + x) * channels; }
  const uint8_t* at(uint32_t x, uint32_t y) const {
    return data.data() + (static_cast<size_t>(y) * width + x) * channels;
  }
};

// Luminance, 0.299 R + 0.587 G + 0.114 B, rounded.
Image to_grey(const Image& img);
Image to_rgb(const Image& img);
// Exact-size resize with a separable triangle filter (vertical pass first).
Image resize_triangle(const Image& img, uint32_t width, uint32_t height);

// Share of inner pixels more than 150 grey levels from the mean of their 8 neighbours,
// over all pixels; 0 for images narrower or lower than 3 pixels.
float noise_outlier_ratio(const Image& img);
// Per-channel median of each inner pixel's 3×3 neighbourhood; the border is copied. The
// result is RGB.
Image median3x3(const Image& img);
// The same on a grey image, staying grey (the line engine reads grey).
Image median3x3_grey(const Image& grey);
// (var_h, var_v): population variances of the row and column sums of the inverted grey
// image, scaled to 400 pixels on the longer side.
std::pair<double, double> projection_variances(const Image& img);
// Population variance of the row sums of the inverted grey image, at full size.
double row_projection_score(const Image& img);
// Skew in degrees from −16 to 16 (whole degrees, then quarter degrees around the best);
// magnitudes below 0.5 give 0.
float estimate_skew(const Image& img);
// Turned by `degrees` about the
// centre onto a white canvas that holds the whole turned image; an unchanged copy below
// 0.001°.
Image rotate_by_degrees(const Image& img, float degrees);
// The same turn of a grey image, staying grey: the turned grey equals the grey of the
// turned RGB image up to rounding, at a third of the work.
Image rotate_grey_by_degrees(const Image& grey, float degrees);
// Lossless clockwise quarter turns for 90, 180 and 270 (modulo 360); a copy otherwise.
Image rotate_quarter_turns(const Image& img, int32_t degrees);

// Where a point of an image turned by `degrees` (size `rotated_w` × `rotated_h`) lies on
// the source image (`src_w` × `src_h`): the mapping rotate_by_degrees samples with.
std::pair<float, float> unrotate_point(float x, float y, float degrees, float rotated_w, float rotated_h, float src_w,
                                       float src_h);

}  // namespace tw::ocr
