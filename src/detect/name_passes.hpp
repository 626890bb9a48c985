// Person names that no label announces: capitalised word sequences scored against the
// common name sets, names written together, surnames after academic titles, and
// surnames in firm names; plus the extra rule of the labelled name rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/candidate_list.hpp"
#include "detect/regex_cache.hpp"

namespace tw::detect {

// The value of a labelled name row (its group 1 in `text`, line breaks turned into
// blanks), or none when it is not a plausible person name at the row's base confidence
// or is the place at the head of a date line.
std::optional<std::string> name_row_value(std::string_view text, Span group1, uint16_t base);

bool is_name_stop_word(std::string_view word);

// Appends the candidates of the four passes, in order, under the overlap rule.
void name_passes(std::string_view text, uint32_t page_number, const std::vector<uint32_t>& byte_to_char,
                 CandidateList& list);

}  // namespace tw::detect
