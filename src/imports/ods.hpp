// OpenDocument spreadsheets (.ods): the ZIP package's content.xml, read with our own
// XML pull reader. Rows and cells may stand for many by a repeat count; empty ones only
// move the position, and repeated values are spent from the workbook's cell budget one
// by one, so a count of a billion costs no more than the budget allows.
#pragma once

#include <expected>
#include <vector>

#include "base/error.hpp"
#include "imports/sheet_range.hpp"

namespace tw::imports {

std::expected<std::vector<XlsxSheet>, CommandError> read_ods(PackageParts& parts);

}  // namespace tw::imports
