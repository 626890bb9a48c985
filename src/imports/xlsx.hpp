// Spreadsheet workbooks (.xlsx) as one HTML page: each sheet, hidden ones included, a
// heading and a table of its used range, formulas shown by the values the file stores
// for them. Read with libzip and our own XML pull reader.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tw::imports {

// Largest part the archive may inflate to (64 MiB), and all parts together (256 MiB):
// a few kilobytes of ZIP can otherwise claim gigabytes.
inline constexpr size_t kXlsxPartLimit = 67'108'864;
inline constexpr size_t kXlsxTotalLimit = 268'435'456;
// Largest number of table cells over all sheets: a used range is a rectangle, so two
// cells in A1 and XFD1048576 would otherwise ask for 17 billion.
inline constexpr uint64_t kXlsxCellLimit = 2'000'000;

struct XlsxSheet {
  std::string name;
  std::vector<std::vector<std::string>> rows;  // the used range, every row equally wide
};

// The sheets in workbook order, cell texts as they appear on the page.
std::expected<std::vector<XlsxSheet>, CommandError> read_xlsx(std::string_view bytes);

// The complete HTML page, or "XLSX lesen: …" / "XLSX-Blatt … lesen: …".
std::expected<std::string, CommandError> convert_xlsx(std::string_view bytes);

// The shortest text that reads back to `v`, never in exponent form, no trailing ".0".
std::string xlsx_number_text(double v);

}  // namespace tw::imports
