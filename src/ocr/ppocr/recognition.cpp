/*
 * Turns text crops into strings with confidences. Crops are ordered by aspect ratio, packed into
 * batches, normalised into one float tensor and handed to the caller's run function, whose class
 * scores are then decoded greedily, step by step. The character list sets the class count, so its
 * length and order must match the model's output. Results go back to the position of their crop,
 * which lets callers pair them with their boxes by index.
 */
#include "ocr/ppocr/recognition.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>

#include "base/format.hpp"
#include "base/text.hpp"

namespace tw::ocr::ppocr {

// The recognition model's character list, compiled in from the installed model package.
extern const unsigned char kPaddleCharacterList[];
extern const size_t kPaddleCharacterListSize;

namespace {

// 320 / 48 in 32-bit floats: the narrowest batch is 320 pixels wide.
constexpr float kMinBatchRatio = 320.0f / 48.0f;

// The total order of floats (negative NaN < −∞ < … < +∞ < NaN) as an integer key.
int32_t total_key(float v) {
  auto b = std::bit_cast<int32_t>(v);
  // For a negative float the mask is 0x7FFFFFFF, which flips every bit but the sign so that larger
  // magnitudes sort lower; otherwise it is 0.
  return b ^ static_cast<int32_t>(static_cast<uint32_t>(b >> 31) >> 1);
}

}  // namespace

std::vector<std::string> character_list_from_text(std::string_view text) {
  std::vector<std::string> list;
  // Three spare places: the blank, the space and a last line without a newline.
  list.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 3);
  list.emplace_back("blank");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines are kept too, since dropping one would shift the class index of every later
    // character.
    list.emplace_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // The space takes the last class: "a\nb\n" gives blank, a, b, space, so 4 classes.
  list.emplace_back(" ");
  return list;
}

const std::vector<std::string>& rec_character_list() {
  static const std::vector<std::string> list = character_list_from_text(
      std::string_view(reinterpret_cast<const char*>(kPaddleCharacterList), kPaddleCharacterListSize));
  return list;
}

// Takes the best class per step, merges direct repeats and drops class 0. The steps a, a, blank, a
// give "aa", with the mean of the first and last step's scores as confidence.
RecognizedText ctc_decode(std::span<const float> rows, size_t steps, size_t classes,
                          const std::vector<std::string>& characters) {
  RecognizedText out;
  float sum = 0.0f;
  size_t emitted = 0;
  std::optional<size_t> previous;
  for (size_t t = 0; t < steps; ++t) {
    const float* row = rows.data() + t * classes;
    size_t k = 0;
    for (size_t c = 1; c < classes; ++c) {
      // On a tie the higher index wins; the integer keys keep the comparison defined for NaN as
      // well.
      if (total_key(row[c]) >= total_key(row[k])) k = c;
    }
    if (k == 0) {
      previous = k;
      continue;
    }
    if (previous == k) continue;
    if (k < characters.size()) out.text += characters[k];
    sum += row[k];
    ++emitted;
    previous = k;
  }
  out.confidence = emitted == 0 ? 0.0f : sum / static_cast<float>(emitted);
  return out;
}

std::expected<std::vector<RecognizedText>, CommandError> recognize_crops(const RecRun& run,
                                                                         const std::vector<RgbImage>& crops,
                                                                         const std::vector<std::string>& characters) {
  std::vector<RecognizedText> results(crops.size());
  if (crops.empty()) return results;

  auto ratio = [&](size_t i) {
    return static_cast<float>(crops[i].width) / static_cast<float>(std::max<uint32_t>(crops[i].height, 1));
  };
  std::vector<size_t> order(crops.size());
  std::iota(order.begin(), order.end(), 0);
  // Neighbours in this order have similar widths, so a batch needs little padding.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return total_key(ratio(a)) < total_key(ratio(b)); });

  const size_t classes = characters.size();
  for (size_t start = 0; start < order.size(); start += kRecBatch) {
    const size_t n = std::min(kRecBatch, order.size() - start);
    float r = kMinBatchRatio;
    for (size_t j = 0; j < n; ++j) r = std::max(r, ratio(order[start + j]));
    const auto wb = static_cast<uint32_t>(48.0f * r);
    const size_t plane = static_cast<size_t>(kRecHeight) * wb;
    std::vector<float> tensor(n * 3 * plane, 0.0f);
    for (size_t j = 0; j < n; ++j) {
      const RgbImage& crop = crops[order[start + j]];
      auto tw = static_cast<uint32_t>(std::ceil(48.0f * ratio(order[start + j])));
      // The batch width is truncated but this one is rounded up: ratio 7.01 gives 336 against 337,
      // and the clamp keeps the crop inside its row.
      tw = std::clamp<uint32_t>(tw, 1, wb);
      const RgbImage scaled = resize_rgb_exact(crop, tw, kRecHeight);
      float* base = tensor.data() + j * 3 * plane;
      for (uint32_t y = 0; y < kRecHeight; ++y) {
        for (uint32_t x = 0; x < tw; ++x) {
          const uint8_t* p = scaled.at(x, y);
          const size_t at = static_cast<size_t>(y) * wb + x;
          // The planes take the pixel's bytes in reverse order, scaled from 0..255 to -1..1;
          // columns right of the crop stay 0.
          base[at] = static_cast<float>(p[2]) / 127.5f - 1.0f;
          base[plane + at] = static_cast<float>(p[1]) / 127.5f - 1.0f;
          base[2 * plane + at] = static_cast<float>(p[0]) / 127.5f - 1.0f;
        }
      }
    }
    auto values = run(std::move(tensor), {static_cast<int64_t>(n), 3, kRecHeight, static_cast<int64_t>(wb)});
    if (!values) return std::unexpected(values.error());
    const size_t v = values->size();
    if (classes != 0 && n > std::numeric_limits<size_t>::max() / classes) {
      return std::unexpected(CommandError::msg("rec output dimensions overflowed usize"));
    }
    const size_t per_batch = n * classes;
    // Testing for zero first keeps an empty character list from causing a division by zero.
    if (per_batch == 0 || v % per_batch != 0) {
      return std::unexpected(CommandError::msg(
          format("rec output/dictionary mismatch: {} values for batch {} and {} classes", v, n, classes)));
    }
    // The step count follows from the output size: 8000 values for 2 crops and 100 classes make 40
    // steps.
    const size_t steps = v / per_batch;
    for (size_t j = 0; j < n; ++j) {
      std::span<const float> rows(values->data() + j * steps * classes, steps * classes);
      results[order[start + j]] = ctc_decode(rows, steps, classes, characters);
    }
  }
  return results;
}

PaddleStats summarize_recognition(const std::vector<RecognizedText>& results) {
  PaddleStats s;
  s.boxes = static_cast<uint32_t>(results.size());
  float sum = 0.0f;
  float lowest = std::numeric_limits<float>::max();
  for (const auto& r : results) {
    // Blank texts count in boxes only, so kept and dropped may add up to less.
    if (text::trim_white_space(r.text).empty()) continue;
    if (r.confidence < kMinRecConfidence) {
      ++s.dropped;
    } else {
      ++s.kept;
      sum += r.confidence;
      lowest = std::min(lowest, r.confidence);
    }
  }
  // With nothing kept, both fields keep their defaults instead of a division by zero and the
  // largest float.
  if (s.kept != 0) {
    s.mean_confidence = sum / static_cast<float>(s.kept);
    s.min_confidence = lowest;
  }
  return s;
}

}  // namespace tw::ocr::ppocr
