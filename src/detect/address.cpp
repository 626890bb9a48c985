/*
 * Finds German postal addresses in a page's text and adds them to the candidate list with a
 * confidence. Three regex passes look for full addresses separated by commas, for street lines and
 * for postcode lines; a street and a postcode line close behind it are then joined into one
 * candidate. A street is also added on its own, joined or not, while a postcode line is added
 * alone only if no street took it.
 */
#include "detect/address.hpp"

#include <string>

#include "base/format.hpp"
#include "base/text.hpp"
#include "detect/chars.hpp"
#include "detect/regex_cache.hpp"

namespace tw::detect {
namespace {

constexpr std::string_view kTownStopWords[] = {"der",           "die",          "das",       "herr",
                                               "frau",          "bürgermeister", "biirgermeister", "dienstgeb",
                                               "telefon",       "fax",          "email",     "e-mail"};

// Compares whole words after lower-casing, so "Telefon" matches and a longer word containing it
// does not.
bool is_town_stop_word(std::string_view w) {
  std::string lower = text::to_lower(w);
  for (auto s : kTownStopWords)
    if (lower == s) return true;
  return false;
}

struct Range {
  size_t start;
  size_t end;
};

// The postcode line's byte range, or none when the match is dropped.
std::optional<Range> postcode_line(std::string_view text, const Match& m) {
  Span town = m.group(2);
  // A letter right behind the match means the town was cut inside a word: "12345 BerlinX" matches
  // up to "Berlin" and is dropped.
  if (town.end < text.size()) {
    char32_t next = code_point_at(text, town.end);
    if (is_ascii_letter(next) || is_german_letter_extra(next)) return std::nullopt;
  }
  std::string_view t = text.substr(town.start, town.size());
  size_t kept_end = town.start;
  size_t kept = 0;
  size_t pos = 0;
  size_t index = 0;
  // Keeps up to five words and ends before a stop word: "10115 Berlin Telefon" is cut to "10115
  // Berlin". A stop word in first place drops the match.
  while (kept < 5) {
    size_t sep = t.find_first_of(" \t", pos);
    std::string_view word = t.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
    if (is_town_stop_word(word)) {
      if (index == 0) return std::nullopt;
      break;
    }
    ++kept;
    kept_end = town.start + pos + word.size();
    if (sep == std::string_view::npos) break;
    pos = sep + 1;
    ++index;
  }
  return Range{m.group(1).start, kept_end};
}

bool only_separators(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = text::next_code_point(s, i);
    if (!(c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == 0xB7)) return false;
  }
  return true;
}

}  // namespace

void find_address_candidates(std::string_view text, uint32_t page, const std::vector<uint32_t>& b2c,
                             CandidateList& list) {
  // Offsets are bytes of `text` and `to` can equal its size, so b2c needs an entry for that
  // position too.
  auto push = [&](size_t from, size_t to, std::string value, uint16_t conf) {
    list.add(RawMatch{"address", std::move(value), b2c[from], b2c[to], page, conf, false, 0});
  };

  cached_regex_ci(
      R"(([A-ZÄÖÜßa-zäöü]+(?:straße|str\.|weg|platz|gasse|allee|ring|damm|ufer))\s*,\s*(\d+)\s*,\s*([A-ZÄÖÜßa-zäöü]+)\s*,\s*(\d{5})\s*,)")
      ->for_each_match(text, [&](const Match& m) {
        // The candidate ends just before the closing comma.
        push(m.start(), m.end() - 1,
             tw::format("{}, {}, {}, {}", m.text(text, 1), m.text(text, 2), m.text(text, 3), m.text(text, 4)), 75);
        return true;
      });

  std::vector<Range> streets;
  cached_regex_ci(
      R"((?:[A-ZÄÖÜ][A-Za-zÄÖÜäöüß.-]*(?:[ \t]+[A-ZÄÖÜ][A-Za-zÄÖÜäöüß.-]*){0,3}[ \t]+(?:strasse|str\.|straße|weg|platz|gasse|allee|ring|damm|ufer|chaussee|promenade)[ \t]*\d+[a-zA-Z]?|[A-ZÄÖÜ][A-Za-zÄÖÜäöüß.-]*(?:strasse|str\.|straße|weg|platz|gasse|allee|ring|damm|ufer|chaussee|promenade)[ \t]*\d+[a-zA-Z]?))")
      ->for_each_match(text, [&](const Match& m) {
        streets.push_back({m.start(), m.end()});
        return true;
      });

  std::vector<Range> postcodes;
  cached_regex(
      R"(\b(\d{5})[ \t]+([A-ZÄÖÜa-zäöü][a-zäöüß]+(?:(?:[ \t]+(?:am|an|der|vor)){1,2}[ \t]+[A-ZÄÖÜ][a-zäöüß]+|[ \t]+[A-ZÄÖÜ][a-zäöüß]+)*(?:\s*\(([A-ZÄÖÜ][a-zäöüß]+)\))?))")
      ->for_each_match(text, [&](const Match& m) {
        if (auto r = postcode_line(text, m)) postcodes.push_back(*r);
        return true;
      });

  std::vector<bool> used(postcodes.size(), false);
  for (const auto& s : streets) {
    for (size_t k = 0; k < postcodes.size(); ++k) {
      const auto& p = postcodes[k];
      // The postcode must begin 0 to 8 bytes behind the street with nothing but separators
      // between. In "Hauptstr. 5, 10115 Berlin" the gap is 2 bytes, so both are joined.
      if (used[k] || p.start < s.end || p.start > s.end + 8) continue;
      if (!only_separators(text.substr(s.end, p.start - s.end))) continue;
      // A street takes the first postcode that fits, and the mark keeps a later street from taking
      // it again.
      used[k] = true;
      push(s.start, p.end, std::string(text.substr(s.start, p.end - s.start)), 78);
      break;
    }
  }
  for (const auto& s : streets) push(s.start, s.end, std::string(text.substr(s.start, s.end - s.start)), 70);
  for (size_t k = 0; k < postcodes.size(); ++k)
    if (!used[k])
      push(postcodes[k].start, postcodes[k].end,
           std::string(text.substr(postcodes[k].start, postcodes[k].end - postcodes[k].start)), 65);
}

}  // namespace tw::detect
