// Recognition: the character list, batching of the crops, the tensor layout, greedy CTC
// decoding, the output-size check and the page statistics.
#include "ocr/ppocr/recognition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "models/paths.hpp"

namespace tw::ocr::ppocr {
namespace {

// Entry 0 is "blank" and entry i is the letter for class i, so the list has n entries for n of at
// least 1. The letters wrap after 26: entry 26 is "z" and entry 27 is "a" again.
std::vector<std::string> letters(size_t n) {
  std::vector<std::string> list{"blank"};
  for (size_t i = 1; i < n; ++i) list.push_back(std::string(1, static_cast<char>('a' + (i - 1) % 26)));
  return list;
}

// Steps whose largest value sits at the given class, with that value.
std::vector<float> steps(const std::vector<std::pair<size_t, float>>& peaks, size_t classes) {
  // The values form one row of classes per step. The background is 0.01, so a peak must be larger
  // than that to win its row.
  std::vector<float> rows(peaks.size() * classes, 0.01f);
  for (size_t t = 0; t < peaks.size(); ++t) rows[t * classes + peaks[t].first] = peaks[t].second;
  return rows;
}

TEST(PaddleRecognition, GreedyCtcDecoding) {
  const auto list = letters(10);  // entry k is the letter 'a' + k − 1
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, float>> peaks;
    std::string text;
    float confidence;
  };
  // Classes 5, 5, 0, 5, 7, 7 read as e, e, blank, e, g, g. Equal neighbours merge and the blank
  // splits the run of e, which leaves "eeg". Each letter counts with the value of the first step
  // of its run, 0.9, 0.6 and 0.5, not with the later 0.7 or 0.95, and the blank's 0.8 is left out
  // of the mean.
  const Case cases[] = {
      {"a blank separates repeats",
       {{5, 0.9f}, {5, 0.7f}, {0, 0.8f}, {5, 0.6f}, {7, 0.5f}, {7, 0.95f}},
       "eeg",
       (0.9f + 0.6f + 0.5f) / 3.0f},
      {"all blank", {{0, 0.9f}, {0, 0.9f}}, "", 0.0f},
      {"no steps", {}, "", 0.0f},
  };
  for (const Case& c : cases) {
    const auto rows = steps(c.peaks, 10);
    const auto r = ctc_decode(rows, c.peaks.size(), 10, list);
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_FLOAT_EQ(r.confidence, c.confidence) << c.what;
  }
  // One step with classes 2 and 4 level at 0.5: entry 4 is "d", while taking the first maximum
  // would give "b".
  std::vector<float> tie(10, 0.0f);
  tie[2] = tie[4] = 0.5f;
  EXPECT_EQ(ctc_decode(tie, 1, 10, list).text, "d") << "the higher of two equal classes";
}

// A stand-in model: each crop is one solid colour whose red byte names the class it
// reads as; every call and its tensor are recorded.
struct FakeModel {
  size_t classes;
  std::vector<std::array<int64_t, 4>> shapes;
  std::vector<std::vector<float>> tensors;
  // The returned function holds a pointer to this object, so the model must outlive it and stay in
  // place while it is used.
  RecRun run() {
    return
        [this](std::vector<float> t, std::array<int64_t, 4> shape) -> std::expected<std::vector<float>, CommandError> {
          shapes.push_back(shape);
          const size_t n = static_cast<size_t>(shape[0]), plane = static_cast<size_t>(shape[2] * shape[3]);
          std::vector<float> out;
          for (size_t j = 0; j < n; ++j) {
            // Takes the first value of crop j's red plane and undoes the scaling value / 127.5 −
            // 1: a red byte of 1 arrives as about −0.992 and comes back as 1. Rounding absorbs the
            // float error. The result indexes a row, so a test's red bytes must stay below
            // classes.
            const auto red = static_cast<size_t>(std::lround((t[j * 3 * plane] + 1.0f) * 127.5f));
            // Two steps per crop, the letter and then a blank, so each crop decodes to one letter
            // with confidence 0.9. The rows are appended crop by crop, in batch order.
            const auto rows = steps({{red, 0.9f}, {size_t{0}, 0.9f}}, classes);
            out.insert(out.end(), rows.begin(), rows.end());
          }
          tensors.push_back(std::move(t));
          return out;
        };
  }
};

RgbImage solid(uint32_t w, uint32_t h, uint8_t red) {
  RgbImage img(w, h);
  // Only the red byte is set. The tensor checks further down expect red in the first plane, so a
  // mix-up of the channel order would show there.
  for (size_t i = 0; i < img.pixels.size(); i += 3) img.pixels[i + 2] = red;  // blue, green, red
  return img;
}

TEST(PaddleRecognition, CropsRunInBatchesOfSixByWidthAndComeBackInBoxOrder) {
  FakeModel model{30, {}, {}};
  // Ratios 2, 10, 1, 3, 4, 5, 6: the widest (crop 1) runs alone in the second batch.
  std::vector<RgbImage> crops{solid(96, 48, 1),  solid(480, 48, 2), solid(24, 24, 3), solid(144, 48, 4),
                              solid(192, 48, 5), solid(240, 48, 6), solid(288, 48, 7)};
  // By rising ratio the crops run in the order 2, 0, 3, 4, 5, 6 and then 1. The widest of the
  // first six needs 6 × 48 = 288 columns, which is raised to the minimum of 320; crop 1 needs 10 ×
  // 48 = 480.
  auto r = recognize_crops(model.run(), crops, letters(30));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(model.shapes.size(), 2u);
  EXPECT_EQ(model.shapes[0], (std::array<int64_t, 4>{6, 3, 48, 320}));
  EXPECT_EQ(model.shapes[1], (std::array<int64_t, 4>{1, 3, 48, 480}));
  // Red bytes 1 to 7 read as "a" to "g" in the order the crops were passed in, so this fails if
  // results come back in the sorted order.
  for (size_t i = 0; i < crops.size(); ++i) EXPECT_EQ((*r)[i].text, std::string(1, static_cast<char>('a' + i))) << i;
  EXPECT_FLOAT_EQ((*r)[0].confidence, 0.9f);

  // In the batch of 320, crop 0 (ratio 2) is second: 96 columns of its pixels, then 0.0.
  const size_t plane = 48 * 320;
  // Skips the three planes of crop 2, the narrowest, which comes first in the batch.
  const float* t = model.tensors[0].data() + 3 * plane;
  // Column 95 is the last one holding pixels and column 96 the first of the padding. Padding is
  // 0.0, which differs from a black pixel at −1.0.
  EXPECT_FLOAT_EQ(t[95], 1.0f / 127.5f - 1.0f);  // red plane first
  EXPECT_FLOAT_EQ(t[96], 0.0f);
  EXPECT_FLOAT_EQ(t[319], 0.0f);
  EXPECT_FLOAT_EQ(t[plane + 10], -1.0f);  // green
  EXPECT_FLOAT_EQ(t[2 * plane + 10], -1.0f);
}

TEST(PaddleRecognition, SingleCropWidths) {
  struct Case {
    uint32_t w, h;
    int64_t batch_width;
  };
  // 100 columns are padded to 320 and 500 are kept as they are. The 1 × 200 crop would shrink to
  // 0.24 columns at height 48 and must still run.
  for (const Case& c : {Case{100, 48, 320}, Case{500, 48, 500}, Case{1, 200, 320}}) {
    FakeModel model{5, {}, {}};
    ASSERT_TRUE(recognize_crops(model.run(), {solid(c.w, c.h, 1)}, letters(5)));
    EXPECT_EQ(model.shapes[0][3], c.batch_width) << c.w;
  }
  // Without crops the result is empty and the model is not called at all.
  FakeModel model{5, {}, {}};
  EXPECT_TRUE(recognize_crops(model.run(), {}, letters(5))->empty());
  EXPECT_TRUE(model.shapes.empty());
}

TEST(PaddleRecognition, OutputThatDoesNotFitTheCharacterListIsRefused) {
  const auto& list = rec_character_list();
  RecRun short_by_one = [](std::vector<float>,
                           std::array<int64_t, 4> shape) -> std::expected<std::vector<float>, CommandError> {
    // 6 × 40 × 6624 = 1589760 values. One step for six crops takes 6 × 6625 = 39750 values, and
    // the total is not a multiple of that.
    return std::vector<float>(static_cast<size_t>(shape[0]) * 40 * (models::kPaddleRecClasses - 1), 0.0f);
  };
  // Six crops of one size fill exactly one batch, hence the "batch 6" in the message.
  const auto r = recognize_crops(short_by_one, std::vector<RgbImage>(6, solid(10, 10, 0)), list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "rec output/dictionary mismatch: 1589760 values for batch 6 and 6625 classes");

  // An error from the model run reaches the caller with its text unchanged.
  RecRun failing = [](std::vector<float>, std::array<int64_t, 4>) -> std::expected<std::vector<float>, CommandError> {
    return std::unexpected(CommandError::msg("rec run: boom"));
  };
  const auto e = recognize_crops(failing, {solid(10, 10, 0)}, list);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "rec run: boom");
}

TEST(PaddleRecognition, CharacterListIsBlankTheInstalledListAndASpace) {
  const auto& list = rec_character_list();
  ASSERT_EQ(list.size(), models::kPaddleRecClasses);
  EXPECT_EQ(list.front(), "blank");
  EXPECT_EQ(list.back(), " ");
  std::ifstream in(TW_PPOCR_PREFIX "/keys.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string file = ss.str();
  ASSERT_FALSE(file.empty());
  ASSERT_NE(file.back(), '\n');  // the last line has no line end and still counts
  // The space is appended after the file's entries, so the file's last line is the last entry but
  // one.
  EXPECT_EQ(list[list.size() - 2], file.substr(file.rfind('\n') + 1));
  EXPECT_EQ(list[1], file.substr(0, file.find('\n')));
  // Both calls return a reference to the same object, not a fresh copy.
  EXPECT_EQ(&list, &rec_character_list());

  struct Case {
    const char* text;
    std::vector<std::string> entries;
  };
  // Line ends may be CR LF or LF. A final line end adds no empty entry, and an empty text leaves
  // just the two fixed entries.
  const Case cases[] = {
      {"a\r\nb\r\n", {"blank", "a", "b", " "}},
      {"a\nb", {"blank", "a", "b", " "}},
      {"", {"blank", " "}},
  };
  for (const Case& c : cases) EXPECT_EQ(character_list_from_text(c.text), c.entries) << c.text;
}

TEST(PaddleRecognition, PageStatistics) {
  // The blank text is neither kept nor counted as weak, despite its 0.95; "x" at 0.3 is the one
  // weak line. Mean and minimum come from the kept line alone.
  const auto s = summarize_recognition({{"Wort", 0.9f}, {" ", 0.95f}, {"x", 0.3f}});
  EXPECT_EQ(s, (PaddleStats{3, 1, 1, 0.9f, 0.9f, 0}));
  // A confidence of exactly 0.5 is still kept, while 0.49 below is not. The mean is (0.5 + 0.75) /
  // 2 = 0.625 and the minimum 0.5.
  EXPECT_EQ(summarize_recognition({{"a", 0.5f}, {"b", 0.75f}}), (PaddleStats{2, 2, 0, 0.625f, 0.5f, 0}));
  EXPECT_EQ(summarize_recognition({}), PaddleStats{});
  EXPECT_EQ(summarize_recognition({{"a", 0.49f}}), (PaddleStats{1, 0, 1, 0.0f, 0.0f, 0}));
}

}  // namespace
}  // namespace tw::ocr::ppocr
