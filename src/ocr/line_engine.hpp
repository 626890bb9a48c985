// The line-level OCR engine (Tesseract 5) and everything done around it for one page:
// creating it from verified model files, cleaning the page image, deciding its
// orientation, reading it with a flip test, straightening small skews, and turning the
// engine's character boxes into words in PDF points.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ocr/image.hpp"
#include "ocr/text_quality.hpp"
#include "parse/ocr_handoff.hpp"

namespace tw::ocr {

// The line engine's value of the OCR engine setting and its name in messages and logs.
inline constexpr std::string_view kLineEngineName = "tesseract";

// The two model files under the models folder. The recognition file is Tesseract's
// German LSTM model, which reads the lines; the detection file is Tesseract's
// orientation-and-script model. Tesseract finds words and lines without a model, so the
// detection file is proven and checked as a model file but not consulted while reading.
std::string line_engine_detection_model();    // "ocr/text-detection.traineddata"
std::string line_engine_recognition_model();  // "ocr/text-recognition.traineddata"

// Both model files resolve (no content is read).
bool ocr_models_available();

// The verified model bytes of one model generation. Tesseract's engine object is not
// thread-safe, so every thread that reads builds its own engine instance from these
// bytes (once per thread and generation) instead of sharing one.
struct LineEngine {
  uint64_t id = 0;  // unique per creation; keys the per-thread instances
  uint64_t generation = 0;
  std::string recognition_bytes;
};

// The engine of the current model generation, created once per generation behind one
// mutex; a failed creation is not kept.
std::expected<std::shared_ptr<const LineEngine>, CommandError> init_ocr_engine();

// The engine's text lines of `image` in reading order; `dpi` tells the engine the
// resolution of the image.
std::expected<std::vector<TextLine>, CommandError> read_text_lines(const LineEngine& engine, const Image& image,
                                                                   float dpi);

struct OrientedLines {
  std::vector<TextLine> lines;
  int32_t rotation = 0;  // 0, 90, 180 or 270
  bool dir_tie = false;
};
// Reads at `base` (0 or 90) and, when that reading is weak, also turned by a further
// 180°; the reading with the better dictionary ratio wins.
std::expected<OrientedLines, CommandError> ocr_with_orientation(const LineEngine& engine, const Image& image,
                                                                int32_t base, float dpi);

// One page through the line engine: denoise, orientation, deskew, words in points.
// `measured_noise` is the noise ratio of this very image when the caller has measured it
// already (it is measured otherwise).
std::expected<OcrPageResult, CommandError> line_engine_pass(const LineEngine& engine, const Image& image,
                                                            uint32_t page_number, float dpi,
                                                            std::optional<float> measured_noise = std::nullopt);

// Words of the lines: runs between spaces, box = union of their characters' boxes.
struct PixelWord {
  std::string text;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
std::vector<PixelWord> words_of_lines(const std::vector<TextLine>& lines);

}  // namespace tw::ocr
