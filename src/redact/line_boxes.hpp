// Boxes of values that run across a line end. A value read over a line break (a street
// at the end of one line, its town at the start of the next) is named by one box, the
// union of its words; that box covers both lines from the left of the lower part to
// the right of the upper part and would remove every word of both lines. Redacted as
// one box per line over the value's own words, the rest of both lines stays.
#pragma once

#include <cstddef>
#include <vector>

#include "pdfengine/text_page.hpp"
#include "redact/redact_request.hpp"

namespace tw {

// The boxes that redact `box` on a page with `words`: one per line of the value's words
// when the box names its value and that value is found, in order, among the words the
// box covers on more than one line; otherwise the box itself. Each split box keeps the
// box's type and text, so the token and the checks still see one value.
std::vector<Rect> split_at_line_ends(const Rect& box, const std::vector<pdf::TextWord>& words);

// Applies `split_at_line_ends` to every box of the text pages of `pages` (pages in
// `ocr_pages` have no text words and are left as they are). Answers how many boxes the
// split added, so that counts of redactions still count the boxes the user chose.
size_t split_boxes_at_line_ends(const pdf::PdfDocument& doc, std::vector<RedactPage>& pages,
                              const std::vector<uint32_t>& ocr_pages);

}  // namespace tw
