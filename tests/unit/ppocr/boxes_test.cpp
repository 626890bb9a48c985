// From probability map to boxes (threshold, borders, rectangle, score, growth, scaling,
// corner order) and from boxes to upright crops.
#include <gtest/gtest.h>

#include <cmath>

#include "ocr/ppocr/crops.hpp"
#include "ocr/ppocr/text_boxes.hpp"

namespace tw::ocr::ppocr {
namespace {

// A probability map stored row by row, all background until regions are filled in.
struct Map {
  uint32_t w, h;
  std::vector<float> v;
  // The width is widened before the multiplication so that the product is not limited to 32 bits.
  Map(uint32_t width, uint32_t height) : w(width), h(height), v(static_cast<size_t>(width) * height, 0.0f) {}
  // Columns x0..x1 and rows y0..y1, both inclusive.
  void fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, float value) {
    for (uint32_t y = y0; y <= y1; ++y)
      for (uint32_t x = x0; x <= x1; ++x) v[static_cast<size_t>(y) * w + x] = value;
  }
  // Passes the map's size again as the size of the working image, so boxes come back in map pixels
  // without scaling.
  std::vector<TextQuad> boxes() const { return extract_text_boxes(v, h, w, h, w); }
};

// Corners run top-left, top-right, bottom-right, bottom-left, the order in which the extraction
// returns them, so results can be compared directly.
TextQuad rect(double x0, double y0, double x1, double y1) {
  return TextQuad{{Point2{x0, y0}, Point2{x1, y0}, Point2{x1, y1}, Point2{x0, y1}}};
}

// Three separate filters are covered: the threshold, which a pixel must exceed; the size of the
// border rectangle; and the mean score inside it. Rectangles run between pixel centres, so a
// region two pixels high is only 1 high and is dropped.
TEST(PaddleBoxes, RegionsTooFaintOrTooSmallGiveNoBox) {
  struct Case {
    const char* what;
    uint32_t x0, y0, x1, y1;
    float value;
  };
  const Case cases[] = {
      {"exactly 0.3 is background", 10, 10, 50, 20, 0.3f},
      {"a single pixel", 10, 10, 10, 10, 1.0f},
      {"two pixels high", 10, 10, 60, 11, 1.0f},
      {"one pixel wide", 10, 5, 10, 40, 1.0f},
      {"mean 0.59", 10, 10, 49, 19, 0.59f},
  };
  for (const Case& c : cases) {
    Map m(64, 64);
    m.fill(c.x0, c.y0, c.x1, c.y1, c.value);
    EXPECT_TRUE(m.boxes().empty()) << c.what;
  }
  // The same region as the 0.59 case, now kept, which puts the score limit between 0.59 and 0.6.
  Map kept(64, 64);
  kept.fill(10, 10, 49, 19, 0.6f);
  EXPECT_EQ(kept.boxes().size(), 1u) << "mean 0.6";
  // A working image of height 0 gives no boxes.
  EXPECT_TRUE(extract_text_boxes(kept.v, 64, 64, 0, 64).empty());
  // Only 100 of the 4096 values that 64 × 64 needs: the length is checked against the size, and
  // the answer is an empty list.
  EXPECT_TRUE(extract_text_boxes(std::span(kept.v).first(100), 64, 64, 64, 64).empty());
}

TEST(PaddleBoxes, RectangleGrowsAboutItsCentreAndScalesToTheWorkingImage) {
  // A border rectangle of 100 × 10 grows by d = 1000 × 1.5 / 220 ≈ 6.82 on each side.
  Map m(992, 256);
  m.fill(10, 20, 110, 30, 1.0f);
  const auto same = extract_text_boxes(m.v, 256, 992, 256, 992);
  ASSERT_EQ(same.size(), 1u);
  // With d ≈ 6.82 the left edge goes from 10 to 3.18 and the right from 110 to 116.82, the top
  // from 20 to 13.18 and the bottom from 30 to 36.82; each is then rounded.
  EXPECT_EQ(same[0], rect(3, 13, 117, 37));
  // The same map for a 1000 × 250 working image: x × 1000 / 992, y × 250 / 256.
  const auto scaled = extract_text_boxes(m.v, 256, 992, 250, 1000);
  ASSERT_EQ(scaled.size(), 1u);
  // The right edge 116.82 × 1000 / 992 ≈ 117.8 gives 118, and the bottom 36.82 × 250 / 256 ≈ 35.96
  // gives 36.
  EXPECT_EQ(scaled[0], rect(3, 13, 118, 36));
}

// The rectangle of 37 × 20 grows by 740 × 1.5 / 114 ≈ 9.7. That would put the right edge near
// 136.7 and the top near -9.7, so they are held at 127, the last column, and 0.
TEST(PaddleBoxes, CornersAreClampedToTheImage) {
  Map m(128, 64);
  m.fill(90, 0, 127, 20, 1.0f);
  const auto b = m.boxes();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].corners[1].x, 127);
  EXPECT_EQ(b[0].corners[0].y, 0);
}

TEST(PaddleBoxes, TurnedRegionGivesATurnedBoxWithCornersInOrder) {
  Map m(128, 128);
  // Each column holds seven lit pixels, so across the slope the band measures only about 6 / √2 ≈
  // 4.2 between pixel centres. It ends at column 79 and row 95, inside the map.
  for (int i = 0; i < 60; ++i)  // a band at 45 degrees, 7 pixels thick
    for (int t = 0; t < 7; ++t) m.v[static_cast<size_t>(30 + i + t) * 128 + static_cast<size_t>(20 + i)] = 1.0f;
  const auto b = m.boxes();
  ASSERT_EQ(b.size(), 1u);
  const auto& c = b[0].corners;
  EXPECT_LT(c[0].x + c[0].y, c[2].x + c[2].y);  // top-left before bottom-right
  EXPECT_LT(c[1].y - c[1].x, c[3].y - c[3].x);  // top-right before bottom-left
  EXPECT_GT(c[1].x - c[0].x, 40);               // the long side runs down to the right
  EXPECT_GT(c[1].y - c[0].y, 40);
}

TEST(PaddleBoxes, BordersComeInScanOrderAndOnlyTheFirstThousandCount) {
  // 1500 blobs of 4 × 4, 50 to a row: every blob is a box, but only those of the first
  // 20 rows are considered.
  Map m(400, 240);
  // Four dark pixels between neighbours keep each blob a region of its own.
  for (uint32_t r = 0; r < 30; ++r)
    for (uint32_t k = 0; k < 50; ++k) m.fill(k * 8 + 2, r * 8 + 2, k * 8 + 5, r * 8 + 5, 1.0f);
  const auto b = m.boxes();
  ASSERT_EQ(b.size(), 1000u);
  EXPECT_LT(b.front().corners[0].x, 8);
  // The last box kept is blob 50 of row 20: its bottom lies above 160, where row 21 begins, and
  // its right edge is beyond 392, in the last column.
  EXPECT_LT(b.back().corners[2].y, 20 * 8);
  EXPECT_GT(b.back().corners[2].x, 49 * 8);

  // A blob that starts on a higher row comes first, wherever it stands.
  Map two(64, 32);
  // The lower blob is filled first and stands further left, so neither fill order nor x can
  // explain the result; the scan meets row 3 before row 10.
  two.fill(5, 10, 20, 20, 1.0f);
  two.fill(40, 3, 60, 12, 1.0f);
  const auto order = two.boxes();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_GT(order[0].corners[0].x, 30);
}

TEST(PaddleBoxes, RingHasAnOuterBorderAndAHoleBorder) {
  Map m(64, 64);
  m.fill(10, 10, 49, 49, 1.0f);
  m.fill(20, 20, 39, 39, 0.0f);
  std::vector<uint8_t> mask(m.v.size());
  // Same strict threshold as the extraction uses, because follow_borders takes a finished mask and
  // not probabilities.
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = m.v[i] > 0.3f ? 255 : 0;
  const auto borders = follow_borders(mask, 64, 64);
  ASSERT_EQ(borders.size(), 2u);
  EXPECT_FALSE(borders[0].hole);
  EXPECT_TRUE(borders[1].hole);
  EXPECT_EQ(borders[0].points.front(), (std::array<int32_t, 2>{10, 10}));
  // The outer border of a 40-pixel square visits 39 pixels per side before turning, so no corner
  // is counted twice.
  EXPECT_EQ(borders[0].points.size(), 4u * 39u);
  const auto boxes = m.boxes();
  // The outer rectangle passes since 1200 of its 1600 pixels are lit, a mean of about 0.75. Inside
  // the hole's border nearly everything is dark.
  ASSERT_EQ(boxes.size(), 1u);                     // the hole border scores too low
  EXPECT_EQ(boxes[0].corners[0], (Point2{0, 0}));  // grown by 14.6 and clamped
}

TEST(PaddleBoxes, MinimumAreaRectangle) {
  // The last point lies inside and must not matter. The tightest rectangle is turned by 45 degrees
  // with sides of 10 × √2 ≈ 14.142; an upright one would measure 20 × 20.
  const std::vector<Point2> diamond{{10, 0}, {20, 10}, {10, 20}, {0, 10}, {10, 10}};
  const auto r = min_area_rect(diamond);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(std::hypot(r[i].x - r[(i + 1) % 4].x, r[i].y - r[(i + 1) % 4].y), 14.142, 1e-3);
  // Points on one line have no area; the result is a rectangle whose short side is zero, so
  // corners 1 and 2 coincide.
  const std::vector<Point2> line{{0, 0}, {5, 0}, {9, 0}};
  const auto flat = min_area_rect(line);
  EXPECT_EQ(flat[1], flat[2]);
}

// Each channel follows its own formula, so a shifted pixel or swapped channels show up. The values
// wrap at 256.
RgbImage pattern(uint32_t w, uint32_t h) {
  RgbImage img(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = static_cast<uint8_t>(x * 7 + y);
      p[1] = static_cast<uint8_t>(y * 13);
      p[2] = static_cast<uint8_t>(x ^ y);
    }
  return img;
}

TEST(PaddleCrops, AxisAlignedBoxIsAnExactCopy) {
  const auto img = pattern(200, 100);
  // Corner coordinates act as edges here: 10 to 110 is 100 columns, 10 up to and including 109.
  const auto crops = crop_text_boxes({rect(10, 10, 110, 40)}, img);
  ASSERT_EQ(crops.size(), 1u);
  ASSERT_EQ(crops[0].width, 100u);
  ASSERT_EQ(crops[0].height, 30u);
  for (uint32_t y = 0; y < 30; ++y)
    for (uint32_t x = 0; x < 100; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(crops[0].at(x, y)[c], img.at(x + 10, y + 10)[c]) << x << "," << y;
}

// A crop is turned once its height reaches 1.5 times its width: 30 / 20 is exactly 1.5, 29 / 20 is
// 1.45. Sides are rounded lengths, 14.14 giving 14, and never fall below one pixel in these cases,
// even when the corners coincide.
TEST(PaddleCrops, SizesAndTheUprightTurn) {
  const auto img = pattern(64, 64);
  struct Case {
    const char* what;
    TextQuad box;
    uint32_t w, h;
  };
  const Case cases[] = {
      {"20 x 30 is turned", rect(0, 0, 20, 30), 30, 20},
      {"20 x 29 is not", rect(0, 0, 20, 29), 20, 29},
      {"four equal corners", rect(5, 5, 5, 5), 1, 1},
      {"square at 45 degrees", TextQuad{{Point2{10, 0}, Point2{20, 10}, Point2{10, 20}, Point2{0, 10}}}, 14, 14},
      {"on the last column", rect(60, 0, 63, 4), 3, 4},
  };
  for (const Case& c : cases) {
    const auto crops = crop_text_boxes({c.box}, img);
    ASSERT_EQ(crops.size(), 1u);
    EXPECT_EQ(crops[0].width, c.w) << c.what;
    EXPECT_EQ(crops[0].height, c.h) << c.what;
  }
  // The crop's right-hand column becomes the top row of the turned crop.
  const auto turned = crop_text_boxes({rect(0, 0, 20, 30)}, img)[0];
  // Channel 1 depends on the row alone, so it tells the direction of the turn: turned the other
  // way, the top row would begin with row 29 of the crop and not with row 0.
  for (uint32_t x = 0; x < 30; ++x) EXPECT_EQ(turned.at(x, 0)[1], img.at(19, x)[1]) << x;
  EXPECT_TRUE(crop_text_boxes({}, img).empty());
}

}  // namespace
}  // namespace tw::ocr::ppocr
