#include "parse/page_regions.hpp"

#include <algorithm>

#include "parse/barcodes.hpp"
#include "parse/visuals.hpp"
#include "pdfengine/pixmap.hpp"

namespace tw {

namespace {

float analysis_scale(float width, float height) {
  float s = 2500.0f / std::max({width, height, 1.0f});
  return std::clamp(s, 1.0f, 2.0f);
}

// Pictures and codes on a page larger than this many pixels at the analysis scale are
// not looked for: a page box of 10^20 points is no page anyone has scanned, and its
// render would only run into the memory limit and end the whole parse.
constexpr double kMaxAnalysisPixels = 40'000'000.0;

bool analysis_render_fits(float width, float height, float scale) {
  const double pixels = static_cast<double>(width) * scale * static_cast<double>(height) * scale;
  return pixels <= kMaxAnalysisPixels;
}

}  // namespace

PictureScan find_picture_regions(const pdf::TextPage& text_page, float page_width, float page_height) {
  auto found = parse::picture_regions_of(text_page, page_width, page_height);
  return {std::move(found.regions), found.shows_picture};
}

void analyse_page_render(const pdf::Pixmap& render, float scale, float page_width, float page_height,
                         std::vector<Rect>& regions) {
  auto view = parse::analysis_render_of(render);
  parse::classify_picture_regions(regions, view, scale, page_width, page_height);
  auto codes = parse::find_barcode_regions(view, scale);
  regions.insert(regions.end(), codes.begin(), codes.end());
}

void analyse_page(const pdf::EnginePage& page, float page_width, float page_height, std::vector<Rect>& regions) {
  const float scale = analysis_scale(page_width, page_height);
  if (!analysis_render_fits(page_width, page_height, scale)) return;
  auto render = pdf::page_to_pixmap(page, pdf::Matrix::scale(scale), pdf::Colorspace::device_rgb());
  if (render) analyse_page_render(*render, scale, page_width, page_height, regions);
}

}  // namespace tw
