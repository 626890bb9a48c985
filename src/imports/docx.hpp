// Word-processor files (.docx) as plain text: the body, then the endnotes, footers,
// footnotes and headers. Layout, images, styles, numbering and comments are not read.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct zip;

namespace tw::imports {

// Largest uncompressed part, as the archive's directory records it (30 MiB).
inline constexpr size_t kDocxPartLimit = 31'457'280;
// Largest sum of all parts read (64 MiB): the body at its limit leaves room for the rest.
inline constexpr size_t kDocxTotalLimit = 67'108'864;

// The text of the file's bytes, or the first failure of any part.
std::expected<std::string, CommandError> convert_docx(std::string_view bytes);

// One part of an open archive as text (UTF-8 checked). The directory's size decides
// before anything is read, and no part inflates past the size it declared.
std::expected<std::string, CommandError> read_docx_part(zip* archive, std::string_view name);

// The character data of one WordprocessingML part: paragraph ends and line breaks
// ("w:br", "w:cr") as line feeds, tab elements as tabs; deleted text, field instructions and fallback content left out.
std::expected<std::string, CommandError> docx_xml_to_text(std::string_view xml);

// word/footnotes.xml, word/endnotes.xml, word/headerN.xml and word/footerN.xml (N: zero
// or more ASCII digits).
bool is_docx_extra_part(std::string_view name);

}  // namespace tw::imports
