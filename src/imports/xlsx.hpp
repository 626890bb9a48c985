// Spreadsheet workbooks as one HTML page: each sheet, hidden ones included, a heading
// and a table of its used range, formulas shown by the values the file stores for them.
// The format is taken from the content: Office Open XML in its XML and its record form,
// OpenDocument (ZIP packages read with libzip and our own XML pull reader) and legacy
// BIFF workbooks (compound files read with our own reader).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "imports/sheet_page.hpp"
#include "imports/sheet_range.hpp"

namespace tw::imports {

// The sheets in workbook order, cell texts as they appear on the page, whichever of
// the formats the bytes hold.
std::expected<std::vector<XlsxSheet>, CommandError> read_xlsx(std::string_view bytes);

// The complete HTML page and the pages it is laid out on, or "XLSX lesen: …" /
// "XLSX-Blatt … lesen: …".
std::expected<SheetPage, CommandError> convert_workbook(std::string_view bytes);
// The HTML page alone.
std::expected<std::string, CommandError> convert_xlsx(std::string_view bytes);

// The shortest text that reads back to `v`, never in exponent form, no trailing ".0".
std::string xlsx_number_text(double v);

}  // namespace tw::imports
