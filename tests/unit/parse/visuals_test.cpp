// Picture regions and their classification on synthetic face, stamp, signature and logo crops.
#include "parse/visuals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tw::parse {
namespace {

// Paints synthetic pictures into an in-memory page render and checks which kind the classifier
// gives each one. Colour functions over the unit square describe the pictures, Page::paint turns
// them into pixels, and render() hands those pixels to the classifier with a box in points and a
// scale. Later tests leave the painted crops for damaged renders, a large checkerboard, the
// storing of kind and label, and the step from image blocks to regions.
struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kSkin{224, 172, 140};
constexpr Rgb kHair{40, 30, 20};
constexpr Rgb kStampRed{200, 30, 30};
constexpr Rgb kStampBlue{30, 60, 200};
constexpr Rgb kInk{20, 20, 40};
constexpr Rgb kBrand{20, 100, 200};

// A page render at scale 1 (one pixel per point), white, 600 × 800.
struct Page {
  std::uint32_t width = 600, height = 800;
  std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(600 * 800 * 3, 255);

  // Paints the picture at (x, y) of w × h with colour(u, v), u and v in 0..1 across it.
  void paint(int x, int y, int w, int h, const std::function<Rgb(float, float)>& colour) {
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        // The half-pixel offset samples pixel centres, so u and v never reach 0 or 1: across 100
        // pixels u runs from 0.005 to 0.995.
        const Rgb c = colour((i + 0.5f) / static_cast<float>(w), (j + 0.5f) / static_cast<float>(h));
        // Rows follow each other without padding, three bytes per pixel. There is no clipping, so
        // x + w must stay within 600 and y + h within 800.
        auto* p = &rgb[(static_cast<size_t>(y + j) * width + static_cast<size_t>(x + i)) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
      }
    }
  }
  // The render views the bytes of rgb instead of copying them, so the Page must outlive it and
  // later painting shows through.
  AnalysisRender render() const { return {width, height, 3, width * 3, rgb}; }
};

Rect region(float x, float y, float w, float h) { return Rect{x, y, w, h, std::string("image"), std::nullopt}; }

Rgb face(float u, float v) {
  if (v < 0.1f) return kHair;
  // The skin is an ellipse around (0.5, 0.45) with half-axes 0.36 and 0.4. At u = 0.1, du is about
  // -1.11, so that point is already white at any height.
  const float du = (u - 0.5f) / 0.36f, dv = (v - 0.45f) / 0.4f;
  if (du * du + dv * dv > 1.0f) return kWhite;
  const bool eye = v > 0.35f && v < 0.4f && std::abs(u - 0.5f) > 0.08f && std::abs(u - 0.5f) < 0.18f;
  return eye ? kHair : kSkin;
}
// Swaps skin and white below the hair strip and keeps the dark parts. Comparing red alone is
// enough because the three colours differ there: 224, 255 and 40. The amount of skin stays
// substantial but moves from the centre to the border.
Rgb face_inside_out(float u, float v) {
  const Rgb c = face(u, v);
  return c.r == kSkin.r ? kWhite : (c.r == kWhite.r && v > 0.1f ? kSkin : c);
}
Rgb ring(Rgb ink, float u, float v) {
  const float d = std::hypot(u - 0.5f, v - 0.5f);
  // An outer ring plus a short horizontal bar through the centre, 0.06 of the height thick. Since
  // u and v are fractions of the box, a box that is not square turns the ring into an ellipse.
  return (d > 0.38f && d < 0.45f) || (d < 0.2f && std::abs(v - 0.5f) < 0.03f) ? ink : kWhite;
}
// A stroke wandering across the strip from `from` to `to` (fractions of its width).
Rgb stroke(float from, float to, float u, float v) {
  if (u < from || u > to) return kWhite;
  // The line swings between 0.2 and 0.8 of the height. At 100 pixels high the stroke is about 2.4
  // pixels thick, so ink stays sparse while touching nearly every column between the two ends.
  const float line = 0.5f + 0.3f * std::sin(u * 25.0f);
  return std::abs(v - line) < 0.012f ? kInk : kWhite;
}

TEST(Visuals, ClassifiesSyntheticCrops) {
  // Several rows differ from an accepted one in a single property, which pins the rule that
  // decides. The stamp passes at 110 × 90 (ratio 1.22) and fails at 170 × 100 (1.7); the brand
  // colour is a logo at y = 40 and a plain image at y = 500.
  struct Case {
    const char* name;
    Rect box;
    std::function<Rgb(float, float)> colour;
    const char* kind;
  } cases[] = {
      {"face", region(50, 400, 100, 120), face, "face"},
      {"skin only at the border", region(50, 400, 100, 120), face_inside_out, "image"},
      {"red stamp", region(300, 400, 100, 100), [](float u, float v) { return ring(kStampRed, u, v); }, "stamp"},
      {"blue stamp", region(300, 400, 110, 90), [](float u, float v) { return ring(kStampBlue, u, v); }, "stamp"},
      {"stamp too wide", region(300, 400, 170, 100), [](float u, float v) { return ring(kStampRed, u, v); }, "image"},
      {"signature", region(100, 600, 300, 100), [](float u, float v) { return stroke(0.1f, 0.9f, u, v); }, "signature"},
      {"stroke over too few columns", region(100, 600, 300, 100),
       [](float u, float v) { return stroke(0.1f, 0.3f, u, v); }, "image"},
      {"logo near the top", region(40, 40, 80, 40), [](float, float) { return kBrand; }, "logo"},
      {"same picture lower down", region(40, 500, 80, 40), [](float, float) { return kBrand; }, "image"},
      {"logo too large for a logo", region(0, 0, 500, 400), [](float, float) { return kBrand; }, "image"},
      {"plain light picture", region(200, 100, 100, 100),
       [](float, float) {
         return Rgb{230, 230, 230};
       },
       "image"},
  };
  for (const auto& c : cases) {
    // A fresh page for each case keeps the paint of one picture out of the next one's box.
    Page page;
    page.paint(static_cast<int>(c.box.x), static_cast<int>(c.box.y), static_cast<int>(c.box.width),
               static_cast<int>(c.box.height), c.colour);
    EXPECT_EQ(classify_image_region(c.box, page.render(), 1.0f, 600, 800), c.kind) << c.name;
  }
}

TEST(Visuals, FaceIsTestedBeforeStamp) {
  // Skin in the centre, a red ring around it: both rules hold, the face wins.
  Page page;
  page.paint(100, 400, 100, 100, [](float u, float v) {
    const Rgb inked = ring(kStampRed, u, v);
    // Ink is tested first so that the ring and the centre bar stay red; hair and skin fill what is
    // left of the middle.
    if (inked.r == kStampRed.r) return inked;
    const float d = std::hypot(u - 0.5f, v - 0.5f);
    if (d < 0.15f && v < 0.45f) return kHair;
    return d < 0.3f ? kSkin : kWhite;
  });
  EXPECT_EQ(classify_image_region(region(100, 400, 100, 100), page.render(), 1.0f, 600, 800), "face");
}

TEST(Visuals, UnusableRendersAndTinyBoxes) {
  Page page;
  // The whole page has the logo colour, so a result other than "logo" below comes from the render
  // or the box and not from the picture.
  page.paint(0, 0, 600, 800, [](float, float) { return kBrand; });
  const AnalysisRender good = page.render();
  AnalysisRender grey = good;
  grey.components = 1;
  AnalysisRender empty = good;
  empty.width = 0;
  // 5 × 40 points render to 10 pixels across at scale 2.
  EXPECT_EQ(classify_image_region(region(20, 20, 5, 40), good, 2.0f, 300, 400), "image");
  // Six points at scale 2 give 12 pixels, which is enough, so the smallest usable side lies above
  // 10 and at most at 12.
  EXPECT_EQ(classify_image_region(region(20, 20, 6, 40), good, 2.0f, 300, 400), "logo");
  EXPECT_EQ(classify_image_region(region(20, 20, 80, 40), grey, 1.0f, 600, 800), "image");
  EXPECT_EQ(classify_image_region(region(20, 20, 80, 40), empty, 1.0f, 600, 800), "image");
  // The box starts right of and below the 600 × 800 page, which leaves no pixel to sample.
  EXPECT_EQ(classify_image_region(region(700, 900, 80, 40), good, 1.0f, 600, 800), "image");
  EXPECT_EQ(classify_image_region(region(NAN, 20, 80, 40), good, 1.0f, 600, 800), "image");
  // Pixel bytes shorter than the size promises: the missing samples are skipped.
  AnalysisRender cut = good;
  // Rows 0 to 29 remain. The box covers rows 20 to 59, so its first ten rows still decide for the
  // logo; with ten rows left in the next step, none of the box remains.
  cut.pixels = cut.pixels.first(600 * 3 * 30);
  EXPECT_EQ(classify_image_region(region(20, 20, 80, 40), cut, 1.0f, 600, 800), "logo");
  cut.pixels = cut.pixels.first(600 * 3 * 10);
  EXPECT_EQ(classify_image_region(region(20, 20, 80, 40), cut, 1.0f, 600, 800), "image");
}

TEST(Visuals, LargePicturesAreSampledOnAGrid) {
  // 2000 × 1500 pixels: the grid step is 12, the statistics those of the whole picture.
  std::vector<std::uint8_t> rgb(2000 * 1500 * 3, 255);
  for (size_t y = 0; y < 1500; ++y) {
    for (size_t x = 0; x < 2000; ++x) {
      // Squares of 40 pixels, half of them red. They are wider than the grid step, so the samples
      // meet both colours.
      if ((x / 40 + y / 40) % 2 == 0) {
        rgb[(y * 2000 + x) * 3] = 220;
        rgb[(y * 2000 + x) * 3 + 1] = 0;
        rgb[(y * 2000 + x) * 3 + 2] = 0;
      }
    }
  }
  // The row stride is 2000 × 3 = 6000 bytes. At scale 2 the box of 1000 × 750 points covers
  // exactly these pixels.
  const AnalysisRender render{2000, 1500, 3, 6000, rgb};
  EXPECT_EQ(classify_image_region(region(0, 0, 1000, 750), render, 2.0f, 1000, 750), "stamp");
}

TEST(Visuals, ClassifyRegionsStoresKindAndLabel) {
  Page page;
  page.paint(40, 40, 80, 40, [](float, float) { return kBrand; });
  std::vector<Rect> regions = {region(40, 40, 80, 40), region(300, 300, 50, 50),
                               Rect{40, 40, 80, 40, std::string("qr_code"), std::string("[QR_CODE]")}};
  // Works in place. The third region lies on the same logo-coloured pixels as the first but
  // already has a specific kind, which must survive; the second lies on blank paper and stays an
  // image while still gaining a label.
  classify_picture_regions(regions, page.render(), 1.0f, 600, 800);
  EXPECT_EQ(regions[0], (Rect{40, 40, 80, 40, std::string("logo"), std::string("[LOGO]")}));
  EXPECT_EQ(regions[1], (Rect{300, 300, 50, 50, std::string("image"), std::string("[IMAGE]")}));
  EXPECT_EQ(regions[2], (Rect{40, 40, 80, 40, std::string("qr_code"), std::string("[QR_CODE]")}));
  EXPECT_EQ(region_label("signature"), "[SIGNATURE]");
}

TEST(Visuals, RegionsFromImageBlocks) {
  // Blocks are given by two corners, regions by corner and size: {10, 20, 110, 70} becomes 100
  // wide and 50 high.
  const std::vector<ImageBlockBox> blocks = {{10, 20, 110, 70}, {0, 0, 600, 800}, {300, 400, 300, 400}};
  const auto page = picture_regions_from_blocks(blocks, 600, 800);
  EXPECT_TRUE(page.shows_picture);
  // The full-page scan is no region; the empty block is.
  ASSERT_EQ(page.regions.size(), 2u);
  EXPECT_EQ(page.regions[0], (Rect{10, 20, 100, 50, std::string("image"), std::nullopt}));
  EXPECT_EQ(page.regions[1], (Rect{300, 400, 0, 0, std::string("image"), std::nullopt}));

  // 590 of 600 points is about 98 % of the page, so a scan need not reach every edge to count as
  // full-page.
  const auto scan_only = picture_regions_from_blocks(std::vector<ImageBlockBox>{{0, 0, 590, 800}}, 600, 800);
  EXPECT_TRUE(scan_only.shows_picture);
  EXPECT_TRUE(scan_only.regions.empty());

  // With a page width of 0 no coverage can be worked out, so the full-page block is kept as well.
  EXPECT_EQ(picture_regions_from_blocks(blocks, 0, 800).regions.size(), 3u);
  EXPECT_FALSE(picture_regions_from_blocks({}, 600, 800).shows_picture);
}

}  // namespace
}  // namespace tw::parse
