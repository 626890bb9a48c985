// Postal addresses in their many German shapes: comma lines, a street followed by a
// postcode line, a lone street, a lone postcode line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "detect/candidate_list.hpp"

namespace tw::detect {

// Appends address candidates to `list`; whatever overlaps a listed candidate is left
// out. Offsets are characters of `text` (the normalised page text).
void find_address_candidates(std::string_view text, uint32_t page_number, const std::vector<uint32_t>& byte_to_char,
                             CandidateList& list);

}  // namespace tw::detect
