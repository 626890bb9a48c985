// What every workbook reader shares: the sheet record the page is built from, the
// workbook's limits, the parts of a ZIP package read under those limits, and the
// collection of one sheet's cells into its used range. The limits count cells and
// sheets before anything is laid out: a used range is a rectangle, so two cells far
// apart ask for millions of empty ones, and every sheet starts a page of its own.
#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tw::imports {

// Largest part the archive may inflate to (64 MiB), and all parts together (256 MiB):
// a few kilobytes of ZIP can otherwise claim gigabytes.
inline constexpr size_t kXlsxPartLimit = 67'108'864;
inline constexpr size_t kXlsxTotalLimit = 268'435'456;
// Largest number of table cells (empty ones inside a used range included) over all
// sheets, and largest number of sheets: both decide how long the layout runs.
inline constexpr uint64_t kXlsxCellLimit = 200'000;
// Largest number of table rows over all sheets: a row costs the layout more than a cell,
// and a column of 200,000 values would otherwise make some 2,800 pages.
inline constexpr uint64_t kXlsxRowLimit = 50'000;
inline constexpr size_t kXlsxSheetLimit = 1'000;
// The largest sheet any of the formats can address.
inline constexpr uint64_t kSheetMaxRows = 1'048'576;
inline constexpr uint64_t kSheetMaxColumns = 16'384;

struct XlsxSheet {
  std::string name;
  std::vector<std::vector<std::string>> rows;  // the used range, every row equally wide
};

struct SheetError {
  std::string text;
  bool whole_workbook = false;  // a limit of the workbook, not a fault of this sheet
};

// "XLSX lesen: …", the failure of the workbook as a whole.
std::unexpected<CommandError> workbook_error(std::string_view text);
// "XLSX-Blatt … lesen: …", or the workbook's failure when a limit of the whole was hit.
std::unexpected<CommandError> sheet_read_error(std::string_view sheet, const SheetError& error);
// The refusals of a workbook with more sheets, or more cell text, than the page may hold.
SheetError too_many_sheets();
SheetError too_much_text();

// Text of the error codes the binary formats store (BIFF and the record form share them).
std::optional<std::string_view> sheet_error_code_text(uint8_t code);

// The 30-bit packed number of both binary formats: an integer or the top of a double,
// either possibly scaled by 100.
double rk_number(uint32_t rk);


// Largest amount of cell text over all sheets (4 MiB): one shared string may be named by
// every cell, and each naming copies it onto the page.
inline constexpr uint64_t kXlsxTextLimit = 4'194'304;

// What the whole workbook may still spend on its tables.
struct WorkbookBudget {
  uint64_t cells = kXlsxCellLimit;
  uint64_t rows = kXlsxRowLimit;
  uint64_t text = kXlsxTextLimit;
};

// One sheet's cells as a reader meets them; the budget shrinks by the area and the
// height of each used range taken.
class SheetCells {
 public:
  explicit SheetCells(WorkbookBudget& budget) : budget_(budget) {}

  // A cell that holds a value, at 0-based `row` and `col`.
  std::expected<void, SheetError> add(uint64_t row, uint64_t col, std::string text);
  // The used range, rows from the top, cells from the left.
  std::expected<std::vector<std::vector<std::string>>, SheetError> take_range(std::string_view sheet_name);

 private:
  struct Cell {
    uint32_t row;
    uint32_t col;
    std::string text;
  };
  std::vector<Cell> cells_;
  WorkbookBudget& budget_;
};

// Parts read from a ZIP package, with the running total of inflated bytes.
class PackageParts {
 public:
  explicit PackageParts(zip_t* archive) : archive_(archive) {}

  // The part's bytes (checked to be UTF-8 unless `binary`); nothing when absent.
  std::expected<std::optional<std::string>, std::string> read(const std::string& name, bool binary = false);

 private:
  zip_t* archive_;
  size_t total_ = 0;
};

}  // namespace tw::imports
