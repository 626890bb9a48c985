// Text boxes fitted to the lines they stand on. A word box from the parser is taller than
// the glyphs (about 1.37 times the font size); at an ordinary leading of 1.2 it reaches
// into the next line, and the engine removes every glyph a box meets there, with no black
// box over the gap. Each box is trimmed so that it can no longer meet the glyphs of a line
// it only grazes; the lines it stands on are removed as before.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/text_page.hpp"
#include "redact/redact_request.hpp"

namespace tw {

// Whether `box` stands on the line of `word`: it covers at least half of the word's
// height. A box that only grazes a word's top or bottom selects nothing of it.
bool box_stands_on(const pdf::Rect& box, const pdf::Rect& word);

// Whether the user chose (part of) the word: a box that stands on its line removes one
// of its glyphs by the engine's rule.
bool word_selected(const pdf::GlyphWord& word, const std::vector<pdf::Rect>& boxes);

// The characters of the word that a box standing on its line removes, in order; empty
// for a word the boxes do not select.
std::string removed_characters(const pdf::GlyphWord& word, const std::vector<pdf::Rect>& boxes);

// `box` (page space) trimmed above and below so that it removes no glyph of a line it
// does not stand on, while every glyph of the lines it stands on that it removed stays
// removed. A box that stands on no line, or whose lines overlap too much to part them,
// is returned unchanged.
pdf::Rect fit_box_to_lines(const pdf::Rect& box, const std::vector<pdf::GlyphWord>& words);

// Fits every box of the text pages (not the OCR pages) of `pages` in place.
std::expected<void, CommandError> fit_boxes_to_lines(const pdf::PdfDocument& doc, std::vector<RedactPage>& pages,
                                                     const std::vector<uint32_t>& ocr_pages);

}  // namespace tw
