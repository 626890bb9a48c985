#include "parse/page_regions.hpp"

namespace tw {

// Picture classification and barcode reading are not installed yet: no regions.
PictureScan find_picture_regions(const pdf::EnginePage& /*page*/) { return {}; }

void analyse_page_render(const pdf::Pixmap& /*render*/, float /*scale*/, std::vector<Rect>& /*regions*/) {}

}  // namespace tw
