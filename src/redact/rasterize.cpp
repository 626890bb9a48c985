/*
 * Re-renders an open document as pictures. Each source page is drawn to a grey pixmap, a page of
 * the same size is added to a fresh document, and the pixmap is laid over its full area. The first
 * step that fails ends the loop with an error naming the 1-based page, so a caller gets every page
 * or no document.
 */
#include "redact/rasterize.hpp"

#include "base/format.hpp"
#include "pdfengine/pixmap.hpp"
#include "redact/drawing.hpp"

namespace tw {

std::expected<pdf::PdfDocument, CommandError> rasterize_output_pages(const pdf::PdfDocument& source) {
  auto created = pdf::new_pdf_document();
  if (!created) return std::unexpected(CommandError::msg(format("new_pdf_document: {}", created.error().display())));
  pdf::PdfDocument out = std::move(*created);

  auto count = pdf::page_count(source);
  if (!count) return std::unexpected(CommandError::msg(format("page_count: {}", count.error().display())));

  for (int32_t i = 0; i < *count; ++i) {
    const int32_t p = i + 1;
    auto page = pdf::load_page(source, i);
    if (!page) return std::unexpected(CommandError::msg(format("resiscan load p{}: {}", p, page.error().display())));
    auto bounds = pdf::page_bounds(*page);
    if (!bounds) return std::unexpected(CommandError::msg(format("resiscan bounds p{}: {}", p, bounds.error().display())));
    // Only the picture is scaled, the new page keeps the source size: 612 x 792 becomes 1275 x
    // 1650 pixels placed on a 612 x 792 page.
    auto pix = pdf::page_to_pixmap(*page, pdf::Matrix::scale(kRasterScale), pdf::Colorspace::device_gray());
    if (!pix) return std::unexpected(CommandError::msg(format("resiscan rasterize p{}: {}", p, pix.error().display())));
    // An empty or inverted box leaves both at 0, which the check below answers with an error.
    float width = 0, height = 0;
    if (bounds->x0 < bounds->x1 && bounds->y0 < bounds->y1) {
      width = bounds->x1 - bounds->x0;
      height = bounds->y1 - bounds->y0;
    }
    if (!(width > 0) || !(height > 0))
      return std::unexpected(CommandError::msg(format("resiscan p{}: degenerate page size {}x{}", p, width, height)));
    auto new_page = pdf::new_pdf_page(out, -1, width, height);
    if (!new_page)
      return std::unexpected(CommandError::msg(format("resiscan new_page p{}: {}", p, new_page.error().display())));
    // The new page has no rotation of its own, so user space and page space differ only
    // by the y flip, which a full-page rectangle does not see.
    auto placed = place_image(*new_page, out, pdf::Rect{0, 0, width, height}, *pix);
    if (!placed) return std::unexpected(CommandError::msg(format("resiscan insert_image p{}: {}", p, placed.error())));
  }
  return out;
}

}  // namespace tw
