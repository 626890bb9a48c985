/*
 * Turns the user's word lists and regular expressions into matchers and runs them over page text.
 * Compilation comes first: a usable pattern becomes one matcher that carries its scaled confidence
 * and a flag for word lists. Matching then takes the matchers in that order and appends to the
 * caller's list, so overlapping hits of different matchers stay side by side. The flag decides
 * whether a hit must also pass the edge check.
 */
#include "detect/custom_patterns.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "detect/chars.hpp"

namespace tw::detect {

uint16_t custom_confidence(double c) {
  // NaN becomes 0 first, because std::clamp would let it through and converting NaN to an integer
  // is undefined.
  double v = std::clamp(std::isnan(c) ? 0.0 : c, 0.0, 1.0) * 99.0;
  return static_cast<uint16_t>(std::trunc(v));
}

std::vector<CustomMatcher> compile_custom_patterns(const std::vector<CustomPattern>& patterns) {
  std::vector<CustomMatcher> out;
  for (const auto& p : patterns) {
    const uint16_t conf = custom_confidence(p.confidence);
    if (p.kind && *p.kind == "dictionary") {
      std::vector<std::string> words;
      for (const auto& e : p.entries)
        if (text::scalar_count(e) >= 2) words.push_back(e);
      if (words.empty()) continue;
      // Longer words go first, so an alternation tried from left to right meets "Anna Maria"
      // before "Anna".
      std::stable_sort(words.begin(), words.end(),
                       [](const std::string& a, const std::string& b) {
                         return text::scalar_count(a) > text::scalar_count(b);
                       });
      std::vector<std::string> escaped;
      std::string prev_lower;
      for (size_t i = 0; i < words.size(); ++i) {
        std::string lower = text::to_lower(words[i]);
        if (i > 0 && lower == prev_lower) continue;
        prev_lower = std::move(lower);
        escaped.push_back(escape_literal(words[i]));
      }
      auto re = compile_word_list(escaped);
      if (!re) continue;
      out.push_back(CustomMatcher{p.sensitivity_type, std::move(*re), conf, true});
    } else {
      auto re = compile_user_regex(p.pattern);
      if (!re) continue;
      out.push_back(CustomMatcher{p.sensitivity_type, ChunkedRegex({std::move(*re)}), conf, false});
    }
  }
  return out;
}

namespace {

// A word character outside the hit counts only where the hit's own edge is one too: "art" inside
// "party" is refused. An empty hit has no edges and passes.
bool boundary_ok(std::string_view text, const Match& m) {
  if (m.start() == m.end()) return true;
  bool first = is_word_char(code_point_at(text, m.start()));
  bool last = is_word_char(code_point_before(text, m.end()));
  bool before = m.start() > 0 && is_word_char(code_point_before(text, m.start()));
  bool after = m.end() < text.size() && is_word_char(code_point_at(text, m.end()));
  return !((before && first) || (last && after));
}

}  // namespace

void match_custom_patterns(std::string_view text, const std::vector<uint32_t>& byte_to_char, uint32_t page_number,
                           const std::vector<CustomMatcher>& matchers, std::vector<RawMatch>& out) {
  for (const auto& mt : matchers) {
    mt.expression.for_each_match(text, [&](const Match& m) {
      if (mt.word_list && !boundary_ok(text, m)) return true;
      // m.end() can equal text.size(), so byte_to_char needs an entry for that position as well.
      out.push_back(RawMatch{mt.sensitivity_type, std::string(m.text(text)), byte_to_char[m.start()],
                             byte_to_char[m.end()], page_number, mt.confidence, false, 0});
      return true;
    });
  }
}

}  // namespace tw::detect
