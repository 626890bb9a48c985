#include "detect/word_edges.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/text.hpp"
#include "detect/name_check.hpp"

namespace tw::detect {
namespace {

bool is_mark(char32_t c) {
  const int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}
bool is_letter_part(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) || is_mark(c); }
bool is_digit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }

// Two neighbours belong to one word when both are letters (or marks) or both digits; a
// change between letters and digits is an edge of its own ("Seite3" stays two parts).
bool same_word(char32_t a, char32_t b) {
  return (is_letter_part(a) && is_letter_part(b)) || (is_digit(a) && is_digit(b));
}

// The e-mail clean-up cuts a label glued to the address ("E-Mailmax@…"); that cut is an
// edge of its own.
bool email_label_before(std::u32string_view t, uint32_t start) {
  static constexpr std::u32string_view kLabels[] = {U"mailan", U"mail"};
  for (auto label : kLabels) {
    if (start < label.size()) continue;
    bool same = true;
    for (size_t i = 0; i < label.size() && same; ++i) {
      char32_t c = t[start - label.size() + i];
      if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
      same = c == label[i];
    }
    if (same) return true;
  }
  return false;
}

void widen_to_words(std::u32string_view t, std::string_view type, uint32_t& start, uint32_t& end) {
  const bool label_cut = type == "email" && email_label_before(t, start);
  while (!label_cut && start > 0 && start < t.size() && same_word(t[start - 1], t[start])) --start;
  while (end > start && end < t.size() && same_word(t[end - 1], t[end])) ++end;
}

// A value made of digits and the punctuation numbers are written with.
bool numeric_value(std::u32string_view v) {
  bool digit = false;
  for (char32_t c : v) {
    if (is_digit(c)) {
      digit = true;
      continue;
    }
    if (c != U' ' && c != U'+' && c != U'-' && c != U'/' && c != U'.' && c != U'(' && c != U')' && c != U'\'')
      return false;
  }
  return digit;
}

// Dates are runs of their own: a time or page number one blank after a date is no
// part of it.
bool runs_over_neighbours(std::string_view type) { return type.find("date") == std::string_view::npos; }

bool widen_over_run(std::u32string_view t, uint32_t& start, uint32_t& end) {
  std::u32string seps = U" ";
  for (uint32_t i = start; i < end; ++i)
    if (!is_digit(t[i]) && t[i] != U' ' && seps.find(t[i]) == std::u32string::npos) seps.push_back(t[i]);
  auto sep = [&](char32_t c) { return seps.find(c) != std::u32string::npos; };
  bool widened = false;
  while (start >= 2 && is_digit(t[start]) && sep(t[start - 1]) && is_digit(t[start - 2])) {
    start -= 2;
    while (start > 0 && is_digit(t[start - 1])) --start;
    widened = true;
  }
  while (end >= 1 && end + 1 < t.size() && is_digit(t[end - 1]) && sep(t[end]) && is_digit(t[end + 1])) {
    end += 2;
    while (end < t.size() && is_digit(t[end])) ++end;
    widened = true;
  }
  return widened;
}

}  // namespace

void snap_to_word_edges(std::u32string_view t, uint32_t page, std::vector<RawMatch>& matches) {
  const auto n = static_cast<uint32_t>(t.size());
  for (RawMatch& m : matches) {
    if (m.page_number != page || m.start >= m.end || m.end > n) continue;
    uint32_t start = m.start, end = m.end;
    widen_to_words(t, m.sensitivity_type, start, end);
    bool run = false;
    if (runs_over_neighbours(m.sensitivity_type) && numeric_value(t.substr(start, end - start)))
      run = widen_over_run(t, start, end);
    if (start == m.start && end == m.end) continue;
    m.start = start;
    m.end = end;
    m.text = text::to_utf8(t.substr(start, end - start));
    if (run && m.sensitivity_type != "tax_id" && valid_tax_id(m.text)) {
      m.sensitivity_type = "tax_id";
      m.confidence = std::max<uint16_t>(m.confidence, 92);
    }
  }
}

}  // namespace tw::detect
