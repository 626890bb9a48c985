/*
 * Turns the bytes of a spreadsheet into a list of sheets and then into one HTML page. read_xlsx
 * picks the format from the content: compound files and OpenDocument packages go to their own
 * readers, any other ZIP goes to read_ooxml. There the path runs from the package relationships to
 * the workbook part, on to its sheet list and shared strings, and last to the sheet parts, whose
 * cells point into the shared strings by index. The first error ends the read, so a caller gets
 * the whole workbook or none of it.
 */
#include "imports/xlsx.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <system_error>

#include "base/format.hpp"
#include "base/text.hpp"
#include "imports/ods.hpp"
#include "imports/xls.hpp"
#include "imports/xlsb.hpp"
#include "imports/xml_pull.hpp"
#include "imports/zip_reader.hpp"

namespace tw::imports {

namespace {

// Both limits count from 1, as the file does; finish_cell subtracts 1 when it hands a position to
// SheetCells.
constexpr uint32_t kMaxRow = 1'048'576;
constexpr uint32_t kMaxColumn = 16'384;

// A relationship target relative to the folder of the part that names it.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  // A leading slash means the package root, so base_dir is left out: "/xl/workbook.xml" gives
  // "xl/workbook.xml". Otherwise the folder goes in front: "xl" and "worksheets/sheet1.xml" give
  // "xl/worksheets/sheet1.xml". `joined` is declared out here because `path` points into it after
  // the branch.
  std::string_view path = target;
  std::string joined;
  if (path.starts_with('/')) {
    path.remove_prefix(1);
  } else {
    joined = std::string(base_dir) + (base_dir.empty() ? "" : "/") + std::string(target);
    path = joined;
  }
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view seg = path.substr(i, slash - i);
    // Each ".." takes back one folder, so "xl" with "../custom/a.xml" gives "custom/a.xml". At the
    // root there is nothing left to take back and the segment is dropped, so the result cannot
    // climb out of the package.
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!seg.empty() && seg != ".") {
      out.emplace_back(seg);
    }
    i = slash + 1;
  }
  std::string result;
  for (const auto& s : out) {
    if (!result.empty()) result += '/';
    result += s;
  }
  return result;
}

std::string folder_of(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// The relationships of a part lie in a "_rels" folder beside it: "xl/workbook.xml" gives
// "xl/_rels/workbook.xml.rels", and a part at the root gives "_rels/workbook.xml.rels".
std::string rels_of(std::string_view part) {
  const size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return format("_rels/{}.rels", part);
  return format("{}/_rels/{}.rels", part.substr(0, slash), part.substr(slash + 1));
}

struct Relationship {
  std::string target;
  std::string type;
};

// Maps relationship ids to targets, already resolved against `base_dir` so that callers can pass
// them straight to PackageParts. An entry without Id or Target is skipped, and of two entries with
// the same Id the later one wins. The map is ordered by id as text, so a loop over it meets
// "rId10" before "rId2", not the order of the file.
std::expected<std::map<std::string, Relationship>, std::string> read_relationships(std::string_view xml,
                                                                                   std::string_view base_dir) {
  std::map<std::string, Relationship> rels;
  XmlPullReader reader(xml);
  for (;;) {
    auto item = reader.next();
    if (!item) return std::unexpected(item.error());
    if (item->kind == XmlItem::Kind::End) return rels;
    if ((item->kind == XmlItem::Kind::StartTag || item->kind == XmlItem::Kind::EmptyTag) &&
        item->text == "Relationship") {
      auto id = xml_attribute(item->attributes, "Id");
      auto target = xml_attribute(item->attributes, "Target");
      if (!id || !target) continue;
      // An external target is an address outside the package, not a part name, and must not be
      // resolved as one.
      if (xml_attribute(item->attributes, "TargetMode") == "External") continue;
      rels[*id] = Relationship{resolve_target(base_dir, *target), xml_attribute(item->attributes, "Type").value_or("")};
    }
  }
}

// Local name of a possibly prefixed tag ("x:c" → "c"): some writers prefix the
// spreadsheet namespace.
std::string_view local(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The texts of the shared-string table; phonetic runs are not part of a string.
std::expected<std::vector<std::string>, std::string> read_shared_strings(std::string_view xml) {
  std::vector<std::string> strings;
  XmlPullReader reader(xml);
  bool in_item = false;
  // Counters follow the open elements because the reader hands out a flat run of items. The text
  // of one entry can come in several pieces, from formatted runs or around a reference, and all of
  // them go into `current`: runs holding "Ne" and "tto" give the one string "Netto".
  int in_text = 0;
  int in_phonetic = 0;
  std::string current;
  for (;;) {
    auto item = reader.next();
    if (!item) return std::unexpected(item.error());
    const std::string_view name = local(item->text);
    switch (item->kind) {
      case XmlItem::Kind::StartTag:
        if (name == "si") {
          in_item = true;
          current.clear();
        } else if (name == "t") {
          ++in_text;
        } else if (name == "rPh") {
          ++in_phonetic;
        }
        break;
      case XmlItem::Kind::EmptyTag:
        // An empty entry still takes its place in the table. Without it, each later string would
        // move down by one and the cells would show the wrong texts.
        if (name == "si") strings.emplace_back();
        break;
      case XmlItem::Kind::EndTag:
        if (name == "si") {
          strings.push_back(std::move(current));
          current.clear();
          in_item = false;
        } else if (name == "t" && in_text > 0) {
          --in_text;
        } else if (name == "rPh" && in_phonetic > 0) {
          --in_phonetic;
        }
        break;
      case XmlItem::Kind::Text:
        if (in_item && in_text > 0 && in_phonetic == 0) current.append(item->text);
        break;
      case XmlItem::Kind::Reference:
        if (in_item && in_text > 0 && in_phonetic == 0) append_xml_reference(current, item->text);
        break;
      case XmlItem::Kind::End:
        return strings;
      default:
        break;
    }
  }
}

// "C5" → column 3, row 5; nothing for anything else or beyond XFD1048576.
std::optional<std::pair<uint32_t, uint32_t>> parse_reference(std::string_view ref) {
  size_t i = 0;
  uint32_t col = 0;
  // Letters are digits of base 26 running from 1 to 26, without a zero: "AB12" gives 1, then 1 *
  // 26 + 2 = 28, so column 28 and row 12. The limit is checked after each letter, which also keeps
  // a long run of letters from overflowing `col`.
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    const char c = static_cast<char>(ref[i] >= 'a' ? ref[i] - 'a' + 'A' : ref[i]);
    col = col * 26 + static_cast<uint32_t>(c - 'A' + 1);
    if (col > kMaxColumn) return std::nullopt;
    ++i;
  }
  // Letters and digits must both be there: "12" stops at i == 0, "AB" at the end of the text.
  if (i == 0 || i == ref.size()) return std::nullopt;
  uint32_t row = 0;
  auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  // from_chars stops at the first character that is no digit, so the comparison of `end` is what
  // refuses a tail as in "C5x".
  if (ec != std::errc() || end != ref.data() + ref.size() || row == 0 || row > kMaxRow) return std::nullopt;
  return std::pair{col, row};
}

std::string error_text(std::string_view v) {
  // A value still being fetched from an external source.
  if (v == "#GETTING_DATA") return "#DATA!";
  return std::string(v);
}

// One worksheet part into `cells`.
std::expected<void, SheetError> read_sheet_cells(std::string_view xml, const std::vector<std::string>& shared,
                                                 SheetCells& cells) {
  XmlPullReader reader(xml);
  // Position of the current cell, counted from 1; 0 means that no row, or no cell of this row, has
  // been seen. Addresses are optional in the file, so both also serve as counters from which the
  // next unaddressed row or cell follows.
  uint32_t row = 0;
  uint32_t col = 0;
  bool in_cell = false;
  bool in_sheet_data = false;
  std::string type;
  // An absent value and an empty one differ: finish_cell adds no cell for the first, and for the
  // second it goes on to the type of the cell.
  std::optional<std::string> value;   // <v> content
  std::optional<std::string> inline_text;  // <is> content
  int in_v = 0, in_is = 0, in_t = 0, in_phonetic = 0;
  // Turns what was gathered for the current cell into its text, by the type attribute, and adds it
  // at the current position. It works on the variables of the loop, so it has to run before the
  // next cell resets them.
  auto finish_cell = [&]() -> std::expected<void, SheetError> {
    std::optional<std::string> text;
    if (type == "inlineStr") {
      // An inline string normally sits in <is>; if a cell has none, the text of <v> is taken.
      text = inline_text ? inline_text : value;
    } else if (value) {
      if (type == "s") {
        size_t index = 0;
        auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), index);
        // The index comes from the file and is checked against the table before use. A workbook
        // without shared strings leaves `shared` empty, so any cell of type "s" then ends the read
        // with this error.
        if (ec != std::errc() || end != value->data() + value->size() || index >= shared.size()) {
          return std::unexpected(SheetError{format("Zelle verweist auf einen fehlenden Text ({}).", *value)});
        }
        text = shared[index];
      } else if (type == "b") {
        text = (*value == "0" || *value == "false") ? "false" : "true";
      } else if (type == "e") {
        text = error_text(*value);
      } else if (type == "str" || type == "d") {
        text = *value;
      } else {
        double number = 0;
        const std::string trimmed = text::trim_white_space(*value);
        auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
        // Reformatting the parsed number removes exponents and the noise of binary storage:
        // "1.5E3" becomes "1500" and "0.10000000000000001" becomes "0.1". Text that is not wholly
        // a number stays as it was stored.
        text = (ec == std::errc() && end == trimmed.data() + trimmed.size()) ? xlsx_number_text(number) : *value;
      }
    }
    if (text) return cells.add(row - 1, col - 1, std::move(*text));
    return {};
  };
  for (;;) {
    auto item = reader.next();
    if (!item) return std::unexpected(SheetError{item.error()});
    const std::string_view name = local(item->text);
    const bool start = item->kind == XmlItem::Kind::StartTag;
    const bool empty = item->kind == XmlItem::Kind::EmptyTag;
    if (item->kind == XmlItem::Kind::End) return {};
    // Nothing counts until a sheetData start tag has come, so elements in front of it, such as
    // column settings, cannot be taken for rows or cells. The self-closing form has no content and
    // leaves the flag off.
    if ((start || empty) && name == "sheetData") in_sheet_data = start;
    if (!in_sheet_data) continue;
    if ((start || empty) && name == "row") {
      if (auto r = xml_attribute(item->attributes, "r")) {
        uint32_t n = 0;
        auto [end, ec] = std::from_chars(r->data(), r->data() + r->size(), n);
        if (ec != std::errc() || end != r->data() + r->size() || n == 0 || n > kMaxRow) {
          return std::unexpected(SheetError{format("Ungültige Zeilennummer {}.", *r)});
        }
        row = n;
      } else {
        if (row >= kMaxRow) return std::unexpected(SheetError{"Zu viele Zeilen."});
        // A row without a number follows the one before: after row 5 comes row 6. The check in
        // front keeps the count within kMaxRow.
        ++row;
      }
      // Each row starts again before its first column, so that an unaddressed first cell lands in
      // column 1.
      col = 0;
      continue;
    }
    if ((start || empty) && name == "c") {
      if (auto r = xml_attribute(item->attributes, "r")) {
        auto pos = parse_reference(*r);
        if (!pos) return std::unexpected(SheetError{format("Ungültige Zellenadresse {}.", *r)});
        // The address of the cell outranks the row around it and moves both counters: after "C7",
        // an unaddressed cell is D7 even if the row element said 5.
        col = pos->first;
        row = pos->second;
      } else {
        if (col >= kMaxColumn) return std::unexpected(SheetError{"Zu viele Spalten."});
        ++col;
        // An unaddressed cell ahead of any row goes into row 1; row 0 would wrap around when
        // finish_cell subtracts 1.
        if (row == 0) row = 1;
      }
      // A cell without a type holds a number. Value and inline text are cleared here, or a cell
      // without content would repeat the one before it.
      type = xml_attribute(item->attributes, "t").value_or("n");
      value.reset();
      inline_text.reset();
      // The reader gives no end tag for a self-closing element, so the cell has to be finished
      // here; `in_cell` stays off because no content follows.
      if (empty) {
        if (auto done = finish_cell(); !done) return std::unexpected(done.error());
      } else {
        in_cell = true;
      }
      continue;
    }
    if (!in_cell) continue;
    switch (item->kind) {
      case XmlItem::Kind::StartTag:
        if (name == "v") {
          ++in_v;
          // Created at the start tag and not at the first text, so that <v></v> counts as an empty
          // value and not as an absent one.
          if (!value) value.emplace();
        } else if (name == "is") {
          ++in_is;
          if (!inline_text) inline_text.emplace();
        } else if (name == "t") {
          ++in_t;
        } else if (name == "rPh") {
          ++in_phonetic;
        }
        break;
      case XmlItem::Kind::EmptyTag:
        if (name == "v" && !value) value.emplace();
        if (name == "is" && !inline_text) inline_text.emplace();
        break;
      case XmlItem::Kind::EndTag:
        if (name == "v" && in_v > 0) --in_v;
        else if (name == "is" && in_is > 0) --in_is;
        else if (name == "t" && in_t > 0) --in_t;
        else if (name == "rPh" && in_phonetic > 0) --in_phonetic;
        else if (name == "c") {
          in_cell = false;
          if (auto done = finish_cell(); !done) return std::unexpected(done.error());
        }
        break;
      case XmlItem::Kind::Text:
      case XmlItem::Kind::Reference: {
        std::string* target = nullptr;
        // The text of a formula lies in <f>, outside both targets, and is passed over; what gets
        // kept is the stored result in <v>. Text and references are appended in turn, so "A &amp;
        // B" arrives as three items and ends up as "A & B".
        if (in_v > 0) target = &*value;
        else if (in_is > 0 && in_t > 0 && in_phonetic == 0) target = &*inline_text;
        if (!target) break;
        if (item->kind == XmlItem::Kind::Text) target->append(item->text);
        else append_xml_reference(*target, item->text);
        break;
      }
      default:
        break;
    }
  }
}

struct SheetRef {
  std::string name;
  std::string rel_id;
};

}  // namespace

std::string xlsx_number_text(double v) {
  // Negative zero compares equal too, so it loses its sign here.
  if (v == 0) return "0";
  // The shortest round-trip digits in scientific form, then laid out without exponent.
  std::array<char, 64> buf{};
  // No precision is given, so to_chars writes the fewest digits that read back to the same double.
  // The 64 bytes are ample for this form; the long layouts, with up to some 300 digits, are built
  // in `out`.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  std::string_view s(buf.data(), static_cast<size_t>(r.ptr - buf.data()));
  std::string out;
  if (s.starts_with('-')) {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars takes a minus sign but no plus sign, so the "+" that to_chars writes has to be
  // stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The value is 0.d1d2d3… × 10^(exponent + 1).
  const int point = exponent + 1;
  // Three layouts, by where the point falls. 0.00012 has digits "12" and point -3, giving "0." and
  // three zeros before the digits. 1200000 has digits "12" and point 7, so five zeros follow.
  // 1234.5 has digits "12345" and point 4, so the point goes inside.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

namespace {

// A package whose workbook part is XML or, for the record form, binary: both name their
// sheets and shared strings through the same relationships.
std::expected<std::vector<XlsxSheet>, CommandError> read_ooxml(PackageParts& parts) {
  // The workbook part is named by the package's relationships; the usual name serves
  // when a writer left them out.
  std::string workbook_name = "xl/workbook.xml";
  auto package_rels = parts.read("_rels/.rels");
  // The outer result tells whether reading failed, the inner one whether the part exists. A
  // missing relationships part is accepted here, a failed read is not.
  if (!package_rels) return workbook_error(package_rels.error());
  if (*package_rels) {
    auto rels = read_relationships(**package_rels, "");
    if (!rels) return workbook_error(rels.error());
    for (const auto& [id, rel] : *rels) {
      // Just the end of the type is compared, because the transitional and strict forms of the
      // standard use different addresses in front of it. If several entries match, the last in id
      // order is used.
      if (rel.type.ends_with("/officeDocument")) workbook_name = rel.target;
    }
  }
  // The name of the workbook part settles the form for the whole package: from here on `binary`
  // chooses the record readers or the XML readers for sheet list, strings and sheets alike.
  const bool binary = workbook_name.ends_with(".bin");
  auto workbook = parts.read(workbook_name, binary);
  if (!workbook) return workbook_error(workbook.error());
  if (!*workbook) return workbook_error(format("Die Datei enthält keine Arbeitsmappe ({}).", workbook_name));
  auto workbook_rels_text = parts.read(rels_of(workbook_name));
  if (!workbook_rels_text) return workbook_error(workbook_rels_text.error());
  std::map<std::string, Relationship> workbook_rels;
  if (*workbook_rels_text) {
    // Targets in this part are relative to the folder of the workbook, "xl" in the usual layout,
    // and not to the package root.
    auto rels = read_relationships(**workbook_rels_text, folder_of(workbook_name));
    if (!rels) return workbook_error(rels.error());
    workbook_rels = std::move(*rels);
  }

  std::vector<SheetRef> refs;
  if (binary) {
    auto listed = xlsb_sheet_refs(**workbook);
    if (!listed) return workbook_error(listed.error());
    for (auto& [name, rel_id] : *listed) refs.push_back(SheetRef{std::move(name), std::move(rel_id)});
  } else {
    XmlPullReader reader(**workbook);
    bool root_seen = false;
    for (;;) {
      auto item = reader.next();
      if (!item) return workbook_error(item.error());
      if (item->kind == XmlItem::Kind::End) break;
      const bool tag = item->kind == XmlItem::Kind::StartTag || item->kind == XmlItem::Kind::EmptyTag;
      // The package's main part of a word-processor file or a presentation renamed to
      // .xlsx would otherwise give an empty table, an import that looks successful and
      // holds none of the file's text.
      if (tag && !root_seen) {
        root_seen = true;
        if (local(item->text) != "workbook") {
          return workbook_error(format("Die Datei enthält keine Arbeitsmappe ({}).", workbook_name));
        }
      }
      if (tag && local(item->text) == "sheet") {
        // Tested before the entry is added, so the list cannot grow past kXlsxSheetLimit, however
        // many sheet tags the file holds.
        if (refs.size() >= kXlsxSheetLimit) return workbook_error(too_many_sheets().text);
        refs.push_back(SheetRef{xml_attribute(item->attributes, "name").value_or(""),
                                xml_attribute(item->attributes, "r:id").value_or("")});
      }
    }
  }

  // Has to be filled before the sheet loop, since cells of type "s" are looked up in it at once.
  // The first matching relationship decides; if its part is absent, the table stays empty, which
  // does no harm to a workbook that has no such cells.
  std::vector<std::string> shared;
  for (const auto& [id, rel] : workbook_rels) {
    if (!rel.type.ends_with("/sharedStrings")) continue;
    auto text = parts.read(rel.target, binary);
    if (!text) return workbook_error(text.error());
    if (!*text) break;
    auto strings = binary ? xlsb_shared_strings(**text) : read_shared_strings(**text);
    if (!strings) return workbook_error(format("{}: {}", rel.target, strings.error()));
    shared = std::move(*strings);
    break;
  }

  std::vector<XlsxSheet> sheets;
  // Declared outside the loop and handed to the cells of each worksheet, so it belongs to the
  // workbook and not to one sheet.
  WorkbookBudget budget;
  for (const SheetRef& ref : refs) {
    XlsxSheet sheet;
    sheet.name = ref.name;
    auto rel = workbook_rels.find(ref.rel_id);
    if (rel == workbook_rels.end()) {
      return sheet_read_error(ref.name, SheetError{"Das Blatt ist in der Arbeitsmappe nicht verknüpft."});
    }
    // Chart sheets and dialog sheets hold no cells: their table stays empty.
    if (!rel->second.type.ends_with("/worksheet")) {
      sheets.push_back(std::move(sheet));
      continue;
    }
    auto part = parts.read(rel->second.target, binary);
    if (!part) return workbook_error(part.error());
    if (!*part) return sheet_read_error(ref.name, SheetError{format("Der Teil {} fehlt.", rel->second.target)});
    SheetCells cells(budget);
    auto read = binary ? xlsb_sheet_cells(**part, shared, cells) : read_sheet_cells(**part, shared, cells);
    if (!read) return sheet_read_error(ref.name, read.error());
    auto rows = cells.take_range(ref.name);
    if (!rows) return sheet_read_error(ref.name, rows.error());
    sheet.rows = std::move(*rows);
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

// An OpenDocument package says what it is in its first entry, "mimetype".
bool is_opendocument(PackageParts& parts) {
  auto mimetype = parts.read("mimetype");
  return mimetype && *mimetype && (*mimetype)->starts_with("application/vnd.oasis.opendocument.spreadsheet");
}

constexpr std::string_view kCompoundFileMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

}  // namespace

std::expected<std::vector<XlsxSheet>, CommandError> read_xlsx(std::string_view bytes) {
  // The content decides the format, whatever the file is called.
  if (bytes.starts_with(kCompoundFileMagic)) return read_xls(bytes);
  auto opened = open_zip(bytes);
  if (!opened) return workbook_error(opened.error());
  // `parts` works on the archive that `opened` owns. Being declared later, it is destroyed first,
  // so the archive outlives it.
  PackageParts parts(opened->get());
  if (is_opendocument(parts)) return read_ods(parts);
  return read_ooxml(parts);
}

// Errors of read_xlsx are passed on unchanged; sheet_page runs just for a workbook that was read
// in full.
std::expected<SheetPage, CommandError> convert_workbook(std::string_view bytes) {
  auto sheets = read_xlsx(bytes);
  if (!sheets) return std::unexpected(sheets.error());
  return sheet_page(*sheets);
}

std::expected<std::string, CommandError> convert_xlsx(std::string_view bytes) {
  auto page = convert_workbook(bytes);
  if (!page) return std::unexpected(page.error());
  // The HTML is moved out of the page and the rest of the result is dropped.
  return std::move(page->html);
}

}  // namespace tw::imports
