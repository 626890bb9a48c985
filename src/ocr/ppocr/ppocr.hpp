// The PP-OCR page pipeline: one rendered page image in, its text boxes out.
//
// A detection model marks text pixels, the boxes are cut out upright and a recognition
// model reads each one. Both models run on ONNX Runtime from the verified model store
// ("paddle/det.onnx", "paddle/rec.onnx"); the sessions are pooled per process and
// rebuilt after a model installation. Callable from several OCR worker threads at once.
//
//   auto page = paddle_ocr_page(image, page_number, 72.0f / dpi);
//   // page->items: one TextItem per recognised box, in PDF points, sorted top to bottom
//   // page->lines: the same boxes in page-image pixels with their confidence
//   // page->stats: boxes, kept, dropped, confidences (the cascade's quality gate)
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ocr/ppocr/image.hpp"
#include "ocr/ppocr/recognition.hpp"
#include "ocr/ppocr/text_boxes.hpp"
#include "parse/parse_result.hpp"

namespace tw::ocr::ppocr {

// One kept box in the page image's pixels (origin top left, y downwards): the axis-aligned
// bounds of its four corners, the corners themselves, its text and confidence.
struct PaddleLine {
  std::string text;
  float confidence = 0.0f;
  double x = 0, y = 0, width = 0, height = 0;
  std::array<Point2, 4> corners;
};

struct PaddlePage {
  // Text, box in PDF points (pixels × point size), page number; character offsets 0.
  std::vector<TextItem> items;
  // The same boxes in page-image pixels, in the order of `items`.
  std::vector<PaddleLine> lines;
  PaddleStats stats;
};

// Reads one page image (8-bit RGB, row-major). `point_size` is 72 / the rendering dpi:
// it turns pixels into points and caps the working resolution at 144 dpi. Errors are
// free-text: a missing or wrong-sized model ("Paddle det.onnx fehlt — …"), the manifest
// check's message, "no ort lib", "ort init: …", the session builder's message,
// "det …" and "rec …" failures of the runs.
std::expected<PaddlePage, CommandError> paddle_ocr_page(const RgbImage& image, uint32_t page_number, float point_size);

// Both model files resolve at their exact sizes and the runtime library is verified.
bool paddle_models_available();

// The pipeline's working image: blue, green, red; downscaled to at most 4000 pixels and
// 144 dpi; strips padded with black rows above and below. `rx`, `ry` and `top` map its
// pixels back to the page image of `page_width` × `page_height`.
struct WorkingImage {
  RgbImage image;
  double rx = 1, ry = 1;
  uint32_t top = 0;
  uint32_t page_width = 0, page_height = 0;
};
WorkingImage prepare_working_image(const RgbImage& page, float point_size);

// The detection input's width and height (multiples of 32, at least 32) for a working
// image of `w2` × `h2`.
std::array<uint32_t, 2> detection_input_size(uint32_t w2, uint32_t h2);

// The detection tensor [1, 3, H, W] of an image already resized to W × H (planes in the
// image's own channel order, each normalised with its mean and deviation).
std::vector<float> detection_tensor(const RgbImage& resized);

// Kept boxes as items and lines: confidence ≥ 0.5, trimmed text not empty, corners mapped
// back to the page image, sorted by y, then x.
void assemble_items(const std::vector<TextQuad>& boxes, const std::vector<RecognizedText>& texts,
                    const WorkingImage& work, uint32_t page_number, float point_size, PaddlePage& page);


// Items read on a page image turned clockwise by `rotation` (90, 180, 270), mapped onto
// the unturned image of `width` × `height` pixels and sorted by y, then x.
std::vector<TextItem> map_items_from_rotation(std::vector<TextItem> items, int rotation, uint32_t width,
                                              uint32_t height, float point_size);

}  // namespace tw::ocr::ppocr
