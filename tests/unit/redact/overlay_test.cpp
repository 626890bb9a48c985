// Blur and pixelate overlays: the pixel geometry of the cut and the two effects.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "redact/overlay.hpp"

namespace tw {
namespace {

RgbRaster patterned(int32_t w, int32_t h) {
  RgbRaster r{w, h, {}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      r.samples.push_back(static_cast<uint8_t>(x));
      r.samples.push_back(static_cast<uint8_t>(y));
      r.samples.push_back(7);
    }
  return r;
}

TEST(RedactOverlay, SizesBlocksAndRadii) {
  struct Case {
    float w, h;
    int32_t px_w, px_h, block, radius;
  };
  const Case cases[] = {
      {100, 10, 208, 21, 20, 16},  // radius 17 lowered to 16
      {10, 5, 21, 10, 6, 2},       // block 2 raised to 6, radius 1 raised to 2
      {10, 1, 21, 2, 6, 2},
      {200, 200, 417, 417, 32, 16},
      {40, 40, 83, 83, 8, 6},
  };
  const RgbRaster render = patterned(2000, 2000);
  for (const auto& c : cases) {
    auto o = cut_overlay(render, PageBox{10, 10, 10 + c.w, 10 + c.h});
    ASSERT_TRUE(o) << c.w << "x" << c.h;
    EXPECT_EQ(o->width, c.px_w);
    EXPECT_EQ(o->height, c.px_h);
    EXPECT_EQ(pixelate_block_size(o->width, o->height), c.block);
    EXPECT_EQ(blur_radius(o->width, o->height), c.radius);
  }
}

TEST(RedactOverlay, CutAtTheRenderEdges) {
  const RgbRaster render = patterned(100, 50);  // 48 x 24 points at 150 dpi
  // Reaching past the right and bottom edge: cut at the edge.
  auto edge = cut_overlay(render, PageBox{40, 20, 60, 40});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->width, 100 - 83);
  EXPECT_EQ(edge->height, 50 - 42);
  EXPECT_EQ(edge->samples[0], 83);  // column 83 of the render
  EXPECT_EQ(edge->samples[1], 42);
  // Negative coordinates start at pixel 0.
  auto neg = cut_overlay(render, PageBox{-5, -5, 5, 5});
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->samples[0], 0);
  EXPECT_EQ(neg->samples[1], 0);
  // Starting beyond the render, or empty: no overlay.
  EXPECT_FALSE(cut_overlay(render, PageBox{49, 0, 60, 10}));
  EXPECT_FALSE(cut_overlay(render, PageBox{0, 25, 10, 30}));
  EXPECT_FALSE(cut_overlay(render, PageBox{10, 10, 10, 20}));
  EXPECT_FALSE(cut_overlay(render, PageBox{10, 10, 5, 20}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(cut_overlay(render, PageBox{nan, 0, nan, 10}));
}

TEST(RedactOverlay, SaturatingConversion) {
  EXPECT_EQ(saturating_i32(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(saturating_i32(3e9f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(saturating_i32(-3e9f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(saturating_i32(2.9f), 2);
  EXPECT_EQ(saturating_i32(-2.9f), -2);
}

TEST(RedactOverlay, PixelateAveragesBlocksRoundingDown) {
  RgbRaster r{12, 12, std::vector<uint8_t>(12 * 12 * 3, 0)};
  // Top-left 6x6 block: alternating 0 and 1 → mean 0.5 → 0. Top-right block: 10 and 13 → 11.
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      uint8_t v = x < 6 ? static_cast<uint8_t>((x + y) % 2) : static_cast<uint8_t>((x + y) % 2 ? 13 : 10);
      for (int k = 0; k < 3; ++k) r.samples[static_cast<size_t>((y * 12 + x) * 3 + k)] = v;
    }
  pixelate_overlay(r);
  for (int32_t y = 0; y < 6; ++y) {
    EXPECT_EQ(r.samples[static_cast<size_t>((y * 12 + 2) * 3)], 0);
    EXPECT_EQ(r.samples[static_cast<size_t>((y * 12 + 9) * 3)], 11);
  }
  // A 13-pixel-wide raster has a cut 1-pixel column of blocks at the right edge.
  RgbRaster edge = patterned(13, 6);
  pixelate_overlay(edge);
  EXPECT_EQ(edge.samples[static_cast<size_t>(12 * 3)], 12);  // that column's own mean
  EXPECT_EQ(edge.samples[0], 2);                             // mean of 0..5
}

TEST(RedactOverlay, BlurBoxFilterTwice) {
  // One bright pixel in a 3x3 raster, radius 2 with edge clamping: the row pass spreads
  // 250/5 over the middle row, the column pass 50/5 over everything.
  RgbRaster r{3, 3, std::vector<uint8_t>(27, 0)};
  for (int k = 0; k < 3; ++k) r.samples[static_cast<size_t>(4 * 3 + k)] = 250;
  blur_overlay(r);
  for (uint8_t v : r.samples) EXPECT_EQ(v, 10);

  // Under 3 pixels in a direction: drawn as cut.
  RgbRaster thin = patterned(21, 2);
  const auto before = thin.samples;
  blur_overlay(thin);
  EXPECT_EQ(thin.samples, before);

  // A uniform picture stays uniform.
  RgbRaster flat{40, 20, std::vector<uint8_t>(40 * 20 * 3, 77)};
  blur_overlay(flat);
  for (uint8_t v : flat.samples) EXPECT_EQ(v, 77);
}

}  // namespace
}  // namespace tw
