// Two measures of how plausible a recognised text is: the share of its words that are
// German words, and the number of word-like tokens. The cascade and the orientation test
// judge OCR readings by them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/parse_result.hpp"

namespace tw::ocr {

// One character of a text line as the line engine reports it, with its rectangle in
// the image's pixels.
struct LineChar {
  char32_t ch = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// A text line; absent when the engine could not read it.
using TextLine = std::optional<std::vector<LineChar>>;

// The German word list, built once on first use: sorted views into the embedded text,
// looked up by binary search (exact byte comparison).
const std::vector<std::string_view>& german_common_words();
bool is_german_common_word(std::string_view lower_word);

// Of the tokens with at least 3 letters (letters only, lower-cased), the share found in
// the word list; 0 when no token qualifies.
float dictionary_ratio(std::string_view text);
// Tokens (split at Unicode white space) holding at least 3 letters.
uint32_t count_ocr_tokens(std::string_view text);

// The items' texts joined by single spaces.
std::string join_item_texts(const std::vector<TextItem>& items);
// Every word of every present line, each followed by one space; words are the runs
// between space characters.
std::string join_line_words(const std::vector<TextLine>& lines);

}  // namespace tw::ocr
