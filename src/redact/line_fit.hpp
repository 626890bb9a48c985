// Text boxes fitted to the glyphs they choose. A word box from the parser is taller than
// the glyphs (about 1.37 times the font size); at an ordinary leading of 1.2 it reaches
// into the next line, and the engine removes every glyph a box meets there, with no black
// box over the gap. Beside a box the same happens where a neighbour's glyph box is wider
// than its advance. Each box is trimmed so that it can no longer meet a glyph it does not
// choose; the glyphs it chooses are removed as before.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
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

// Whether the user chose (part of) the word: a box that stands on its line meets one of
// its glyphs as the reader sees it (its cell on the line, see pdf::glyph_cell_meets).
bool word_selected(const pdf::GlyphWord& word, const std::vector<pdf::Rect>& boxes);

// The characters of the word that a box standing on its line chooses, in order; empty
// for a word the boxes do not select.
std::string removed_characters(const pdf::GlyphWord& word, const std::vector<pdf::Rect>& boxes);

// `box` (page space) cut back so that the engine removes no glyph the box does not
// choose — of a line it only grazes, or of a neighbour whose glyph box is wider than its
// advance or, turned, reaches over the box — while every glyph it chooses stays removed.
// A box that chooses no glyph is returned unchanged; none when the two cannot be parted.
std::optional<pdf::Rect> fit_box_to_lines(const pdf::Rect& box, const std::vector<pdf::GlyphWord>& words);

// Fits every box of the text pages (not the OCR pages) of `pages` in place. Answers the
// pages where a box could not be parted from text it does not choose (left as drawn):
// such an export must not be called usable.
std::expected<std::vector<uint32_t>, CommandError> fit_boxes_to_lines(const pdf::PdfDocument& doc,
                                                                      std::vector<RedactPage>& pages,
                                                                      const std::vector<uint32_t>& ocr_pages);

// The same for the boxes of one page entry, with the page's words already read (contents
// only). Answers false when a box could not be parted.
bool fit_page_boxes(RedactPage& entry, const std::vector<pdf::GlyphWord>& words);

// Why an export with such a page is withheld.
std::string unparted_boxes_message(uint32_t page_number);

}  // namespace tw
