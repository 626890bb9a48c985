// From the detection model's probability map to text boxes: a threshold, the borders of
// the text regions, a minimum-area rectangle per border, a mean-probability score and a
// growth of the rectangle about its centre.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tw::ocr::ppocr {

struct Point2 {
  double x = 0;
  double y = 0;
  bool operator==(const Point2&) const = default;
};

// One box in working-image pixels: top-left, top-right, bottom-right, bottom-left; every
// coordinate a whole number inside the image.
struct TextQuad {
  std::array<Point2, 4> corners;
  bool operator==(const TextQuad&) const = default;
};

inline constexpr float kMaskThreshold = 0.3f;
inline constexpr float kBoxThreshold = 0.6f;
inline constexpr size_t kCandidateLimit = 1000;

// One border of a binary image, its pixels in the order they were followed.
struct Border {
  std::vector<std::array<int32_t, 2>> points;  // x = column, y = row
  bool hole = false;
};

// Border following of Suzuki and Abe (1985) with 8-connectivity over `mask` (width ×
// height, non-zero = foreground): outer borders and hole borders alike, in the order a
// row-by-row, left-to-right scan meets them.
std::vector<Border> follow_borders(std::span<const uint8_t> mask, uint32_t width, uint32_t height);

// The minimum-area rectangle that encloses `points`, its corners in order around it.
// One point gives four equal corners, collinear points a flat rectangle.
std::array<Point2, 4> min_area_rect(std::span<const Point2> points);

// Boxes from the map (`map_h` rows of `map_w` values) in the pixels of the working image
// (`img_h` × `img_w`), in border order. Too small a map or an empty image: no boxes.
std::vector<TextQuad> extract_text_boxes(std::span<const float> map, uint32_t map_h, uint32_t map_w, uint32_t img_h,
                                         uint32_t img_w);

}  // namespace tw::ocr::ppocr
