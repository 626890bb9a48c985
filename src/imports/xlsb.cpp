/*
 * Decodes three kinds of part of a binary workbook: the sheet list, the shared strings and the
 * cells of a sheet. Each function runs the same loop, in which Records cuts the part into typed
 * bodies and Body reads the fields of those that matter. The shared strings have to be decoded
 * before any sheet, because cells refer to them by position. Cells end up in the caller's
 * SheetCells, which applies the workbook's limits.
 */
#include "imports/xlsb.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "base/format.hpp"
#include "base/text.hpp"
#include "imports/xlsx.hpp"

namespace tw::imports {

namespace {

// The numeric order matters: xlsb_sheet_cells treats the run from kCellRk to kFormulaError as
// cells by comparing against its ends.
enum : uint32_t {
  kRowHeader = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellString = 6,
  kCellSharedString = 7,
  kFormulaString = 8,
  kFormulaNumber = 9,
  kFormulaBool = 10,
  kFormulaError = 11,
  kSharedStringItem = 19,
  kCellRichString = 62,
  kBundleSheet = 156,
};

// A view over one record body that never reads past its end.
class Body {
 public:
  // The number readers and skip() leave both the position and the output alone when too few bytes
  // remain.
  explicit Body(std::string_view b) : b_(b) {}
  bool u8(uint8_t& v) {
    if (left() < 1) return false;
    v = static_cast<uint8_t>(b_[pos_++]);
    return true;
  }
  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    v = 0;
    // Goes from the highest byte down to the lowest, so 2C 01 00 00 gives 300 whatever the
    // machine's byte order.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b_[pos_ + static_cast<size_t>(i)]);
    pos_ += 4;
    return true;
  }
  bool f64(double& v) {
    if (left() < 8) return false;
    std::memcpy(&v, b_.data() + pos_, 8);  // little-endian, as the machine
    pos_ += 8;
    return true;
  }
  bool skip(size_t n) {
    if (left() < n) return false;
    pos_ += n;
    return true;
  }
  // A length-prefixed UTF-16 string; `nullable` allows the all-ones length of "no string".
  bool wide(std::string& out, bool nullable = false) {
    uint32_t count = 0;
    if (!u32(count)) return false;
    // "No string" comes out as an empty string and counts as success. Without nullable the same
    // length fails the check below.
    if (nullable && count == 0xFFFFFFFFu) {
      out.clear();
      return true;
    }
    // Dividing the bytes left avoids doubling an untrusted count: 5 units need 10 bytes, and with
    // 9 left 9 / 2 = 4 refuses them.
    if (count > left() / 2) return false;
    out = text::utf16_to_utf8(b_.substr(pos_, size_t{count} * 2), text::ByteOrder::little_endian);
    pos_ += size_t{count} * 2;
    return true;
  }

 private:
  size_t left() const { return b_.size() - pos_; }
  std::string_view b_;
  size_t pos_ = 0;
};

struct Record {
  uint32_t type;
  std::string_view body;
};

// Records one after the other; every step moves forward, so a stream cannot loop.
class Records {
 public:
  explicit Records(std::string_view in) : in_(in) {}

  std::expected<std::optional<Record>, std::string> next() {
    // Only an end exactly between two records is a normal end; a record cut short is an error.
    if (pos_ == in_.size()) return std::optional<Record>();
    const size_t at = pos_;
    // The type takes up to 2 bytes and the size up to 4, so a size has at most 28 bits. It is
    // still compared with the bytes left before the body is cut out.
    auto type = varint(2);
    auto size = varint(4);
    if (!type || !size || *size > in_.size() - pos_) {
      return std::unexpected(format("Beschädigter Datensatz bei Byte {}.", at));
    }
    Record r{*type, in_.substr(pos_, *size)};
    pos_ += *size;
    return r;
  }

 private:
  // Seven bits a byte, low first; the high bit says another byte follows.
  std::optional<uint32_t> varint(int max_bytes) {
    uint32_t v = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos_ == in_.size()) return std::nullopt;
      const auto byte = static_cast<uint8_t>(in_[pos_++]);
      // The bytes 9C 01 give 28 + (1 << 7) = 156, the type kBundleSheet.
      v |= uint32_t{byte & 0x7Fu} << (7 * i);
      if (!(byte & 0x80)) return v;
    }
    // The last byte allowed still announced another one.
    return std::nullopt;
  }

  std::string_view in_;
  size_t pos_ = 0;
};

std::string broken(uint32_t type) { return format("Beschädigter Datensatz vom Typ {}.", type); }

}  // namespace

// Returns pairs of sheet name and relationship id in file order. The id may be empty, since the
// record can hold the null string there.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> xlsb_sheet_refs(
    std::string_view workbook) {
  std::vector<std::pair<std::string, std::string>> refs;
  Records records(workbook);
  for (;;) {
    auto record = records.next();
    if (!record) return std::unexpected(record.error());
    if (!*record) return refs;
    if ((*record)->type != kBundleSheet) continue;
    if (refs.size() >= kXlsxSheetLimit) return std::unexpected(too_many_sheets().text);
    Body body((*record)->body);
    std::string rel_id, name;
    // The id stands before the name in the record, the reverse of the returned pair.
    if (!body.skip(8) || !body.wide(rel_id, true) || !body.wide(name)) return std::unexpected(broken(kBundleSheet));
    refs.emplace_back(std::move(name), std::move(rel_id));
  }
}

// The position in the result is the index that cells use, so each item has to be kept, even an
// empty one.
std::expected<std::vector<std::string>, std::string> xlsb_shared_strings(std::string_view part) {
  std::vector<std::string> strings;
  Records records(part);
  for (;;) {
    auto record = records.next();
    if (!record) return std::unexpected(record.error());
    if (!*record) return strings;
    if ((*record)->type != kSharedStringItem) continue;
    // Rich runs and phonetic text follow the string and are not part of it.
    Body body((*record)->body);
    std::string text;
    // One byte of flags stands before the text.
    if (!body.skip(1) || !body.wide(text)) return std::unexpected(broken(kSharedStringItem));
    strings.push_back(std::move(text));
  }
}

// Cells carry only their column; the row comes from the last kRowHeader before them and is 0 until
// one appears.
std::expected<void, SheetError> xlsb_sheet_cells(std::string_view part, const std::vector<std::string>& shared,
                                                 SheetCells& cells) {
  Records records(part);
  uint32_t row = 0;
  for (;;) {
    auto record = records.next();
    if (!record) return std::unexpected(SheetError{record.error()});
    if (!*record) return {};
    const uint32_t type = (*record)->type;
    Body body((*record)->body);
    if (type == kRowHeader) {
      if (!body.u32(row)) return std::unexpected(SheetError{broken(type)});
      continue;
    }
    // Lets through types 2 to 11 and the rich string 62. Blank cells are dropped here, so they do
    // not widen the used range.
    if (type == kCellBlank || (type > kFormulaError && type != kCellRichString)) continue;
    uint32_t col = 0;
    // The value starts at byte 8, behind the column and 4 bytes that are not used. For formulas
    // this is the stored result, and the rest of the body is left unread.
    if (!body.u32(col) || !body.skip(4)) return std::unexpected(SheetError{broken(type)});
    std::optional<std::string> text;
    // A failed read leaves its variable at 0, and the case may still produce a text from it, such
    // as "0". The check of ok after the switch must therefore stay ahead of cells.add.
    bool ok = true;
    switch (type) {
      case kCellRk: {
        uint32_t rk = 0;
        ok = body.u32(rk);
        text = xlsx_number_text(rk_number(rk));
        break;
      }
      case kCellReal:
      case kFormulaNumber: {
        double v = 0;
        ok = body.f64(v);
        text = xlsx_number_text(v);
        break;
      }
      case kCellBool:
      case kFormulaBool: {
        uint8_t v = 0;
        ok = body.u8(v);
        text = v ? "true" : "false";
        break;
      }
      case kCellError:
      case kFormulaError: {
        uint8_t v = 0;
        ok = body.u8(v);
        auto code = sheet_error_code_text(v);
        if (ok && !code) return std::unexpected(SheetError{format("Unbekannter Fehlerwert {}.", v)});
        if (code) text = std::string(*code);
        break;
      }
      case kCellString:
      case kFormulaString:
        text.emplace();
        ok = body.wide(*text);
        break;
      case kCellRichString:
        text.emplace();
        ok = body.skip(1) && body.wide(*text);
        break;
      case kCellSharedString: {
        uint32_t index = 0;
        ok = body.u32(index);
        // The index is compared only when it was really read, and the string is copied only after
        // the comparison.
        if (ok && index >= shared.size()) {
          return std::unexpected(SheetError{format("Zelle verweist auf einen fehlenden Text ({}).", index)});
        }
        if (ok) text = shared[index];
        break;
      }
      default:
        break;
    }
    if (!ok) return std::unexpected(SheetError{broken(type)});
    // An empty string is still a value and is added; only a missing one is passed over.
    if (text) {
      if (auto added = cells.add(row, col, std::move(*text)); !added) return added;
    }
  }
}

}  // namespace tw::imports
