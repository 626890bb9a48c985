// The user's own patterns and word lists: compiled once per run, matched per page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "detect/options.hpp"
#include "detect/records.hpp"
#include "detect/regex_cache.hpp"

namespace tw::detect {

struct CustomMatcher {
  std::string sensitivity_type;
  ChunkedRegex expression;
  uint16_t confidence = 0;
  bool word_list = false;  // word lists must not be glued to word characters at their edges
};

// trunc(clamp(c, 0, 1) × 99): 0.95 gives 94.
uint16_t custom_confidence(double c);

// One matcher per usable entry, in input order; entries that do not compile are
// left out without a message.
std::vector<CustomMatcher> compile_custom_patterns(const std::vector<CustomPattern>& patterns);

// Appends the matchers' candidates (normalised-text offsets) to `out`.
void match_custom_patterns(std::string_view text, const std::vector<uint32_t>& byte_to_char, uint32_t page_number,
                           const std::vector<CustomMatcher>& matchers, std::vector<RawMatch>& out);

}  // namespace tw::detect
