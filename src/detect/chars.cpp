/*
 * Answers Unicode class questions through ICU and decodes the character on either side of a byte
 * offset, giving U+FFFD where there is none.
 */
#include "detect/chars.hpp"

#include <unicode/uchar.h>

#include "base/text.hpp"

namespace tw::detect {

bool is_alphabetic(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)); }

bool is_numeric(char32_t cp) {
  int8_t t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

char32_t code_point_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0xFFFD;
  return text::next_code_point(s, i);
}

char32_t code_point_before(std::string_view s, size_t i) {
  if (i == 0 || i > s.size()) return 0xFFFD;
  // Steps back over continuation bytes to the lead byte: for "aä" and i = 3, decoding starts at
  // byte 1.
  size_t k = i - 1;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return text::next_code_point(s, k);
}

}  // namespace tw::detect
