// The table page of a workbook: every sheet a heading and a table of its used range,
// laid out so that every cell stands whole on the page. The engine's HTML layout gives
// every column of a table the same share of the page width, lets a word wider than its
// column run on over the next column and past the page's edge, and breaks lines after
// "-" and "/" as well as at white space once a line overflows. So the page breaks each
// cell's lines itself, at white space only, into lines that fit their column, and picks
// the orientation, the type size and, for a sheet too wide even so, groups of columns
// that each start a page of their own.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imports/render.hpp"
#include "imports/sheet_range.hpp"

namespace tw::imports {

struct SheetPage {
  std::string html;
  PageSize page;
};

// Fails only when the engine cannot give the fonts the page is measured with.
std::expected<SheetPage, CommandError> sheet_page(const std::vector<XlsxSheet>& sheets);

}  // namespace tw::imports
