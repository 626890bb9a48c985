// Small parse results built by code for the detection tests: a page whose words get
// boxes on a fixed grid (6 points per character, 12 points per line).
#pragma once

#include <string>
#include <vector>

#include "base/text.hpp"
#include "parse/parse_result.hpp"

namespace tw::detect::test {

inline ParsedPage grid_page(uint32_t number, const std::string& text) {
  ParsedPage p;
  p.page_number = number;
  p.width = 595;
  p.height = 842;
  p.text = text;
  std::u32string t = tw::text::to_u32(text);
  size_t line = 0, col = 0, i = 0;
  while (i < t.size()) {
    if (t[i] == U' ' || t[i] == U'\n') {
      if (t[i] == U'\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
      ++i;
      continue;
    }
    size_t j = i;
    while (j < t.size() && t[j] != U' ' && t[j] != U'\n') ++j;
    TextItem it;
    it.text = tw::text::to_utf8(std::u32string_view(t).substr(i, j - i));
    it.x = 10.0f + 6.0f * static_cast<float>(col);
    it.y = 10.0f + 12.0f * static_cast<float>(line);
    it.width = 6.0f * static_cast<float>(j - i);
    it.height = 10.0f;
    it.page_number = number;
    it.char_start = static_cast<uint32_t>(i);
    it.char_end = static_cast<uint32_t>(std::min(j + 1, t.size()));
    p.items.push_back(it);
    col += j - i;
    i = j;
  }
  return p;
}

inline ParseResult one_page(const std::string& text) {
  ParseResult r;
  r.pages.push_back(grid_page(1, text));
  r.page_count = 1;
  return r;
}

}  // namespace tw::detect::test
