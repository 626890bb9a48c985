// The last word on a candidate's extent: a proposal never begins or ends inside a
// word, and a number never leaves a group of its own run visible beside it. Every
// pass (table rows, name passes, user patterns, models) gets this once, so a letter
// class that misses "ş" or a row that matches three of four digit groups cannot leave
// the rest of the value in a redacted copy.
#pragma once

#include <string_view>
#include <vector>

#include "detect/records.hpp"

namespace tw::detect {

// Widens every candidate of `page` in `matches` over the rest of a word it cuts
// (Unicode letters and combining marks on both sides of an edge, or digits on both
// sides), then a numeric candidate over the digit groups of its run that sit one blank
// or one of its own separators away. A widened run whose digits form a valid tax
// identification number is proposed as "tax_id". Offsets are scalar offsets into
// `page_text`; candidates of other pages are left alone.
void snap_to_word_edges(std::u32string_view page_text, uint32_t page, std::vector<RawMatch>& matches);

}  // namespace tw::detect
