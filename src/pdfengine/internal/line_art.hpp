// Private to the binding: removal of vector paths that lie wholly under redaction areas.
// The 1.21 engine's redaction leaves line art alone, so the binding filters the content
// streams itself before the engine applies the annotations.
#pragma once

#include <vector>

#include "pdfengine/internal/engine.hpp"

namespace tw::pdf::detail {

// Rewrites the page's content (and the form XObjects it draws, as new instances) without
// the path-painting operators whose painted bounds lie inside one of `areas` (PDF user
// space). A path only partly covered stays, and so does a clipping path. Answers whether
// anything was removed.
Result<bool> remove_covered_line_art(pdf_page* page, std::vector<fz_rect> areas);

// The areas of the page's redaction annotations in PDF user space.
Result<std::vector<fz_rect>> redaction_areas(pdf_page* page);

}  // namespace tw::pdf::detail
