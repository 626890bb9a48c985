/*
 * Builds a page's text together with the offset range of each word, and judges whether that text
 * is plausible. Text-layer words replace what the page holds, while OCR items are appended behind
 * it; both keep a running count in step with every character written.
 */
#include "parse/page_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace tw {

namespace {

uint32_t count32(const std::string& s) { return static_cast<uint32_t>(text::scalar_count(s)); }

// Expects lower-case input, as the list holds no capitals.
bool has_vowel(std::u32string_view s) {
  static constexpr std::u32string_view kVowels = U"aeiouäöüáéíóú";
  return std::any_of(s.begin(), s.end(), [](char32_t c) { return kVowels.find(c) != std::u32string_view::npos; });
}

}  // namespace

void build_page_text(const std::vector<LayerWord>& words, ParsedPage& page) {
  page.text.clear();
  page.items.clear();
  page.items.reserve(words.size());
  // Running scalar count, so the offsets cost one pass over each word.
  uint32_t count = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const LayerWord& w = words[i];
    // The line feed is counted before the next word starts: "Der" and "Hund" on two lines give
    // "Der \nHund " with ranges 0–4 and 5–10.
    if (i > 0 && (w.block != words[i - 1].block || w.line != words[i - 1].line)) {
      page.text.push_back('\n');
      ++count;
    }
    TextItem item;
    item.char_start = count;
    page.text.append(w.text);
    page.text.push_back(' ');
    count += count32(w.text) + 1;
    item.char_end = count;
    item.text = w.text;
    item.x = finite_or_zero(w.x0);
    item.y = finite_or_zero(w.y0);
    item.width = finite_or_zero(w.x1 - w.x0);
    item.height = finite_or_zero(w.y1 - w.y0);
    item.page_number = page.page_number;
    page.items.push_back(std::move(item));
  }
}

std::optional<LowConfidenceReason> sparse_text_note(size_t word_count, float width, float height) {
  // An A4 page, 595 × 842 = 500990, is large enough to be noted; A5 is not. Zero words give no
  // note, as such pages go to OCR.
  if (word_count >= 1 && word_count <= 7 && width * height > 400000.0f) return LowConfidenceReason::SparseTextLayer;
  return std::nullopt;
}

void merge_ocr_items(const std::vector<TextItem>& ocr_items, ParsedPage& page) {
  // Offsets continue behind any text already on the page.
  uint32_t count = count32(page.text);
  for (size_t i = 0; i < ocr_items.size(); ++i) {
    TextItem item = ocr_items[i];
    item.char_start = count;
    page.text.append(item.text);
    char separator = ' ';
    if (i + 1 < ocr_items.size()) {
      const TextItem& next = ocr_items[i + 1];
      // Heights 10 and 12 give a limit of 6, so y values 100 and 105 share a line and 100 and 107
      // do not. The floor of 1 keeps tiny or zero heights from breaking lines at the slightest
      // offset.
      float limit = 0.6f * std::max(1.0f, std::min(item.height, next.height));
      if (std::fabs(item.y - next.y) > limit) separator = '\n';
    }
    // The separator is one character inside the item's range, whether space or line feed.
    page.text.push_back(separator);
    count += count32(item.text) + 1;
    item.char_end = count;
    item.x = finite_or_zero(item.x);
    item.y = finite_or_zero(item.y);
    item.width = finite_or_zero(item.width);
    item.height = finite_or_zero(item.height);
    page.items.push_back(std::move(item));
  }
}

bool is_ocr_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c));
}

OcrLetters ocr_letters(std::string_view token) {
  OcrLetters out;
  size_t i = 0;
  while (i < token.size()) {
    char32_t c = text::next_code_point(token, i);
    if (is_ocr_letter(c)) {
      text::append_utf8(out.letters, c);
      ++out.count;
    }
  }
  return out;
}

bool ocr_text_readable(const std::string& page_text) {
  size_t tokens = 0;
  size_t with_vowel = 0;
  for (std::string_view token : text::split_white_space(page_text)) {
    ++tokens;
    auto [letters, letter_count] = ocr_letters(token);
    // Short tokens and numbers still count in `tokens` and so lower the share: "Rechnung Nr. 4711"
    // reaches 1/3 and fails, while adding "vom" gives 2/4 and passes.
    if (letter_count < 3) continue;
    if (has_vowel(text::to_u32(text::to_lower(letters)))) ++with_vowel;
  }
  // Text without tokens is unreadable, and returning here avoids dividing by zero.
  if (tokens == 0) return false;
  return static_cast<double>(with_vowel) / static_cast<double>(tokens) >= 0.35;
}

}  // namespace tw
