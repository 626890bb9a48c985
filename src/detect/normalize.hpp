// Page-text normalisation before matching, and the offset tables that carry a
// candidate found in the normalised text back to the page text as parsed.
//
// PDF text layers and OCR glue together what the patterns need apart ("IBANDE89…",
// "NameMüller", "Seite3"); the rewrite mostly inserts blanks. Boxes are found through
// the words' offsets into the page text, so every candidate is mapped back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/records.hpp"

namespace tw::detect {

std::string normalize_page_text(std::string_view page_text);

struct OffsetTables {
  std::vector<uint32_t> byte_to_char;  // one entry per byte offset 0..len (continuation bytes hold 0)
  std::vector<uint32_t> char_to_byte;  // one entry per character offset 0..count
};
OffsetTables build_offset_tables(std::string_view text);

// Character index in the page text for every character index 0..N of the normalised
// text; none when both texts are equal byte for byte.
std::optional<std::vector<uint32_t>> build_remap(std::string_view page_text, std::string_view normalized);

// Moves candidates from normalised-text offsets to page-text offsets; ends are cut to
// the page text's character count.
void map_back(std::vector<RawMatch>& matches, const std::optional<std::vector<uint32_t>>& remap,
              uint32_t page_char_count);

}  // namespace tw::detect
