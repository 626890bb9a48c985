// The record form of Office Open XML workbooks (.xlsb): the same package and
// relationships as .xlsx, but the workbook, shared-string and sheet parts are streams
// of binary records (a variable-length type and size, then the body). Only the records
// that carry sheet names, strings and cell values are read; every length is checked
// against the bytes that are left, so no count in the file can reach past its part.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imports/sheet_range.hpp"

namespace tw::imports {

// Each sheet's name and the relationship id of its part, in workbook order.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> xlsb_sheet_refs(
    std::string_view workbook);

std::expected<std::vector<std::string>, std::string> xlsb_shared_strings(std::string_view part);

// The cells of one sheet part; formula cells give their stored result.
std::expected<void, SheetError> xlsb_sheet_cells(std::string_view part, const std::vector<std::string>& shared,
                                                 SheetCells& cells);

}  // namespace tw::imports
