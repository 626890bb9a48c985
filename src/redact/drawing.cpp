/*
 * Puts a pixmap or a line of stamp text on a page through the PDF binding; a failed image is
 * reported to the caller, while a stamp reports only a shape that could not be created.
 */
#include "redact/drawing.hpp"

#include "pdfengine/image.hpp"
#include "pdfengine/shape.hpp"
#include "pdfengine/text_options.hpp"

namespace tw {

std::expected<void, std::string> place_image(pdf::PdfPage& page, pdf::PdfDocument& doc, const pdf::Rect& user_rect,
                                             const pdf::Pixmap& pixmap) {
  auto placed = pdf::insert_image(page, doc, user_rect, pdf::ImageFromPixmap{&pixmap});
  if (!placed) return std::unexpected(placed.error().display());
  return {};
}

PlaceTextOutcome place_text(pdf::PdfPage& page, pdf::PdfDocument& doc, float x, float y, std::string_view text,
                            const StampStyle& style) {
  auto shape = pdf::new_shape(page);
  if (!shape) return PlaceTextOutcome{shape.error().display()};
  // Starting from the defaults matters: options not set below, such as the font, keep the
  // binding's values.
  pdf::TextOptions options = pdf::default_text_options();
  options.fontsize = style.font_size;
  options.fill = pdf::Color::gray(style.fill_gray);
  options.fill_opacity = style.fill_opacity;
  options.rotate = style.rotate;
  // A stamp that cannot be placed is not worth failing the export for.
  if (pdf::insert_text(*shape, x, y, text, options)) (void)pdf::commit_shape(*shape, doc);
  return {};
}

}  // namespace tw
