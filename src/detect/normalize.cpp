/*
 * Pulls apart page text that ran together, by inserting blanks at seams such as the one between a
 * label and its value, and takes match positions back to the original page. build_remap compares
 * the output of normalize_page_text with the original, and map_back applies the result to the
 * matches; build_offset_tables relates byte offsets to character positions. A rewriting step may
 * only add or drop blanks, because build_remap lines the two texts up on that assumption.
 */
#include "detect/normalize.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "detect/regex_cache.hpp"

namespace tw::detect {
namespace {

bool in_local_part_set(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '%' || c == '+' || c == '-';
}

// "([a-zäöüß])(\d)" → "$1 $2", except where the digit starts a run of local-part
// characters that reaches an "@" (the digit belongs to an e-mail address).
std::string split_lower_digit(const std::string& s) {
  // reaches_at[i]: the text from byte i on matches ^[A-Za-z0-9._%+-]*@
  std::vector<bool> reaches_at(s.size() + 1, false);
  // Filled from right to left, as each entry depends on the next, which keeps the test linear. In
  // "max90@" the "9" is followed by "0@", so nothing is split; "Tel30" becomes "Tel 30".
  for (size_t i = s.size(); i-- > 0;) reaches_at[i] = s[i] == '@' || (in_local_part_set(s[i]) && reaches_at[i + 1]);
  auto re = cached_regex(R"(([a-zäöüß])(\d))");
  std::string out;
  out.reserve(s.size() + 16);
  size_t copied = 0;
  re->for_each_match(s, [&](const Match& m) {
    if (reaches_at[m.end()]) return true;
    out.append(s, copied, m.start() - copied);
    out.append(m.text(s, 1));
    out.push_back(' ');
    out.append(m.text(s, 2));
    copied = m.end();
    return true;
  });
  out.append(s, copied, std::string::npos);
  return out;
}

}  // namespace

std::string normalize_page_text(std::string_view page_text) {
  std::string s = cached_regex(R"((\d)([A-Za-z]+@))")->replace_all(page_text, "$1 $2");
  {
    std::string piped;
    piped.reserve(s.size());
    for (char c : s) {
      if (c == '|')
        piped.append(" | ");
      else
        piped.push_back(c);
    }
    s = std::move(piped);
  }
  s = cached_regex(R"(\bIBAN([A-Z]{2}))")->replace_all(s, "IBAN $1");
  s = cached_regex(
          "(Address|Recipient|Bank|Phone|Email|Name|Vorname|Nachname|Telefon|Adresse|IBAN|BIC|Sender|Subject|Date|"
          "Geburtsdatum|Customer)([A-ZÄÖÜ])")
          ->replace_all(s, "$1 $2");
  s = cached_regex(R"((\d)(\+\d))")->replace_all(s, "$1 $2");
  s = cached_regex(R"(([A-Za-zÄÖÜäöüß])(\+49\d{7,13})([A-Za-z][A-Za-z0-9._%+-]*@))")->replace_all(s, "$1 $2 $3");
  s = split_lower_digit(s);
  s = cached_regex(R"((\d)([A-ZÄÖÜ][a-zäöüß]))")->replace_all(s, "$1 $2");
  // Collapsing comes last because the earlier steps, such as the one around '|', can leave double
  // blanks.
  s = cached_regex(" {2,}")->replace_all(s, " ");
  return s;
}

// "äb" gives byte_to_char {0, 0, 1, 2} and char_to_byte {0, 2, 3}. Entries for bytes inside a
// character stay 0, so only offsets at a character start or at the end are meaningful.
OffsetTables build_offset_tables(std::string_view text) {
  OffsetTables t;
  t.byte_to_char.assign(text.size() + 1, 0);
  t.char_to_byte.reserve(text.size() + 1);
  uint32_t ch = 0;
  size_t i = 0;
  while (i < text.size()) {
    t.byte_to_char[i] = ch;
    t.char_to_byte.push_back(static_cast<uint32_t>(i));
    text::next_code_point(text, i);
    ++ch;
  }
  t.byte_to_char[text.size()] = ch;
  t.char_to_byte.push_back(static_cast<uint32_t>(text.size()));
  return t;
}

std::optional<std::vector<uint32_t>> build_remap(std::string_view page_text, std::string_view normalized) {
  if (page_text == normalized) return std::nullopt;
  std::u32string o = text::to_u32(page_text);
  std::u32string s = text::to_u32(normalized);
  const size_t O = o.size();
  const size_t N = s.size();
  std::vector<uint32_t> remap(N + 1, 0);
  size_t i = 0;
  size_t j = 0;
  // For "ab12" turned into "ab 12" the map is {0, 1, 2, 2, 3, 4}: the inserted blank takes the
  // position of the character after it, and the last slot is the exclusive end.
  while (i < N) {
    if (j >= O) {
      remap[i++] = static_cast<uint32_t>(j);
    } else if (o[j] == s[i]) {
      remap[i++] = static_cast<uint32_t>(j++);
    } else if (o[j] == U' ') {
      ++j;
    } else {
      remap[i++] = static_cast<uint32_t>(j);
    }
  }
  for (size_t k = i; k <= N; ++k) remap[k] = static_cast<uint32_t>(std::min(j, O));
  return remap;
}

void map_back(std::vector<RawMatch>& matches, const std::optional<std::vector<uint32_t>>& remap,
              uint32_t page_char_count) {
  for (auto& m : matches) {
    if (remap) {
      const uint32_t n = static_cast<uint32_t>(remap->size() - 1);
      m.start = (*remap)[std::min(m.start, n)];
      m.end = (*remap)[std::min(m.end, n)];
    }
    m.end = std::min(m.end, page_char_count);
  }
}

}  // namespace tw::detect
