// Pictures on a page and what they show (face, stamp, signature, logo or plain image),
// by fixed colour statistics over a sparse sample grid of the page render. No model and
// no state: the same render always gives the same kinds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parse/parse_result.hpp"

namespace tw::pdf {
class EnginePage;
class Pixmap;
class TextPage;
}  // namespace tw::pdf

namespace tw::parse {

// The analysis render of a page: RGB pixels without alpha, as the parse core renders it.
struct AnalysisRender {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t components = 3;  // bytes per pixel; R, G, B are the first three
  std::uint32_t stride = 0;      // bytes per row
  std::span<const std::uint8_t> pixels;
};

// A view of a rendered pixmap; valid while the pixmap lives.
AnalysisRender analysis_render_of(const pdf::Pixmap& pixmap);

// "[FACE]" for "face": the display label of a region kind.
std::string region_label(std::string_view kind);

// What one picture region shows: "face", "stamp", "signature", "logo" or "image".
// `scale` is the render's pixels per point; page width and height are in points.
std::string classify_image_region(const Rect& region, const AnalysisRender& render, float scale, float page_width,
                                  float page_height);

// Classifies every region of kind "image" in list order and stores its kind and label.
void classify_picture_regions(std::vector<Rect>& regions, const AnalysisRender& render, float scale, float page_width,
                              float page_height);

// One image block of a page's structured text, in page points.
struct ImageBlockBox {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

struct PictureRegions {
  std::vector<Rect> regions;  // kind "image", no label
  bool shows_picture = false;
};

// The regions of a page's image blocks: every block makes the page show a picture, but a
// block covering more than 70 % of a page of positive area (a full-page scan) is no region.
PictureRegions picture_regions_from_blocks(std::span<const ImageBlockBox> blocks, float page_width, float page_height);

// The picture regions of a loaded page, from its structured text with image blocks kept.
// A failed extraction gives no regions and no picture; it is not an error.
PictureRegions collect_picture_regions(const pdf::EnginePage& page, float page_width, float page_height);

// The same from a structured text the caller made with `pdf::kTextPreserveImages`, so the
// page's words and its pictures come from one extraction.
PictureRegions picture_regions_of(const pdf::TextPage& text_page, float page_width, float page_height);

}  // namespace tw::parse
