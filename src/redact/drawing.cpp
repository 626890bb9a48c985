#include "redact/drawing.hpp"

namespace tw {

std::expected<void, std::string> place_image(pdf::PdfPage&, pdf::PdfDocument&, const pdf::Rect&, const pdf::Pixmap&) {
  return std::unexpected(std::string("image insertion not available in this build"));
}

PlaceTextOutcome place_text(pdf::PdfPage&, pdf::PdfDocument&, float, float, std::string_view, const StampStyle&) {
  return PlaceTextOutcome{"text insertion not available in this build"};
}

}  // namespace tw
