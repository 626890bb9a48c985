#include "parse/page_regions.hpp"

#include "parse/barcodes.hpp"
#include "parse/visuals.hpp"

namespace tw {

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

}  // namespace tw
