/*
 * Judges recognised text by its words: a text is split at white space, each token is reduced to
 * its letters, and tokens with three or more letters are counted or looked up in the German word
 * list. The list is cut from the embedded bytes on first use into a sorted vector of views, which
 * later lookups share and search by bisection. The two join functions turn recognised items or
 * lines of characters into one string of space-separated words that the measures can split again.
 */
#include "ocr/text_quality.hpp"

#include <algorithm>
#include <mutex>

#include "base/text.hpp"
#include "parse/page_text.hpp"

// The word list, linked in verbatim by german_words_data.cpp.
extern "C" const char tw_german_words_begin[];
extern "C" const char tw_german_words_end[];

namespace tw::ocr {

namespace {

std::vector<std::string_view> build_word_list() {
  std::string_view all(tw_german_words_begin, static_cast<size_t>(tw_german_words_end - tw_german_words_begin));
  std::vector<std::string_view> words;
  words.reserve(all.size() / 12);
  size_t at = 0;
  while (at < all.size()) {
    size_t lf = all.find('\n', at);
    if (lf == std::string_view::npos) lf = all.size();
    std::string_view line = all.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Entries are stored trimmed already; an empty line is skipped.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) words.push_back(line);
    // When the last line has no line feed, lf equals the size, so this lands one past the end and
    // the loop stops.
    at = lf + 1;
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

}  // namespace

const std::vector<std::string_view>& german_common_words() {
  // The views point into linked data that lasts as long as the program, and the static is
  // initialised once even when several threads arrive together.
  static const std::vector<std::string_view> words = build_word_list();
  return words;
}

bool is_german_common_word(std::string_view lower_word) {
  const auto& words = german_common_words();
  return std::binary_search(words.begin(), words.end(), lower_word);
}

float dictionary_ratio(std::string_view text) {
  uint32_t considered = 0;
  uint32_t found = 0;
  for (std::string_view token : text::split_white_space(text)) {
    auto [letters, count] = ocr_letters(token);
    if (count < 3) continue;
    ++considered;
    if (is_german_common_word(text::to_lower(letters))) ++found;
  }
  return considered == 0 ? 0.0f : static_cast<float>(found) / static_cast<float>(considered);
}

uint32_t count_ocr_tokens(std::string_view text) {
  uint32_t n = 0;
  for (std::string_view token : text::split_white_space(text)) {
    if (ocr_letters(token).count >= 3) ++n;
  }
  return n;
}

std::string join_item_texts(const std::vector<TextItem>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i].text;
  }
  return out;
}

std::string join_line_words(const std::vector<TextLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!line) continue;
    std::string word;
    for (const LineChar& c : *line) {
      if (c.ch == U' ') {
        if (!word.empty()) out += word + ' ';
        word.clear();
      } else {
        text::append_utf8(word, c.ch);
      }
    }
    // The last word of a line has no space behind it, so it is flushed here; otherwise it would be
    // lost when the next line starts with an empty word.
    if (!word.empty()) out += word + ' ';
  }
  return out;
}

}  // namespace tw::ocr
