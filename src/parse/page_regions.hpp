// The visual regions of a page: pictures (with what they were recognised as) and
// barcodes / QR codes, as the parse core collects them for every page.
#pragma once

#include <vector>

#include "parse/parse_result.hpp"

namespace tw {

namespace pdf {
class EnginePage;
class Pixmap;
class TextPage;
}  // namespace pdf

struct PictureScan {
  std::vector<Rect> regions;
  // The page shows a picture at all (also one too small to become a region).
  bool shows_picture = false;
};

// The picture regions of a page, from its image-preserving text extraction (the one its
// words are read from).
PictureScan find_picture_regions(const pdf::TextPage& text_page, float page_width, float page_height);

// On the analysis render (scale points → pixels): classifies the picture regions in
// place and appends the barcode and QR-code regions after them.
void analyse_page_render(const pdf::Pixmap& render, float scale, float page_width, float page_height,
                         std::vector<Rect>& regions);

// Renders the page for analysis (about 2500 px on the long side, 1× to 2×) and analyses
// the render as above. A page too large to render, or a failed render, keeps its regions
// unclassified and gets no barcodes.
void analyse_page(const pdf::EnginePage& page, float page_width, float page_height, std::vector<Rect>& regions);

}  // namespace tw
