// Each text box cut out of the working image as an upright, axis-aligned crop by a
// perspective transform; crops much taller than wide are turned a quarter so that
// vertical text lies along the crop.
#pragma once

#include <vector>

#include "ocr/ppocr/image.hpp"
#include "ocr/ppocr/text_boxes.hpp"

namespace tw::ocr::ppocr {

// Height-to-width ratio from which a crop is turned.
inline constexpr float kUprightTurnRatio = 1.5f;

// One crop per box, in box order, channels as in `image`.
std::vector<RgbImage> crop_text_boxes(const std::vector<TextQuad>& boxes, const RgbImage& image);

// The crop's own pixels turned a quarter counter-clockwise: its right-hand column
// becomes its top row.
RgbImage rotate_counter_clockwise(const RgbImage& image);

}  // namespace tw::ocr::ppocr
