// Picture regions and their classification by colour statistics.
#include "parse/visuals.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/format.hpp"
#include "pdfengine/pixmap.hpp"
#include "pdfengine/text_page.hpp"

namespace tw::parse {

namespace {

// A region of fewer pixels is sampled at every pixel; a larger one at a step that keeps
// the samples between about 20000 and 80000 whatever the picture's size.
constexpr float kTargetSamples = 20000.0f;
// A region whose box is under this many render pixels on either side stays "image": too few
// samples would remain for the ratios to mean anything.
constexpr std::uint32_t kMinPixels = 12;

// Sample counts, not pixel counts. One sample may add to several counters at once, so the ratios
// need not sum to 1. dark_columns differs: it counts sampling columns with at least one dark
// sample.
struct Counters {
  std::uint32_t total = 0, centre = 0, centre_skin = 0, skin = 0, bright = 0, dark = 0, ink = 0, colourful = 0;
  std::uint32_t dark_columns = 0;
};

// Either of two rules is enough. The second admits light tones whose channels lie close together:
// (200, 190, 180) fails the first because red and green differ by only 10, but passes the second.
bool is_skin(int r, int g, int b, int chroma) {
  return (r >= 96 && g >= 41 && b >= 21 && chroma > 15 && r > b && r > g && std::abs(r - g) > 12) ||
         (r > g && r >= 181 && g >= 116 && b >= 81 && g > b);
}

}  // namespace

// Shifts only ASCII a to z, independent of the locale, and leaves other bytes as they are: "face"
// gives "[FACE]".
std::string region_label(std::string_view kind) {
  std::string upper(kind);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return tw::format("[{}]", upper);
}

// Maps the page-space box to render pixels, samples them on a grid and compares the resulting
// ratios with fixed thresholds. "image" is the answer whenever nothing can be measured or no test
// matches.
std::string classify_image_region(const Rect& region, const AnalysisRender& render, float scale, float page_width,
                                  float page_height) {
  if (render.width == 0 || render.height == 0 || render.components < 3) return "image";
  // Casting a non-finite box to pixels would be undefined; such a box shows nothing.
  for (float v : {scale, region.x, region.y, region.width, region.height}) {
    if (!std::isfinite(v)) return "image";
  }

  // Clamped in float first so that no cast sees a value outside the render.
  const float s = scale;
  const float fw = static_cast<float>(render.width);
  const float fh = static_cast<float>(render.height);
  // Starts round down and ends round up, so partly covered pixels count: at scale 2, x 10.3 and
  // width 20 give pixels 20 to 61. A box wholly outside the render collapses to size 0 and fails
  // the minimum below.
  const auto px0 = static_cast<std::int64_t>(std::clamp(std::floor(s * region.x), 0.0f, fw));
  const auto py0 = static_cast<std::int64_t>(std::clamp(std::floor(s * region.y), 0.0f, fh));
  const auto px1 = static_cast<std::int64_t>(std::clamp(std::ceil(s * (region.x + region.width)), 0.0f, fw));
  const auto py1 = static_cast<std::int64_t>(std::clamp(std::ceil(s * (region.y + region.height)), 0.0f, fh));
  const std::int64_t pw = std::max<std::int64_t>(px1 - px0, 0);
  const std::int64_t ph = std::max<std::int64_t>(py1 - py0, 0);
  if (pw < kMinPixels || ph < kMinPixels) return "image";

  // The step applies to both axes, hence the square root: 600 × 400 pixels are 12 times the
  // target, the step is 3, and 200 × 134 = 26800 samples are read.
  const auto step = std::max<std::int64_t>(
      static_cast<std::int64_t>(std::floor(std::sqrt(static_cast<float>(pw * ph) / kTargetSamples))), 1);
  // Rounded up so that a last partial step still gets a sample; its offset stays below pw, as with
  // 10 pixels and step 3: 0, 3, 6, 9.
  const std::int64_t columns = (pw + step - 1) / step;
  const std::int64_t rows = (ph + step - 1) / step;
  std::vector<bool> dark_column(static_cast<size_t>(columns), false);

  Counters c;
  const float fpw = static_cast<float>(std::max<std::int64_t>(pw, 1));
  const float fph = static_cast<float>(std::max<std::int64_t>(ph, 1));
  const size_t nbytes = render.pixels.size();
  for (std::int64_t j = 0; j < rows; ++j) {
    const std::int64_t y = py0 + j * step;
    for (std::int64_t k = 0; k < columns; ++k) {
      const std::int64_t x = px0 + k * step;
      const auto at = static_cast<size_t>(y) * render.stride + static_cast<size_t>(x) * render.components;
      // A sample past the end of the buffer is left out of the total too, so the ratios refer to
      // samples actually read.
      if (at + 2 >= nbytes) continue;
      const int r = render.pixels[at], g = render.pixels[at + 1], b = render.pixels[at + 2];
      const int mx = std::max({r, g, b});
      const int mn = std::min({r, g, b});
      const int chroma = mx - mn;
      const bool skin = is_skin(r, g, b, chroma);
      const float fy = static_cast<float>(y - py0) / fph;
      const float fx = static_cast<float>(x - px0) / fpw;
      // The window sits slightly above the middle, from 12 to 78 percent of the height.
      const bool centre = 0.12f < fy && fy < 0.78f && 0.2f < fx && fx < 0.8f;
      const float fr = static_cast<float>(r), fg = static_cast<float>(g), fb = static_cast<float>(b);
      const float luminance = 0.299f * fr + 0.587f * fg + 0.114f * fb;
      const bool bright = luminance > 225.0f;
      const bool dark = luminance < 105.0f;
      // Red or blue must clearly outweigh both other channels; greys and black fail because the
      // comparisons are strict.
      const bool ink = (fr > 1.35f * fg && fr > 1.25f * fb) || (fb > 1.25f * fr && fb > 1.15f * fg);
      const bool colourful = chroma > 45 && mx < 248;
      ++c.total;
      c.centre += centre;
      c.centre_skin += centre && skin;
      c.skin += skin;
      c.bright += bright;
      c.dark += dark;
      c.ink += ink;
      c.colourful += colourful;
      if (dark && !dark_column[static_cast<size_t>(k)]) {
        dark_column[static_cast<size_t>(k)] = true;
        ++c.dark_columns;
      }
    }
  }
  if (c.total == 0) return "image";

  const float total = static_cast<float>(c.total);
  const float bright_r = static_cast<float>(c.bright) / total;
  const float dark_r = static_cast<float>(c.dark) / total;
  const float colourful_r = static_cast<float>(c.colourful) / total;
  const float skin_r = static_cast<float>(c.skin) / total;
  const float ink_r = static_cast<float>(c.ink) / total;
  // Taken from the unclamped page box, so a region cut off by the render's edge keeps its true
  // shape.
  const float aspect = region.width / std::max(region.height, 1.0f);
  const float centre_skin_r = static_cast<float>(c.centre_skin) / static_cast<float>(std::max(c.centre, 1u));
  const float column_r = static_cast<float>(c.dark_columns) / static_cast<float>(std::max<std::int64_t>(columns, 1));

  // The tests run in order and the first match wins. Skin must be concentrated in the centre: at
  // an overall share of 0.5 the centre needs 0.56, so an evenly skin-coloured picture fails.
  if (aspect >= 0.62f && aspect <= 1.55f && skin_r >= 0.16f && centre_skin_r >= std::max(1.12f * skin_r, 0.2f) &&
      dark_r >= 0.025f) {
    return "face";
  }
  if (aspect >= 0.62f && ink_r >= 0.045f && colourful_r >= 0.07f && aspect <= 1.5f && bright_r >= 0.35f) {
    return "stamp";
  }
  // Dark strokes must be sparse overall yet touch at least 36 percent of the columns, which a
  // compact dark blob does not.
  if (aspect >= 2.0f && bright_r >= 0.58f && dark_r >= 0.008f && dark_r <= 0.32f && column_r >= 0.36f) {
    return "signature";
  }
  const float top_r = region.y / std::max(page_height, 1.0f);
  // On a page of 600 × 800 points the area limits are 120 and 76800 square points.
  const float area_r = region.width * region.height / std::max(page_width * page_height, 1.0f);
  if (top_r <= 0.35f && area_r >= 0.00025f && area_r <= 0.16f && (colourful_r >= 0.025f || dark_r >= 0.035f)) {
    return "logo";
  }
  return "image";
}

void classify_picture_regions(std::vector<Rect>& regions, const AnalysisRender& render, float scale, float page_width,
                              float page_height) {
  for (auto& region : regions) {
    // Regions with another type, or none, keep their type and text.
    if (region.sensitivity_type != "image") continue;
    std::string kind = classify_image_region(region, render, scale, page_width, page_height);
    // The label has to be built before kind is moved from.
    region.detected_text = region_label(kind);
    region.sensitivity_type = std::move(kind);
  }
}

PictureRegions picture_regions_from_blocks(std::span<const ImageBlockBox> blocks, float page_width, float page_height) {
  PictureRegions out;
  const float page_area = page_width * page_height;
  for (const auto& block : blocks) {
    out.shows_picture = true;
    const float w = block.x1 - block.x0;
    const float h = block.y1 - block.y0;
    // A picture covering over 70 percent of the page gives no region but has already set
    // shows_picture. A page area of 0 switches this test off.
    if (page_area > 0.0f && w * h > 0.7f * page_area) continue;
    // The type "image" marks the region as still open for classify_picture_regions.
    out.regions.push_back(Rect{block.x0, block.y0, w, h, std::string("image"), std::nullopt});
  }
  return out;
}

PictureRegions collect_picture_regions(const pdf::EnginePage& page, float page_width, float page_height) {
  auto text_page = pdf::new_text_page(page, pdf::TextPageOptions{pdf::kTextPreserveImages});
  // A failed extraction is not reported; the caller gets a default result.
  if (!text_page) return {};
  return picture_regions_of(*text_page, page_width, page_height);
}

PictureRegions picture_regions_of(const pdf::TextPage& text_page, float page_width, float page_height) {
  std::vector<ImageBlockBox> boxes;
  for (const auto& block : pdf::text_page_blocks(text_page)) {
    if (block.kind == pdf::BlockKind::Image)
      boxes.push_back({block.bbox.x0, block.bbox.y0, block.bbox.x1, block.bbox.y1});
  }
  return picture_regions_from_blocks(boxes, page_width, page_height);
}

// The render only views the pixmap's samples, so the pixmap must outlive it. Negative dimensions
// become 0 instead of wrapping to huge unsigned values, and classify_image_region answers "image"
// for a zero width or height.
AnalysisRender analysis_render_of(const pdf::Pixmap& pixmap) {
  if (!pixmap) return {};
  const auto samples = pixmap.samples();
  return {static_cast<std::uint32_t>(std::max(pixmap.width(), 0)),
          static_cast<std::uint32_t>(std::max(pixmap.height(), 0)),
          static_cast<std::uint32_t>(std::max(pixmap.components(), 0)),
          static_cast<std::uint32_t>(std::max(pixmap.stride(), 0)),
          std::span<const std::uint8_t>(samples.data(), samples.size())};
}

}  // namespace tw::parse
