// The few drawing operations of the redaction engine on top of the binding: placing a
// picture and placing a line of text on a page.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "pdfengine/document.hpp"
#include "pdfengine/pixmap.hpp"

namespace tw {

// Places `pixmap` as a new image object drawn into `user_rect` (PDF user space, origin
// bottom-left). The error is the binding's display text.
std::expected<void, std::string> place_image(pdf::PdfPage& page, pdf::PdfDocument& doc, const pdf::Rect& user_rect,
                                             const pdf::Pixmap& pixmap);

// The binding's default text options (Helvetica) changed in these fields.
struct StampStyle {
  float font_size = 11;
  float fill_gray = 0;
  float fill_opacity = 1;
  int rotate = 0;  // multiple of 90
};

// Draws `text` with its baseline starting at (x, y) in page space and commits it to the
// page. `shape_error` is set when the drawing builder could not be started; errors of
// placing and committing are dropped.
struct PlaceTextOutcome {
  std::string shape_error;
};
PlaceTextOutcome place_text(pdf::PdfPage& page, pdf::PdfDocument& doc, float x, float y, std::string_view text,
                            const StampStyle& style);

}  // namespace tw
