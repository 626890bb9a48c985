// Page text and character offsets: from the text layer's words, from OCR items, and the
// two judgements made on a page's text (sparse text layer, unreadable OCR).
//
// Offsets count Unicode scalar values; every item's range covers its word and the one
// separator written behind it, so a line feed never lies inside an item's range.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parse/parse_result.hpp"

namespace tw {

// A word of the text layer as the page text needs it: text, box corners and the
// (block, line) pair that decides where a line break goes.
struct LayerWord {
  std::string text;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint64_t block = 0;
  uint64_t line = 0;
};

// Fills `page.text` and `page.items` from the words in reading order.
void build_page_text(const std::vector<LayerWord>& words, ParsedPage& page);

// "sparseTextLayer" for 1 to 7 words on a page larger than 400000 square points.
std::optional<LowConfidenceReason> sparse_text_note(size_t word_count, float width, float height);

// Appends OCR items to the page's text and items; a new line starts where the vertical
// distance of neighbours exceeds 0.6 × max(1, the smaller height).
void merge_ocr_items(const std::vector<TextItem>& ocr_items, ParsedPage& page);

// Whether recognised text reads like language: at least 35 % of the white-space tokens
// hold three or more letters with a vowel among them.
bool ocr_text_readable(const std::string& page_text);

// A letter of the OCR text measures: an ASCII letter, or a character from U+00AA up that
// Unicode calls alphabetic (digits, punctuation and U+0080 to U+00A9 are not).
bool is_ocr_letter(char32_t c);
// The letters of one token, in order, and how many there are.
struct OcrLetters {
  std::string letters;
  size_t count = 0;
};
OcrLetters ocr_letters(std::string_view token);

// A coordinate the writer could not express (NaN, ±infinity) stored as 0, so that a
// result always reads back.
inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace tw
