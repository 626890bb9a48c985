// Legacy BIFF8 workbooks (.xls, Excel 97 and later): the "Workbook" stream of a
// compound file, read with our own compound-file reader. The stream is a run of
// records; the workbook's globals name the sheets, where each begins and the shared
// strings, and each sheet's records carry its cells. Every sheet is read from its own
// offset, and all sheets together may read no more bytes than the stream holds, so
// sheets that point into one another end in an error instead of reading it again and
// again.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "imports/sheet_range.hpp"

namespace tw::imports {

std::expected<std::vector<XlsxSheet>, CommandError> read_xls(std::string_view bytes);

}  // namespace tw::imports
