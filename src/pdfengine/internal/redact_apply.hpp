// Private to the binding: the application of a page's redaction annotations.
#pragma once

#include <vector>

#include "pdfengine/internal/engine.hpp"

namespace tw::pdf::detail {

// One redaction annotation's area as the engine reads it: its quads when it has
// QuadPoints, else its Rect; `test` is the rectangle the engine intersects with.
struct RedactArea {
  bool quad = false;
  fz_quad q{};
  fz_rect r{};
  fz_rect test{};
  bool test_infinite = false;
};

// The engine's rules: a character goes when its box, shrunk by a tenth on each side,
// meets an area; black boxes are painted at the end of the page; links and free-text
// annotations that meet an area go; then the redaction annotations. The first image met
// ends the attempt before anything on the page was replaced (the content is only swapped
// at the end), and the engine's redaction takes the page instead. Kept by the caller
// outside the engine call, which must hold nothing with a destructor.
struct RedactionScratch {
  std::vector<RedactArea> areas;
  bool met_image = false;
};

// What the engine's `pdf_redact_page` does, with the same rules, order and output, but
// with the annotations' areas read once per page instead of once per character (the
// engine looks every annotation's dictionary up again for each one, about a third of an
// export's time on a text page). A page that draws an image is left to the engine's
// own redaction, which blanks the covered pixels. Answers whether the page had redaction
// annotations. Runs inside an engine call; failures are thrown as the engine's.
int apply_redactions(fz_context* ctx, pdf_document* doc, pdf_page* page, const pdf_redact_options* opts,
                     RedactionScratch& scratch);

}  // namespace tw::pdf::detail
