// Character classes and UTF-8 walking shared by the detection stages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::detect {

bool is_alphabetic(char32_t cp);  // Unicode Alphabetic
bool is_numeric(char32_t cp);     // general categories Nd, Nl, No
inline bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }
// A letter, digit or "_" in the sense of the word-list edge test.
inline bool is_word_char(char32_t cp) {
  return (cp < 0x80 && ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                        cp == '_')) ||
         is_alphanumeric(cp);
}
inline bool is_ascii_digit(char32_t cp) { return cp >= '0' && cp <= '9'; }
inline bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }
inline bool is_german_letter_extra(char32_t cp) {
  return cp == U'Ä' || cp == U'Ö' || cp == U'Ü' || cp == U'ä' || cp == U'ö' || cp == U'ü' || cp == U'ß';
}

// Byte offset of the start of the character that holds byte `i` (snaps back over
// continuation bytes).
inline size_t char_start_at_or_before(std::string_view s, size_t i) {
  if (i > s.size()) i = s.size();
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// The code point starting at byte i; U+FFFD past the end.
char32_t code_point_at(std::string_view s, size_t i);
// The code point that ends just before byte i (i at a character start).
char32_t code_point_before(std::string_view s, size_t i);

}  // namespace tw::detect
