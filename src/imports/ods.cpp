/*
 * Reads a spreadsheet package's content.xml in one forward pass and turns each table into a named
 * sheet of rows. The loop in read_ods works at two levels: inside an open cell it only collects
 * text, outside one it reacts to table, row and cell tags. A finished cell waits in a list until
 * its row ends, because the row's own repeat count applies to all its cells together. The finished
 * row is then added to the current sheet's grid, and the table's end tag moves that grid into the
 * result. All sheets draw on one shared budget.
 */
#include "imports/ods.hpp"

#include <charconv>
#include <optional>
#include <system_error>

#include "base/format.hpp"
#include "base/text.hpp"
#include "imports/xlsx.hpp"
#include "imports/xml_pull.hpp"

namespace tw::imports {

namespace {

// Longest run of spaces one <text:s> may stand for: the count is the file's word.
constexpr uint64_t kMaxSpaceRun = 1'024;

// A missing, malformed, zero or overflowing count is read as 1, so a bad attribute still leaves
// one cell or row in place. The whole value must be digits: "3" gives 3, while "3x" gives 1.
uint64_t repeat_count(std::string_view attributes, std::string_view name) {
  auto raw = xml_attribute(attributes, name);
  if (!raw) return 1;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), n);
  if (ec != std::errc() || end != raw->data() + raw->size() || n == 0) return 1;
  // Past the largest sheet nothing can be placed; the cap keeps the sums far from overflow.
  return std::min<uint64_t>(n, kSheetMaxRows * kSheetMaxColumns);
}

// A cell with a value, held until its row ends; it fills columns col to col + repeat - 1.
struct PendingCell {
  uint64_t col;
  uint64_t repeat;
  std::string text;
};

// The cell's value as the page shows it, or nothing for a cell without a value.
std::optional<std::string> cell_value(std::string_view attributes, bool has_paragraphs, std::string paragraphs) {
  const auto type = xml_attribute(attributes, "office:value-type");
  // Without a type a cell holds no value; some writers still leave its text behind.
  if (!type) return has_paragraphs && !paragraphs.empty() ? std::optional(std::move(paragraphs)) : std::nullopt;
  auto attr = [&](std::string_view name) { return xml_attribute(attributes, name); };
  if (*type == "float" || *type == "percentage" || *type == "currency") {
    const std::string raw = text::trim_white_space(attr("office:value").value_or(""));
    double v = 0;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
    // Only a number that uses up the whole trimmed attribute is formatted here. A missing value or
    // one like "12abc" falls back to the cell's visible text.
    if (ec == std::errc() && end == raw.data() + raw.size() && !raw.empty()) return xlsx_number_text(v);
    return paragraphs;
  }
  if (*type == "date") return attr("office:date-value").value_or(paragraphs);
  if (*type == "time") return attr("office:time-value").value_or(paragraphs);
  if (*type == "boolean") {
    const auto v = attr("office:boolean-value").value_or("false");
    return std::string(v == "true" || v == "1" ? "true" : "false");
  }
  // A formula that ended in an error keeps the error's text in its paragraph.
  if (attr("calcext:value-type") == "error") return paragraphs;
  // Has to follow the error check, or an error cell that also carries this attribute would show it
  // instead of its error text.
  if (auto v = attr("office:string-value")) return v;
  return paragraphs;
}

}  // namespace

std::expected<std::vector<XlsxSheet>, CommandError> read_ods(PackageParts& parts) {
  auto content = parts.read("content.xml");
  if (!content) return workbook_error(content.error());
  if (!*content) return workbook_error("Die Datei enthält keine Arbeitsmappe (content.xml).");

  std::vector<XlsxSheet> sheets;
  WorkbookBudget budget;
  std::optional<SheetCells> cells;
  uint64_t row = 0, col = 0, row_repeat = 1;
  std::vector<PendingCell> row_cells;
  // The open cell: its tag's attributes, repeat, paragraphs so far.
  bool in_cell = false;
  // Read again only at the cell's end tag, after further next() calls, so the text this view
  // points to must stay alive until then.
  std::string_view cell_attributes;
  uint64_t cell_repeat = 1;
  std::string paragraphs;
  bool has_paragraphs = false;
  int in_paragraph = 0, in_annotation = 0;

  auto finish_cell = [&](std::string_view attributes, bool with_paragraphs, std::string text, uint64_t repeat) {
    if (auto value = cell_value(attributes, with_paragraphs, std::move(text))) {
      row_cells.push_back(PendingCell{col, repeat, std::move(*value)});
    }
    // Cells without a value move the position too: after a blank cell repeated 3 times from column
    // 0, the next one lands in column 3.
    col += repeat;
  };
  // Writes the pending cells once per repeated row. With row 2, row_repeat 2 and one cell at
  // column 1 repeated 3 times, rows 2 and 3 each get columns 1 to 3, six adds in all. A row
  // without values skips the loops, so a huge repeat of blank rows costs one addition.
  auto finish_row = [&]() -> std::expected<void, SheetError> {
    if (!row_cells.empty()) {
      for (uint64_t r = 0; r < row_repeat; ++r) {
        for (const PendingCell& c : row_cells) {
          for (uint64_t k = 0; k < c.repeat; ++k) {
            if (auto added = cells->add(row + r, c.col + k, c.text); !added) return added;
          }
        }
      }
    }
    row_cells.clear();
    row += row_repeat;
    return {};
  };

  XmlPullReader reader(**content);
  for (;;) {
    auto item = reader.next();
    if (!item) return workbook_error(format("content.xml: {}", item.error()));
    if (item->kind == XmlItem::Kind::End) break;
    const std::string_view name = item->text;
    const bool start = item->kind == XmlItem::Kind::StartTag;
    const bool empty = item->kind == XmlItem::Kind::EmptyTag;
    const bool end = item->kind == XmlItem::Kind::EndTag;

    if (in_cell) {
      if (end && (name == "table:table-cell" || name == "table:covered-table-cell")) {
        in_cell = false;
        finish_cell(cell_attributes, has_paragraphs, std::move(paragraphs), cell_repeat);
        continue;
      }
      // Character data may spell a tag's name: only tags are matched by name here.
      const bool tag = start || empty || end;
      if (tag && name == "office:annotation") {
        if (start) ++in_annotation;
        if (end && in_annotation > 0) --in_annotation;
        continue;
      }
      // A note's paragraphs use the same tags as the cell's own and would otherwise end up in its
      // value.
      if (in_annotation > 0) continue;
      if (tag && (name == "text:p" || name == "text:h")) {
        if (start || empty) {
          // The break goes between paragraphs, not after each: "a", an empty paragraph and "b"
          // give "a", a blank line, "b".
          if (has_paragraphs) paragraphs += '\n';
          has_paragraphs = true;
        }
        if (start) ++in_paragraph;
        if (end && in_paragraph > 0) --in_paragraph;
        continue;
      }
      // Drops text between the cell's child tags, such as indentation.
      if (in_paragraph == 0) continue;
      if ((start || empty) && name == "text:s") {
        paragraphs.append(std::min(repeat_count(item->attributes, "text:c"), kMaxSpaceRun), ' ');
      } else if ((start || empty) && name == "text:tab") {
        paragraphs += '\t';
      } else if ((start || empty) && name == "text:line-break") {
        paragraphs += '\n';
      } else if (item->kind == XmlItem::Kind::Text || item->kind == XmlItem::Kind::CData) {
        paragraphs.append(item->text);
      } else if (item->kind == XmlItem::Kind::Reference) {
        append_xml_reference(paragraphs, item->text);
      }
      // Space runs multiply the file's bytes: stop a cell before it outgrows the page.
      if (paragraphs.size() > kXlsxTextLimit) return workbook_error(too_much_text().text);
      continue;
    }

    if ((start || empty) && name == "table:table") {
      if (sheets.size() >= kXlsxSheetLimit) return workbook_error(too_many_sheets().text);
      sheets.push_back(XlsxSheet{xml_attribute(item->attributes, "table:name").value_or(""), {}});
      cells.emplace(budget);
      row = 0;
      // A self-closing table has no end tag to come, so it falls through to be closed at once as
      // an empty sheet.
      if (start) continue;
    }
    if (!cells) continue;
    if ((end && name == "table:table") || (empty && name == "table:table")) {
      auto rows = cells->take_range(sheets.back().name);
      if (!rows) return sheet_read_error(sheets.back().name, rows.error());
      sheets.back().rows = std::move(*rows);
      cells.reset();
      continue;
    }
    if ((start || empty) && name == "table:table-row") {
      row_repeat = repeat_count(item->attributes, "table:number-rows-repeated");
      col = 0;
      row_cells.clear();
      if (empty) {
        // A self-closing row has no end tag either, yet it must still advance the row position.
        if (auto done = finish_row(); !done) return sheet_read_error(sheets.back().name, done.error());
      }
      continue;
    }
    if (end && name == "table:table-row") {
      if (auto done = finish_row(); !done) return sheet_read_error(sheets.back().name, done.error());
      continue;
    }
    if ((start || empty) && (name == "table:table-cell" || name == "table:covered-table-cell")) {
      const uint64_t repeat = repeat_count(item->attributes, "table:number-columns-repeated");
      if (empty) {
        finish_cell(item->attributes, false, {}, repeat);
      } else {
        in_cell = true;
        cell_attributes = item->attributes;
        cell_repeat = repeat;
        // The string was moved from when the previous cell closed, so its content is unspecified
        // until cleared.
        paragraphs.clear();
        has_paragraphs = false;
        in_paragraph = 0;
        in_annotation = 0;
      }
    }
  }
  return sheets;
}

}  // namespace tw::imports
