// Reading the crops of the detected boxes with the recognition model: batches of crops
// of similar shape, greedy CTC decoding against the model's character list, and the
// statistics of one pass over a page.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ocr/ppocr/image.hpp"

namespace tw::ocr::ppocr {

struct RecognizedText {
  std::string text;
  // Mean of the per-step maximum probabilities of the emitted characters; 0 when none.
  float confidence = 0.0f;
  bool operator==(const RecognizedText&) const = default;
};

// Statistics of one pass over a page (copied by value, never written out).
struct PaddleStats {
  uint32_t boxes = 0;
  uint32_t kept = 0;     // trimmed text not empty, confidence ≥ 0.5
  uint32_t dropped = 0;  // trimmed text not empty, confidence < 0.5
  float mean_confidence = 0.0f;
  float min_confidence = 0.0f;
  // 0, or 90, 180, 270 when the text was found in a turned image.
  int16_t rotation = 0;
  bool operator==(const PaddleStats&) const = default;
};

inline constexpr float kMinRecConfidence = 0.5f;
inline constexpr uint32_t kRecHeight = 48;
inline constexpr size_t kRecBatch = 6;

// The class characters: "blank" (the CTC blank, never emitted), the model's character
// list line by line, and a single space. Built once per process from the list compiled
// into the program; read-only afterwards.
const std::vector<std::string>& rec_character_list();

// The class characters of a list text: lines end at a line feed (a carriage return before
// it is dropped); a last line without a line end still counts.
std::vector<std::string> character_list_from_text(std::string_view text);

// One run of the recognition model on a tensor [n, 3, 48, width]: the first output's
// values, or a ready "rec …" error.
using RecRun = std::function<std::expected<std::vector<float>, CommandError>(std::vector<float> tensor,
                                                                             std::array<int64_t, 4> shape)>;

// One result per crop, in crop order. Crops are 8-bit three-channel in the working
// image's order (blue, green, red); the model gets red, green, blue planes.
std::expected<std::vector<RecognizedText>, CommandError> recognize_crops(const RecRun& run,
                                                                         const std::vector<RgbImage>& crops,
                                                                         const std::vector<std::string>& characters);

// Greedy CTC decoding of one crop's steps (`steps` rows of `classes` values, taken as
// probabilities as they are).
RecognizedText ctc_decode(std::span<const float> rows, size_t steps, size_t classes,
                          const std::vector<std::string>& characters);

PaddleStats summarize_recognition(const std::vector<RecognizedText>& results);

}  // namespace tw::ocr::ppocr
