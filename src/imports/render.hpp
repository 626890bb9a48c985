// The one road of every non-PDF import into a PDF: image bytes or an HTML page handed to
// the PDF engine under a hint that names the format, laid out, drawn into a new PDF and
// saved. Also the fixed text page that e-mails and word-processor files are shown on.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::imports {

// HTML pages are laid out on A4 portrait with an 11 pt em; images keep the size the
// engine's image handler gives them. The engine keeps a margin of two em on either side
// of an HTML page.
inline constexpr float kPageWidth = 595;
inline constexpr float kPageHeight = 842;
inline constexpr float kPageEm = 11;

// The pages an HTML page is laid out on; a wide table takes A4 landscape.
struct PageSize {
  float width = kPageWidth;
  float height = kPageHeight;
};
inline constexpr PageSize kLandscape{kPageHeight, kPageWidth};

// Renders `bytes` under `type_hint` ("text/html", "file.jpg", "file.png", "file.tif",
// "file.tiff") and saves the PDF at `output_path`; HTML is laid out on pages of `page`.
// Runs in the calling thread's engine context, so several imports may render at once.
std::expected<void, CommandError> render_to_pdf(std::string_view bytes, std::string_view type_hint,
                                                std::string_view output_path, PageSize page = {});

// A complete HTML page showing `text` (line breaks kept, long lines wrapped) under the
// heading `title`; both escaped.
std::string text_page_html(std::string_view title, std::string_view text);

// "&", "<", ">", '"' and "'" as entities; nothing else changes.
std::string escape_html(std::string_view text);

}  // namespace tw::imports
