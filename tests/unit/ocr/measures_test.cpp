// The text and image measures the OCR cascade judges readings by, and the PP-OCR side of
// the cascade (quality reasons, trust flag, rotation retry) through a stand-in pipeline.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "fixtures/ocr/scan_pdf.hpp"

#include "ocr/cascade.hpp"
#include "ocr/image.hpp"
#include "ocr/line_engine.hpp"
#include "ocr/text_quality.hpp"
#include "support/model_store.hpp"

namespace tw::ocr {
namespace {

using test::ScopedEnv;

// The expected counts show which words become tokens: two-letter words and groups containing
// digits do not. So "du bist da" has the single token "bist" and a ratio of 1.0, while "x7k%2 A4B"
// has no token and must give 0.0, not a division by zero. Tabs, repeated spaces and no-break
// spaces all separate words, and "ÜBER" must be matched regardless of case, umlaut included.
TEST(TextQuality, RatioAndTokenTable) {
  struct Case {
    std::string text;
    float ratio;
    uint32_t tokens;
  };
  const std::vector<Case> cases = {
      {"", 0.0f, 0},
      {"Das ist gut.", 1.0f, 3},
      {"du bist da", 1.0f, 1},
      {"x7k%2 A4B", 0.0f, 0},
      {"ÜBER", 1.0f, 1},
      {"rnit ist", 0.5f, 2},
      {"Sehr  geehrte\tFrau\u00a0Mustermann", 0.75f, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FLOAT_EQ(dictionary_ratio(c.text), c.ratio);
    EXPECT_EQ(count_ocr_tokens(c.text), c.tokens);
  }
  EXPECT_FALSE(is_german_common_word("rnit"));
  EXPECT_TRUE(is_german_common_word("über"));
}

// The two joins differ at the end: item texts get a space only between them, line words get one
// after each word, the last included. A run of spaces counts as one break, and a line without a
// reading adds nothing.
TEST(TextQuality, JoiningItemsAndLineWords) {
  EXPECT_EQ(join_item_texts({TextItem{"a"}, TextItem{"b"}}), "a b");
  EXPECT_EQ(join_item_texts({}), "");
  std::vector<TextLine> lines = {std::vector<LineChar>{{U'a'}, {U' '}, {U' '}, {U'b'}}, std::nullopt,
                                 std::vector<LineChar>{{U'ö'}}};
  EXPECT_EQ(join_line_words(lines), "a b ö ");
}

Image white(uint32_t w, uint32_t h, uint32_t channels = 3) { return Image::filled(w, h, channels, 255); }

// Dark horizontal bars like lines of text.
Image text_lines(uint32_t w, uint32_t h) {
  Image img = white(w, h);
  for (uint32_t y = 20; y + 10 < h; y += 30)
    for (uint32_t dy = 0; dy < 8; ++dy)
      for (uint32_t x = 20; x + 20 < w; ++x) std::fill_n(img.at(x, y + dy), 3, 0);
  return img;
}

TEST(ImageMeasures, NoiseMedianAndProjections) {
  // Two columns leave no pixel with eight neighbours, so there is nothing to count.
  EXPECT_EQ(noise_outlier_ratio(white(2, 100)), 0.0f);
  Image dot = white(100, 100);
  std::fill_n(dot.at(50, 50), 3, 0);
  // Only the dot itself counts, 1 of 10,000 pixels. A white pixel beside it has a neighbour mean
  // of 7 * 255 / 8 = 223, just 32 away from its own value and far below the limit of 150.
  EXPECT_FLOAT_EQ(noise_outlier_ratio(dot), 0.0001f);
  EXPECT_EQ(median3x3(dot).at(50, 50)[0], 255);
  Image edge = white(100, 100);
  std::fill_n(edge.at(0, 40), 3, 0);
  EXPECT_EQ(median3x3(edge).at(0, 40)[0], 0) << "the border is copied";

  auto [h0, v0] = projection_variances(white(800, 1100));
  EXPECT_EQ(h0, 0.0);
  EXPECT_EQ(v0, 0.0);
  EXPECT_EQ(estimate_skew(white(300, 200)), 0.0f);

  const Image page = text_lines(600, 800);
  auto [vh, vv] = projection_variances(page);
  // Rows alternate between bar and gap, while the column sums change only at the side margins, so
  // the row variance dominates. A quarter turn swaps the two.
  EXPECT_GT(vh, 10 * vv);
  auto [th, tv] = projection_variances(rotate_quarter_turns(page, 90));
  EXPECT_GT(tv, 10 * th);
}

// The measures as first written (a median sort per pixel and channel, eight neighbour
// reads per pixel): the fast ones must give exactly these values.
float reference_noise(const Image& img) {
  Image g = to_grey(img);
  if (g.width < 3 || g.height < 3) return 0.0f;
  uint64_t outliers = 0;
  for (uint32_t y = 1; y + 1 < g.height; ++y)
    for (uint32_t x = 1; x + 1 < g.width; ++x) {
      uint32_t sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) sum += *g.at(x + dx, y + dy);
      if (std::abs(static_cast<int>(*g.at(x, y)) - static_cast<int>(sum / 8)) > 150) ++outliers;
    }
  return static_cast<float>(outliers) / static_cast<float>(static_cast<uint64_t>(g.width) * g.height);
}

// Reads come from src and writes go to out, otherwise later windows would contain pixels already
// filtered. Because out starts as a copy, the border and images under 3 pixels a side pass through
// unchanged.
Image reference_median(const Image& img) {
  Image src = to_rgb(img);
  Image out = src;
  if (src.width < 3 || src.height < 3) return out;
  std::array<uint8_t, 9> v{};
  for (uint32_t y = 1; y + 1 < src.height; ++y)
    for (uint32_t x = 1; x + 1 < src.width; ++x)
      for (uint32_t c = 0; c < 3; ++c) {
        size_t k = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) v[k++] = src.at(x + dx, y + dy)[c];
        // Only the fifth smallest of the nine values is needed, so a partial ordering around index
        // 4 is enough.
        std::nth_element(v.begin(), v.begin() + 4, v.end());
        out.at(x, y)[c] = v[4];
      }
  return out;
}

// Salt and pepper on `share` of the pixels, the same on every run.
Image speckled(Image img, double share, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (size_t i = 0; i < img.data.size() / img.channels; ++i)
    if (u(rng) < share) std::fill_n(img.data.begin() + static_cast<ptrdiff_t>(i * img.channels), img.channels, u(rng) < 0.5 ? 0 : 255);
  return img;
}

Image random_colour(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Image img = white(w, h);
  for (uint8_t& b : img.data) b = static_cast<uint8_t>(rng());
  return img;
}

TEST(ImageMeasures, FastNoiseAndMedianMatchTheFirstVersion) {
  const Image letter = fixture::render_grey(fixture::make_pdf({fixture::german_letter()}), 100);
  struct Case {
    const char* name;
    Image image;
  };
  // The small sizes probe the edges: 3 x 3 has exactly one inner pixel, while 3 x 1 and 2 x 100
  // have none. The order matters, since the last check of this test picks the speckled grey letter
  // by its index.
  const std::vector<Case> cases = {
      {"letter grey", letter},
      {"letter grey speckled", speckled(letter, 0.01, 1)},
      {"letter rgb speckled", speckled(to_rgb(letter), 0.005, 2)},
      {"text bars", text_lines(301, 157)},
      {"random colour", random_colour(97, 61, 3)},
      {"random grey", to_grey(random_colour(64, 5, 4))},
      {"3 x 3", random_colour(3, 3, 5)},
      {"3 x 1", random_colour(3, 1, 6)},
      {"2 x 100", white(2, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact comparison of floats is right here: equal outlier counts divided by the same area give
    // the same value.
    EXPECT_EQ(noise_outlier_ratio(c.image), reference_noise(c.image));
    const Image m = median3x3(c.image);
    EXPECT_EQ(m.channels, 3u);
    EXPECT_EQ(m.data, reference_median(c.image).data);
    // The grey variant takes a single channel only. Spread to RGB, its result must equal that of
    // the general filter.
    if (c.image.channels == 1) {
      EXPECT_EQ(to_rgb(median3x3_grey(c.image)).data, m.data);
    }
  }
  EXPECT_GT(noise_outlier_ratio(cases[1].image), 0.001f) << "the speckled letter triggers the median pre-pass";
}

TEST(ImageMeasures, SkewAndRotations) {
  const Image page = text_lines(600, 800);
  EXPECT_EQ(estimate_skew(page), 0.0f);
  const Image skewed = rotate_by_degrees(page, 3.0f);
  // The estimate has the opposite sign to the rotation applied: it is the angle that turns the
  // page straight again, so +3 reads as -3.
  EXPECT_NEAR(estimate_skew(skewed), -3.0f, 0.26f);
  EXPECT_NEAR(estimate_skew(rotate_by_degrees(page, -13.0f)), 13.0f, 0.26f);

  // A 90° turn that is not a quarter-turn operation: the canvas becomes about H × W, and
  // the source's last row and column are never sampled, so their ink does not come over.
  Image marked = white(40, 20);
  for (uint32_t y = 0; y < 20; ++y) std::fill_n(marked.at(39, y), 3, 0);
  Image turned = rotate_by_degrees(marked, 90.0f);
  EXPECT_NEAR(turned.width, 20u, 1u);
  EXPECT_NEAR(turned.height, 40u, 1u);
  EXPECT_TRUE(std::all_of(turned.data.begin(), turned.data.end(), [](uint8_t v) { return v == 255; }));
  // A negligible angle returns the image as it is, without resampling or a changed canvas.
  EXPECT_EQ(rotate_by_degrees(marked, 0.0005f).data, marked.data);

  Image corner = white(4, 2, 1);
  *corner.at(0, 0) = 0;
  // 450 is reduced to 90. With a height of 2, the pixel (x, y) moves to (1 - y, x), so (0, 0)
  // lands on (1, 0).
  Image q = rotate_quarter_turns(corner, 450);
  EXPECT_EQ(q.width, 2u);
  EXPECT_EQ(q.height, 4u);
  EXPECT_EQ(*q.at(1, 0), 0) << "clockwise: the top-left corner goes to the top right";
  EXPECT_EQ(*rotate_quarter_turns(corner, 180).at(3, 1), 0);
  EXPECT_EQ(*rotate_quarter_turns(corner, 270).at(0, 3), 0);
  // An angle that is not a multiple of 90 leaves the image unturned.
  EXPECT_EQ(rotate_quarter_turns(corner, 45).data, corner.data);
}

TextItem word(std::string text, float x = 10, float y = 10, float w = 30, float h = 10) {
  return TextItem{std::move(text), x, y, w, h, 1, 0, 0};
}

TEST(PaddleQuality, ReasonsInOrderAndTrust) {
  const std::vector<TextItem> good = {word("Sehr"),       word("geehrte"), word("Frau"),
                                      word("Mustermann"), word("Ihre"),    word("Rechnung")};
  PaddleStats clean{.boxes = 10, .dropped = 0, .mean_confidence = 0.95f, .rotation = 0};
  PaddleQuality ok = paddle_quality_reasons(good, clean, 0.0f);
  EXPECT_TRUE(ok.reasons.empty());
  EXPECT_TRUE(ok.skip_line_engine);

  // Each value is bad enough to raise its own reason, so the list below fixes both the names and
  // their order. One reason is enough to keep the line engine from being skipped.
  PaddleStats bad{.boxes = 10, .dropped = 2, .mean_confidence = 0.5f, .rotation = 180};
  PaddleQuality all = paddle_quality_reasons({}, bad, 0.01f);
  EXPECT_EQ(all.reasons, (std::vector<std::string>{"empty", "rotated", "few_tokens", "low_dict_ratio", "low_rec_conf",
                                                   "dropped_boxes", "noisy"}));
  EXPECT_FALSE(all.skip_line_engine);

  EXPECT_FALSE(ocr_result_uncertain({}, clean)) << "a page without items is judged by the caller";
  // A turned page is uncertain even without items, unlike the unturned one above.
  EXPECT_TRUE(ocr_result_uncertain({}, PaddleStats{.boxes = 0, .dropped = 0, .mean_confidence = 1.0f, .rotation = 90}));
  EXPECT_FALSE(ocr_result_uncertain(good, clean));
  EXPECT_TRUE(ocr_result_uncertain({word("Sehr"), word("geehrte")}, clean));
  // Half of the boxes dropped costs the page its trust, a quarter does not. The quality reasons
  // are stricter: there, 2 of 10 already counts.
  EXPECT_TRUE(ocr_result_uncertain(good, PaddleStats{.boxes = 4, .dropped = 2, .mean_confidence = 0.9f, .rotation = 0}));
  EXPECT_FALSE(ocr_result_uncertain(good, PaddleStats{.boxes = 4, .dropped = 1, .mean_confidence = 0.9f, .rotation = 0}));

  // The setting is trimmed and compared without regard to case, and an unknown word means off. It
  // has to be read at each call, since the loop changes it between calls.
  for (auto [value, mode] :
       std::vector<std::pair<std::optional<std::string>, OcrCascadeMode>>{{std::nullopt, OcrCascadeMode::Off},
                                                                          {" LOG ", OcrCascadeMode::Log},
                                                                          {"On", OcrCascadeMode::On},
                                                                          {"1", OcrCascadeMode::On},
                                                                          {"yes", OcrCascadeMode::Off}}) {
    ScopedEnv env("VX_OCR_CASCADE", value);
    EXPECT_EQ(ocr_cascade_mode(), mode) << value.value_or("(unset)");
  }
}

// A stand-in pipeline that reads words only at the given quarter turns.
struct FakePaddle {
  std::map<int32_t, std::vector<TextItem>> by_turn;  // rotation of the image it gets → items
  // One entry per call, so its length is the number of passes made.
  std::vector<std::pair<uint32_t, uint32_t>> sizes;

  // The returned engine keeps a pointer to this object, which must therefore outlive it. The
  // upright page is copied into the callback.
  PpOcrEngine engine(const Image& upright) {
    PpOcrEngine e;
    e.models_available = [] { return true; };
    e.read_page = [this, upright](const Image& img, uint32_t, float) -> std::expected<PaddleRead, CommandError> {
      sizes.emplace_back(img.width, img.height);
      for (auto& [turn, items] : by_turn) {
        // The turn is recognised by comparing pixels, so the page must look different at each
        // turn. The 100 x 200 bar page does: its first bar starts at row 20 upright and at row 22
        // upside down.
        if (rotate_quarter_turns(upright, turn).data == img.data) return PaddleRead{items, PaddleStats{.boxes = 3, .dropped = 0, .mean_confidence = 0.9f, .rotation = 0}};
      }
      return PaddleRead{};
    };
    return e;
  }
};

TEST(PaddleRotationRetry, FlatEmptyTurnedAndTies) {
  const Image page = text_lines(100, 200);  // 1 point per pixel below
  {
    FakePaddle fake;
    auto r = paddle_page_with_rotation_retry(fake.engine(page), white(100, 200), 1, 1.0f);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->items.empty());
    EXPECT_TRUE(fake.sizes.empty()) << "a flat page skips every pass";
  }
  {
    // Read only when turned by 180°: boxes come back onto the unturned page and sorted.
    FakePaddle fake;
    // Positions are given in the turned image. "oben" spans x 10 to 30 and y 150 to 155, so it
    // maps back to x = 99 - 30 = 69 and y = 199 - 155 = 44. "unten" maps to y = 199 - 5 = 194 and
    // must move behind it, although it was read first.
    fake.by_turn[180] = {word("unten", 0, 0, 20, 5), word("oben", 10, 150, 20, 5)};
    auto r = paddle_page_with_rotation_retry(fake.engine(page), page, 1, 1.0f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stats.rotation, 180);
    ASSERT_EQ(r->items.size(), 2u);
    EXPECT_EQ(r->items[0].text, "oben");
    EXPECT_FLOAT_EQ(r->items[0].x, 99 - 30);
    EXPECT_FLOAT_EQ(r->items[0].y, 199 - 155);
    EXPECT_FLOAT_EQ(r->items[1].x, 99 - 20);
    EXPECT_FLOAT_EQ(r->items[1].height, 5);
    // One upright pass and three turned ones.
    EXPECT_EQ(fake.sizes.size(), 4u);

    // With the retry off, the same engine finds nothing, because its words appear only at 180°.
    ScopedEnv off("VX_OCR_ROTATION_RETRY", "  OFF ");
    auto stays = paddle_page_with_rotation_retry(fake.engine(page), page, 1, 1.0f);
    ASSERT_TRUE(stays);
    EXPECT_TRUE(stays->items.empty());
  }
  {
    FakePaddle fake;
    fake.by_turn[90] = {word("neunzig")};
    fake.by_turn[270] = {word("zweisiebzig")};
    auto r = paddle_page_with_rotation_retry(fake.engine(page), page, 1, 1.0f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stats.rotation, 90) << "equal counts: the smaller turn wins";
    EXPECT_EQ(r->items[0].text, "neunzig");
  }
  {
    PpOcrEngine failing;
    failing.models_available = [] { return true; };
    int calls = 0;
    failing.read_page = [&calls](const Image&, uint32_t, float) -> std::expected<PaddleRead, CommandError> {
      // The first two passes succeed but are empty, so the failure falls on a turned pass. It must
      // come back as the error, not as an empty page.
      if (++calls == 3) return std::unexpected(CommandError::msg("rec run: boom"));
      return PaddleRead{};
    };
    auto r = paddle_page_with_rotation_retry(failing, page, 1, 1.0f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "rec run: boom");
    EXPECT_EQ(calls, 3) << "an error of a turned pass ends the retry";
  }
}

// A word's box is the smallest one around its characters: "IB" takes its top, 4, from the B and
// its left edge, 10, from the I. The space has an all-zero box that must not be merged, or the
// left edge would drop to 0. The end of a line also ends a word, so "D" and "ohne" stay apart
// without a space between them.
TEST(LineEngineWords, SplitAtSpacesWithUnionBoxes) {
  std::vector<TextLine> lines = {
      std::vector<LineChar>{{U'I', 10, 5, 14, 20}, {U'B', 15, 4, 20, 21}, {U' ', 0, 0, 0, 0}, {U'D', 30, 6, 36, 22}},
      std::nullopt,
      std::vector<LineChar>{{U'o', 1, 1, 2, 2}, {U'h', 3, 0, 4, 3}, {U'n', 5, 1, 6, 2}, {U'e', 7, 1, 8, 2}}};
  auto words = words_of_lines(lines);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "IB");
  EXPECT_EQ(words[0].left, 10);
  EXPECT_EQ(words[0].top, 4);
  EXPECT_EQ(words[0].right, 20);
  EXPECT_EQ(words[0].bottom, 21);
  EXPECT_EQ(words[1].text, "D");
  EXPECT_EQ(words[2].text, "ohne");
  EXPECT_EQ(words[2].bottom, 3);
}

}  // namespace
}  // namespace tw::ocr
