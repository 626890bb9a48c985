/*
 * Turns cells that a reader meets in file order into a dense rectangle of strings, and keeps a
 * whole workbook within fixed limits while doing so. SheetCells collects the cells of one sheet
 * with add, and take_range then lays them out and charges their area and height to the
 * WorkbookBudget that the caller shares between sheets. PackageParts applies similar limits to
 * inflated ZIP parts. Failures travel as SheetError, whose flag decides whether the final message
 * names the sheet or the workbook.
 */
#include "imports/sheet_range.hpp"

#include <algorithm>
#include <cstring>

#include "base/format.hpp"
#include "base/text.hpp"
#include "imports/zip_reader.hpp"

namespace tw::imports {

std::unexpected<CommandError> workbook_error(std::string_view text) {
  return std::unexpected(CommandError::msg(format("XLSX lesen: {}", text)));
}

std::unexpected<CommandError> sheet_read_error(std::string_view sheet, const SheetError& error) {
  if (error.whole_workbook) return workbook_error(error.text);
  return std::unexpected(CommandError::msg(format("XLSX-Blatt {} lesen: {}", sheet, error.text)));
}

// The true flag marks a workbook limit, so sheet_read_error leaves the sheet name out of the
// message.
SheetError too_many_sheets() {
  return SheetError{format("Die Arbeitsmappe ist zu groß für den Import: mehr als {} Blätter.", kXlsxSheetLimit), true};
}

SheetError too_much_text() {
  return SheetError{
      format("Die Arbeitsmappe ist zu groß für den Import: mehr als {} MiB Zelltext.", kXlsxTextLimit >> 20), true};
}

std::optional<std::string_view> sheet_error_code_text(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    // A value still being fetched from an external source.
    case 0x2B: return "#DATA!";
    default: return std::nullopt;
  }
}

// Bit 1 selects a signed 30-bit integer, otherwise the upper 30 bits are the top of a double whose
// other bits are zero; bit 0 divides by 100. For example 4939 is 1234 * 4 + 3, so it gives 1234 /
// 100 = 12.34, while 0x3FF00000 gives 1.0.
double rk_number(uint32_t rk) {
  double v = 0;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 1) ? v / 100 : v;
}

std::expected<void, SheetError> SheetCells::add(uint64_t row, uint64_t col, std::string text) {
  // The range check comes before the casts to 32 bits below, which would otherwise fold a huge
  // position back into the sheet.
  if (row >= kSheetMaxRows || col >= kSheetMaxColumns) {
    return std::unexpected(SheetError{format("Zelle außerhalb des Blattes (Zeile {}, Spalte {}).", row + 1, col + 1)});
  }
  // Counts cells as they arrive, duplicates included, so the list stays bounded before any area is
  // known. Nothing is deducted here; take_range charges the area instead.
  if (cells_.size() >= budget_.cells) {
    return std::unexpected(
        SheetError{format("Die Arbeitsmappe ist zu groß für den Import: mehr als {} Zellen.", kXlsxCellLimit), true});
  }
  if (text.size() > budget_.text) return std::unexpected(too_much_text());
  // Text is charged at once and not given back, even if a later cell replaces this one.
  budget_.text -= text.size();
  cells_.push_back(Cell{static_cast<uint32_t>(row), static_cast<uint32_t>(col), std::move(text)});
  return {};
}

std::expected<std::vector<std::vector<std::string>>, SheetError> SheetCells::take_range(std::string_view sheet_name) {
  std::vector<std::vector<std::string>> rows;
  if (cells_.empty()) return rows;
  uint32_t top = UINT32_MAX, left = UINT32_MAX, bottom = 0, right = 0;
  for (const Cell& c : cells_) {
    top = std::min(top, c.row);
    bottom = std::max(bottom, c.row);
    left = std::min(left, c.col);
    right = std::max(right, c.col);
  }
  // Both ends are inclusive: cells in rows 2 and 5 and columns 1 and 3 give height 4 and width 3,
  // so 12 table cells are charged. The 64-bit types keep the product from overflowing.
  const uint64_t height = uint64_t{bottom} - top + 1;
  const uint64_t width = uint64_t{right} - left + 1;
  if (height > budget_.rows) {
    return std::unexpected(SheetError{
        format("Die Arbeitsmappe ist zu groß für den Import: der belegte Bereich von Blatt {} umfasst {} Zeilen "
               "(Limit: {} Zeilen).",
               sheet_name, height, kXlsxRowLimit),
        true});
  }
  if (height * width > budget_.cells) {
    return std::unexpected(SheetError{
        format("Die Arbeitsmappe ist zu groß für den Import: der belegte Bereich von Blatt {} umfasst {} Zellen "
               "(Limit: {} Zellen).",
               sheet_name, height * width, kXlsxCellLimit),
        true});
  }
  // The checks above guarantee that neither subtraction wraps below zero.
  budget_.cells -= height * width;
  budget_.rows -= height;
  rows.assign(height, std::vector<std::string>(width));
  // A later cell at the same place wins, as it would in the file's own reading order.
  for (Cell& c : cells_) rows[c.row - top][c.col - left] = std::move(c.text);
  cells_.clear();
  return rows;
}

// The outer result carries a failure, the inner optional an absent part, so a caller can treat a
// missing part as normal. Every error kind returns from the switch because the code below needs
// data to hold a value.
std::expected<std::optional<std::string>, std::string> PackageParts::read(const std::string& name, bool binary) {
  auto data = read_zip_entry(archive_, name, kXlsxPartLimit);
  if (!data) {
    switch (data.error().kind) {
      case ZipReadError::Kind::Missing:
        return std::optional<std::string>();
      case ZipReadError::Kind::TooLarge:
        return std::unexpected(format("Der Teil {} ist entpackt größer als {} MiB.", name, kXlsxPartLimit >> 20));
      case ZipReadError::Kind::Broken:
        return std::unexpected(format("{}: {}", name, data.error().text));
    }
  }
  // The total grows with every successful read, including a second read of the same part, and is
  // checked once the part has been inflated.
  total_ += data->size();
  if (total_ > kXlsxTotalLimit) {
    return std::unexpected(format("Die Teile der Arbeitsmappe sind entpackt größer als {} MiB.", kXlsxTotalLimit >> 20));
  }
  if (!binary && !text::is_valid_utf8(*data)) return std::unexpected(format("Der Teil {} ist kein gültiges UTF-8.", name));
  return std::optional<std::string>(std::move(*data));
}

}  // namespace tw::imports
