// The compressed RTF body of Outlook messages as plain text: the stream unpacked (the
// "LZFu" compressed and "MELA" stored forms), then the RTF read for its words, or, when it
// only wraps an HTML body ("\fromhtml"), that HTML recovered and turned into text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tw::imports {

// Largest RTF a message body may unpack to. Far above any real mail, and below what a
// few megabytes of compressed stream can claim.
inline constexpr size_t kMaxRtfBytes = size_t{64} << 20;

// The RTF of a compressed-RTF stream, or an English description of why it is none.
// The checksum is not verified: the text is what counts, and it is bounded either way.
std::expected<std::string, std::string> decompress_rtf(std::string_view stream, size_t max_bytes = kMaxRtfBytes);

// The words of `rtf`: paragraphs and line breaks as line feeds, tabs and table cells as
// tabs, font tables, pictures, field instructions and other non-text groups dropped.
// Bytes given as \'hh are read in the document's code page (`code_page` when it names
// none). One linear pass with a bounded group stack.
std::string rtf_to_text(std::string_view rtf, uint32_t code_page);

}  // namespace tw::imports
