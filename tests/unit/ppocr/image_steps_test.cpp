// The image steps of the PP-OCR pipeline: the working image (downscale, strip padding,
// channel order), the detection input's size and values, the exact resize, and how kept
// boxes become page items.
#include <gtest/gtest.h>

#include "ocr/ppocr/ppocr.hpp"

namespace tw::ocr::ppocr {
namespace {

// Pixels are stored as three bytes in a row, so the loop steps by 3.
RgbImage filled(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  RgbImage img(w, h);
  for (size_t i = 0; i < img.pixels.size(); i += 3) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
  }
  return img;
}

// The image shrinks to 0.5 points per pixel, then to 4000 pixels on the longer side, and is never
// enlarged here. A strip wider than 8:1 is padded to a quarter of its width: 1000 × 20 becomes 250
// high with (250 - 20) / 2 = 115 rows above, and for 900 × 100 the 62.5 rows are cut to 62.
TEST(PaddleImage, WorkingImageSizes) {
  struct Case {
    uint32_t w0, h0;
    float point_size;
    uint32_t w2, h2, top;
  };
  const Case cases[] = {
      {5000, 7000, 0.5f, 2857, 4000, 0},   // only the 4000-pixel cap
      {2480, 3508, 0.24f, 1190, 1684, 0},  // 300 dpi down to 144
      {1000, 20, 0.5f, 1000, 250, 115},    // a strip is padded
      {50, 40, 0.5f, 50, 40, 0},           // small but not thin
      {900, 100, 1.0f, 900, 225, 62},      // wider than 8:1
      {800, 100, 1.0f, 800, 100, 0},       // exactly 8:1 is not padded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w0 << "x" << c.h0);
    const auto work = prepare_working_image(RgbImage(c.w0, c.h0), c.point_size);
    EXPECT_EQ(work.image.width, c.w2);
    EXPECT_EQ(work.image.height, c.h2);
    EXPECT_EQ(work.top, c.top);
    // The page size stays that of the input, before shrinking and padding, because boxes are later
    // mapped back to it.
    EXPECT_EQ(work.page_width, c.w0);
    EXPECT_EQ(work.page_height, c.h0);
  }
}

TEST(PaddleImage, StripRowsSitInTheMiddleOfBlackPaddingWithBlueFirst) {
  const auto work = prepare_working_image(filled(1000, 20, 10, 20, 30), 0.5f);
  ASSERT_EQ(work.image.height, 250u);
  // Rows 114 and 135 are the padding directly beside the 20 picture rows 115 to 134, so a shift by
  // one row would fail here.
  for (uint32_t y : {0u, 114u, 135u, 249u}) EXPECT_EQ(work.image.at(500, y)[0], 0) << y;
  for (uint32_t y : {115u, 134u}) {
    const uint8_t* p = work.image.at(999, y);
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{30, 20, 10})) << y;
  }
  // Padding moves rows but does not scale them, so both ratios stay 1 although the height went
  // from 20 to 250.
  EXPECT_DOUBLE_EQ(work.rx, 1.0);
  EXPECT_DOUBLE_EQ(work.ry, 1.0);
}

TEST(PaddleImage, DetectionInputSizes) {
  struct Case {
    uint32_t w2, h2, w, h;
  };
  const Case cases[] = {
      {1000, 250, 992, 256},    {50, 40, 96, 64},  // 80 / 32 = 2.5 rounds up
      {1190, 1684, 1184, 1696}, {10, 10, 64, 64}, {1, 1, 64, 64}, {20, 2000, 64, 6400},
  };
  for (const Case& c : cases) {
    const auto [w, h] = detection_input_size(c.w2, c.h2);
    EXPECT_EQ(w, c.w) << c.w2 << "x" << c.h2;
    EXPECT_EQ(h, c.h) << c.w2 << "x" << c.h2;
  }
}

// The tensor holds one whole plane after the other. With two pixels the planes start at 0, 2 and
// 4, so the indexes check the layout as well as the values.
TEST(PaddleImage, DetectionTensorNormalisesEachPlaneWithItsOwnMeanAndDeviation) {
  const auto t = detection_tensor(filled(2, 1, 255, 0, 128));
  ASSERT_EQ(t.size(), 6u);
  EXPECT_FLOAT_EQ(t[0], (1.0f - 0.485f) / 0.229f);
  EXPECT_FLOAT_EQ(t[2], (0.0f - 0.456f) / 0.224f);
  EXPECT_FLOAT_EQ(t[4], (128.0f / 255.0f - 0.406f) / 0.225f);
}

TEST(PaddleImage, ExactResizeAveragesWhenShrinkingAndInterpolatesWhenGrowing) {
  RgbImage two(2, 1);
  two.at(0, 0)[0] = 100;
  two.at(1, 0)[0] = 201;
  EXPECT_EQ(resize_rgb_exact(two, 1, 1).at(0, 0)[0], 151);  // 150.5 rounds away from zero

  RgbImage ramp(4, 1);
  for (uint32_t x = 0; x < 4; ++x) ramp.at(x, 0)[1] = static_cast<uint8_t>(x * 80);
  const auto wide = resize_rgb_exact(ramp, 8, 1);
  // Output x samples the source at (x + 0.5) / 2 - 0.5. For x = 1 that is 0.25, between 0 and 80,
  // hence 20; x = 0 and x = 7 fall outside the outer pixel centres and take the edge values 0 and
  // 240.
  const int expect[] = {0, 20, 60, 100, 140, 180, 220, 240};
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(wide.at(x, 0)[1], expect[x]) << x;

  const auto same = filled(3, 2, 1, 2, 3);
  EXPECT_EQ(resize_rgb_exact(same, 3, 2), same);
  // Shrinks one axis and grows the other; a flat colour survives only if the weights of each
  // output pixel add up to one.
  const auto flat = resize_rgb_exact(filled(37, 11, 9, 99, 199), 5, 23);
  for (size_t i = 0; i < flat.pixels.size(); i += 3) ASSERT_EQ(flat.pixels[i + 1], 99);
}

TEST(PaddleImage, QuarterTurnsAreLossless) {
  RgbImage img(3, 2);
  // Numbers the pixels 1 to 6 row by row, so a position in the turned image tells where its pixel
  // came from.
  for (uint32_t i = 0; i < 6; ++i) img.pixels[i * 3] = static_cast<uint8_t>(i + 1);
  const auto r90 = rotate_clockwise(img, 90);
  ASSERT_EQ(r90.width, 2u);
  EXPECT_EQ(r90.at(1, 0)[0], 1);  // top-left goes to the top-right
  EXPECT_EQ(r90.at(0, 0)[0], 4);
  EXPECT_EQ(rotate_clockwise(rotate_clockwise(img, 180), 180), img);
  EXPECT_EQ(rotate_clockwise(rotate_clockwise(img, 90), 270), img);
}

// Boxes and texts belong together by index. A confidence of 0.5 is kept and 0.49 is dropped; text
// is trimmed, and a box with nothing left is dropped however sure it was, the ideographic space
// counting as blank.
TEST(PaddleItems, KeptBoxesMapBackToThePageAndSortTopToBottomLeftToRight) {
  const auto work = prepare_working_image(RgbImage(1000, 20), 0.5f);
  auto quad = [](double x0, double y0, double x1, double y1) {
    return TextQuad{{Point2{x0, y0}, Point2{x1, y0}, Point2{x1, y1}, Point2{x0, y1}}};
  };
  const std::vector<TextQuad> boxes{quad(500, 120, 600, 130), quad(10, 120, 100, 130), quad(10, 100, 50, 200),
                                    quad(200, 118, 300, 130), quad(700, 120, 800, 130)};
  const std::vector<RecognizedText> texts{
      {"right", 0.9f}, {" left\t", 0.5f}, {"tall", 0.95f}, {"dropped", 0.49f}, {" \u3000", 0.99f}};
  PaddlePage page;
  assemble_items(boxes, texts, work, 7, 0.5f, page);
  ASSERT_EQ(page.items.size(), 3u);
  // Row 120 of the working image is row 5 of the page, 2.5 points from the top.
  EXPECT_EQ(page.items[0].text, "tall");  // clamped to row 0
  EXPECT_FLOAT_EQ(page.items[0].y, 0.0f);
  EXPECT_FLOAT_EQ(page.items[0].height, 9.5f);  // rows 0 .. 19
  EXPECT_EQ(page.items[1].text, "left");
  EXPECT_FLOAT_EQ(page.items[1].x, 5.0f);
  EXPECT_FLOAT_EQ(page.items[1].y, 2.5f);
  // Columns 10 to 100 are 90 pixels, and at 0.5 points each that makes 45.
  EXPECT_FLOAT_EQ(page.items[1].width, 45.0f);
  EXPECT_FLOAT_EQ(page.items[1].height, 5.0f);
  EXPECT_EQ(page.items[2].text, "right");
  for (const auto& it : page.items) {
    EXPECT_EQ(it.page_number, 7u);
    EXPECT_EQ(it.char_start, 0u);
    EXPECT_EQ(it.char_end, 0u);
  }
  ASSERT_EQ(page.lines.size(), 3u);
  // Lines keep page pixels where items are in points: the same box has y = 5 here and 2.5 there.
  EXPECT_DOUBLE_EQ(page.lines[1].y, 5.0);
  EXPECT_FLOAT_EQ(page.lines[1].confidence, 0.5f);
}

TEST(PaddleItems, TurnedBoxesMapBackOntoTheUnturnedPage) {
  // A 200 × 100 pixel page at 1 point per pixel: Wp = 199, Hp = 99.
  struct Case {
    int rotation;
    float x, y, w, h;
    float ex, ey, ew, eh;
  };
  // At 90 the new x is the old y, and the new y is Hp - x - w = 99 - 10 - 30 = 59, with the sides
  // swapped. At 180 they are 199 - 10 - 30 = 159 and 99 - 20 - 5 = 74. In the last row the left
  // edge 199 - 190 - 30 = -21 is raised to 0 while the right edge stays at 9, so the width shrinks
  // to 9.
  const Case cases[] = {
      {90, 10, 20, 30, 5, 20, 59, 5, 30},
      {180, 10, 20, 30, 5, 159, 74, 30, 5},
      {270, 10, 20, 30, 5, 174, 10, 5, 30},
      {180, 190, 90, 30, 20, 0, 0, 9, 9},  // beyond the page: raised to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    TextItem it{"a", c.x, c.y, c.w, c.h, 1, 0, 0};
    // The size passed in is that of the unturned page, also for the quarter turns, where the
    // turned image is 100 × 200.
    const auto out = map_items_from_rotation({it}, c.rotation, 200, 100, 1.0f);
    EXPECT_FLOAT_EQ(out[0].x, c.ex);
    EXPECT_FLOAT_EQ(out[0].y, c.ey);
    EXPECT_FLOAT_EQ(out[0].width, c.ew);
    EXPECT_FLOAT_EQ(out[0].height, c.eh);
  }
}

}  // namespace
}  // namespace tw::ocr::ppocr
