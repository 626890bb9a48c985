/*
 * Extracts the cell text of every worksheet in a BIFF8 stream. read_xls first walks the globals
 * with Records, collecting sheet entries and shared strings, and then calls read_sheet at each
 * worksheet's offset. That order matters: label cells index the finished string list, and the byte
 * allowance for the sheets is what remains behind the globals. Segments decodes strings that may
 * cross continuation records, and SheetCells gathers the results under one budget. Records and
 * their parts are views into the stream, which must outlive them.
 */
#include "imports/xls.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "base/format.hpp"
#include "base/text.hpp"
#include "imports/cfb.hpp"
#include "imports/xlsx.hpp"

namespace tw::imports {

namespace {

// The record types the reader acts on. Within a sheet other types are passed over, though their
// bytes still count against the allowance.
enum : uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kBof = 0x0809,
};
// The version stands at byte 0 of a kBof body and the kind of substream at byte 2.
constexpr uint16_t kBiff8 = 0x0600;
constexpr uint16_t kWorksheetBof = 0x0010;

// Does no bounds check, so callers must make sure that at + 1 lies inside the view. The casts to
// uint8_t stop bytes from 0x80 up from being sign-extended into the upper half.
uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
// Low half first: the bytes 78 56 34 12 give 0x12345678.
uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | (uint32_t{le16(b, at + 2)} << 16); }

struct Record {
  uint16_t type = 0;
  // The body followed by the bodies of the continuation records behind it.
  std::vector<std::string_view> parts;
  // Gives the first part only, which next() always fills. It suits fields at fixed offsets; a
  // string that may run into a continuation has to be read through Segments.
  std::string_view body() const { return parts.front(); }
};

// Records from `offset` on; every step moves forward by at least the 4-byte header.
class Records {
 public:
  Records(std::string_view stream, size_t offset) : in_(stream), pos_(offset) {}
  size_t position() const { return pos_; }

  std::expected<std::optional<Record>, std::string> next() {
    // The end of the stream is an empty optional, not an error. One to three stray bytes at the
    // end do fail, in header().
    if (pos_ >= in_.size()) return std::optional<Record>();
    Record r;
    auto body = header(r.type);
    if (!body) return std::unexpected(body.error());
    r.parts.push_back(*body);
    // Continuations are attached to the record before them, so callers get a string table as one
    // record however many pieces it is stored in. Four bytes must remain before the type can be
    // peeked at.
    while (in_.size() - pos_ >= 4 && le16(in_, pos_) == kContinue) {
      uint16_t type = 0;
      auto more = header(type);
      if (!more) return std::unexpected(more.error());
      r.parts.push_back(*more);
    }
    return r;
  }

 private:
  // Takes a 2-byte type and a 2-byte size, then the body: a record at byte 100 with size 20 has
  // its body at bytes 104 to 123 and leaves pos_ at 124. On failure pos_ stays put.
  std::expected<std::string_view, std::string> header(uint16_t& type) {
    if (in_.size() - pos_ < 4) return std::unexpected(format("Beschädigter Datensatz bei Byte {}.", pos_));
    type = le16(in_, pos_);
    const size_t size = le16(in_, pos_ + 2);
    // Subtracting from the bytes left, already known to be at least 4, avoids any overflow and
    // keeps pos_ within the stream.
    if (in_.size() - pos_ - 4 < size) return std::unexpected(format("Beschädigter Datensatz bei Byte {}.", pos_));
    std::string_view body = in_.substr(pos_ + 4, size);
    pos_ += 4 + size;
    return body;
  }

  std::string_view in_;
  size_t pos_;
};

// Reads across a record and its continuations. A string's characters that run over a
// boundary go on behind a fresh flag byte that says whether they are one or two bytes wide.
class Segments {
 public:
  // Only a reference to the parts is kept, so the Record must outlive this reader.
  explicit Segments(const std::vector<std::string_view>& parts) : parts_(parts) {}

  bool u8(uint8_t& v) {
    if (!settle()) return false;
    v = static_cast<uint8_t>(parts_[seg_][off_++]);
    return true;
  }
  // Built from single bytes so that a number may straddle two parts. On failure some bytes may
  // already be consumed, which is why callers give up at once.
  bool u16(uint16_t& v) {
    uint8_t a = 0, b = 0;
    if (!u8(a) || !u8(b)) return false;
    v = static_cast<uint16_t>(a | (b << 8));
    return true;
  }
  bool u32(uint32_t& v) {
    uint16_t a = 0, b = 0;
    if (!u16(a) || !u16(b)) return false;
    v = a | (uint32_t{b} << 16);
    return true;
  }
  // Crosses part boundaries without expecting a flag byte, unlike the characters in string(). With
  // 4 bytes left in a part, skip(10) takes those 4 and then 6 from the next. Skipping 0 succeeds
  // even at the very end.
  bool skip(uint64_t n) {
    while (n > 0) {
      if (!settle()) return false;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, parts_[seg_].size() - off_));
      off_ += take;
      n -= take;
    }
    return true;
  }
  // May step on to the next part, but consumes no byte.
  bool more() {
    return settle();
  }

  // A string with a 16-bit (`wide_count`) or 8-bit character count, its flags, the rich
  // runs and phonetic block it announces skipped.
  bool string(std::string& out, bool wide_count) {
    uint16_t count = 0;
    if (wide_count) {
      if (!u16(count)) return false;
    } else {
      uint8_t c = 0;
      if (!u8(c)) return false;
      count = c;
    }
    uint8_t flags = 0;
    if (!u8(flags)) return false;
    uint16_t runs = 0;
    uint32_t ext = 0;
    // The run count and the block size stand before the characters, while the data they describe
    // comes after them. Both are therefore read here and used only in the final skip.
    if ((flags & 0x08) && !u16(runs)) return false;
    if ((flags & 0x04) && !u32(ext)) return false;
    bool high = flags & 0x01;
    std::string units;  // UTF-16LE
    bool first = true;
    // count is in UTF-16 units, not bytes. With 10 narrow characters and 6 bytes left in the part,
    // 6 are taken; if the next part's flag byte is 1, the other 4 come from its next 8 bytes.
    while (count > 0) {
      if (seg_ < parts_.size() && off_ == parts_[seg_].size()) {
        // A boundary inside the characters: the next part starts with its own flags.
        if (++seg_ == parts_.size()) return false;
        off_ = 0;
        uint8_t f = 0;
        if (!u8(f)) return false;
        high = f & 0x01;
      } else if (first && !settle()) {
        return false;
      }
      first = false;
      const std::string_view part = parts_[seg_];
      const size_t width = high ? 2 : 1;
      const size_t take = std::min<size_t>(count, (part.size() - off_) / width);
      // A single byte left over in a part of two-byte characters makes take 0. Failing here
      // refuses such a split character and keeps the loop from running forever.
      if (take == 0) return false;
      for (size_t i = 0; i < take; ++i) {
        if (high) {
          units.push_back(part[off_ + 2 * i]);
          units.push_back(part[off_ + 2 * i + 1]);
        } else {
          // One-byte characters are the low halves of UTF-16 units, so a zero high byte widens
          // them: E9 becomes E9 00, which is U+00E9.
          units.push_back(part[off_ + i]);
          units.push_back('\0');
        }
      }
      off_ += take * width;
      count = static_cast<uint16_t>(count - take);
    }
    // Converted only once all units are collected, so a surrogate pair divided between two parts
    // is still whole.
    out = text::utf16_to_utf8(units, text::ByteOrder::little_endian);
    // Each run takes 4 bytes. Skipping both blocks leaves the reader at the start of the next
    // string, which the loop over the shared strings depends on.
    return skip(uint64_t{runs} * 4) && skip(ext);
  }

 private:
  // Moves past exhausted parts; false at the end of the last.
  bool settle() {
    while (seg_ < parts_.size() && off_ == parts_[seg_].size()) {
      ++seg_;
      off_ = 0;
    }
    return seg_ < parts_.size();
  }

  const std::vector<std::string_view>& parts_;
  // off_ never exceeds the size of the part at seg_; when the two are equal, settle() or string()
  // moves on.
  size_t seg_ = 0;
  size_t off_ = 0;
};

// What one kBoundSheet record says about a sheet; the offset counts from the start of the workbook
// stream.
struct SheetEntry {
  std::string name;
  uint32_t offset;
  uint8_t kind;  // 0 worksheet; charts and macro sheets hold no cells
};

std::string broken(uint16_t type) { return format("Beschädigter Datensatz vom Typ {}.", type); }

// Walks one sheet's records from its kBof to the matching kEof and adds each value to cells as
// text. bytes_left is shared by all sheets and shrinks with every record read, whether or not the
// record matters.
std::expected<void, SheetError> read_sheet(std::string_view stream, uint32_t offset,
                                           const std::vector<std::string>& shared, SheetCells& cells,
                                           uint64_t& bytes_left) {
  Records records(stream, offset);
  // Counts open kBof records. Cells are taken at depth 1 only; deeper ones belong to an embedded
  // substream.
  int depth = 0;
  // A formula whose result is text: the text follows in a record of its own.
  bool pending_string = false;
  // The position of the formula that is waiting for its kString record, since that record carries
  // no row or column.
  uint16_t pending_row = 0, pending_col = 0;
  for (;;) {
    const size_t before = records.position();
    auto record = records.next();
    if (!record) return std::unexpected(SheetError{record.error()});
    if (!*record) return {};  // a stream that ends without its end record keeps what it had
    // Includes the header and any continuations: a lone record with a 14-byte body uses 18 bytes.
    const uint64_t used = records.position() - before;
    // Checked before the subtraction, which would otherwise wrap. Two entries naming the same
    // offset spend the same bytes twice, and the read ends here once the allowance is gone.
    if (used > bytes_left) {
      return std::unexpected(SheetError{"Die Blätter der Arbeitsmappe überschneiden sich.", true});
    }
    bytes_left -= used;
    const Record& r = **record;
    if (r.type == kBof) {
      // A substream of another kind is not an error; the sheet simply yields no cells.
      if (depth == 0 && (r.body().size() < 4 || le16(r.body(), 2) != kWorksheetBof)) return {};
      ++depth;
      continue;
    }
    if (depth == 0) return std::unexpected(SheetError{"Das Blatt beginnt nicht mit einem Blattanfang."});
    if (r.type == kEof) {
      if (--depth == 0) return {};
      continue;
    }
    if (depth != 1) continue;  // an embedded chart
    const std::string_view b = r.body();
    auto add = [&](uint64_t row, uint64_t col, std::string text) { return cells.add(row, col, std::move(text)); };
    std::expected<void, SheetError> added;
    if (r.type == kString) {
      // A kString without a waiting formula is ignored.
      if (!pending_string) continue;
      Segments s(r.parts);
      std::string text;
      if (!s.string(text, true)) return std::unexpected(SheetError{broken(r.type)});
      added = add(pending_row, pending_col, std::move(text));
      pending_string = false;
      if (!added) return added;
      continue;
    }
    const bool cell = r.type == kNumber || r.type == kRk || r.type == kMulRk || r.type == kLabelSst ||
                      r.type == kLabel || r.type == kRString || r.type == kBoolErr || r.type == kFormula;
    if (!cell) continue;
    // The next cell record ends the wait, so a late kString cannot land on the wrong formula.
    // Records that are not cells, skipped just above, leave the wait in place.
    pending_string = false;
    // The cell records share a 6-byte start with the row at byte 0 and the column at byte 2;
    // single values follow at byte 6.
    if (b.size() < 6) return std::unexpected(SheetError{broken(r.type)});
    const uint16_t row = le16(b, 0);
    const uint16_t col = le16(b, 2);
    switch (r.type) {
      case kNumber: {
        if (b.size() < 14) return std::unexpected(SheetError{broken(r.type)});
        double v = 0;
        std::memcpy(&v, b.data() + 6, 8);
        added = add(row, col, xlsx_number_text(v));
        break;
      }
      case kRk:
        if (b.size() < 10) return std::unexpected(SheetError{broken(r.type)});
        added = add(row, col, xlsx_number_text(rk_number(le32(b, 6))));
        break;
      case kMulRk: {
        if (b.size() < 6 + 6 + 2) return std::unexpected(SheetError{broken(r.type)});
        // After row and first column come entries of 6 bytes, each with its number in the last 4,
        // and then 2 closing bytes. A 24-byte body gives (24 - 6) / 6 = 3 cells, with numbers at
        // bytes 6, 12 and 18.
        const size_t n = (b.size() - 6) / 6;
        for (size_t i = 0; i < n && added; ++i) {
          // The sum is 64 bits wide, so a column past the edge reaches add() unchanged and is
          // refused there; the loop then stops.
          added = add(row, col + uint64_t{i}, xlsx_number_text(rk_number(le32(b, 4 + 6 * i + 2))));
        }
        break;
      }
      case kLabelSst: {
        if (b.size() < 10) return std::unexpected(SheetError{broken(r.type)});
        const uint32_t index = le32(b, 6);
        if (index >= shared.size()) {
          return std::unexpected(SheetError{format("Zelle verweist auf einen fehlenden Text ({}).", index)});
        }
        // Every use passes the text on again and is charged to the text budget, even when many
        // cells name the same string.
        added = add(row, col, shared[index]);
        break;
      }
      case kLabel:
      case kRString: {
        Segments s(r.parts);
        std::string text;
        // Goes through Segments instead of b because the characters may continue in a following
        // record.
        if (!s.skip(6) || !s.string(text, true)) return std::unexpected(SheetError{broken(r.type)});
        added = add(row, col, std::move(text));
        break;
      }
      case kBoolErr: {
        if (b.size() < 8) return std::unexpected(SheetError{broken(r.type)});
        const auto value = static_cast<uint8_t>(b[6]);
        // Byte 7 tells the meaning of byte 6: nonzero for an error code, zero for a truth value.
        if (b[7]) {
          auto code = sheet_error_code_text(value);
          if (!code) return std::unexpected(SheetError{format("Unbekannter Fehlerwert {}.", value)});
          added = add(row, col, std::string(*code));
        } else {
          added = add(row, col, value ? "true" : "false");
        }
        break;
      }
      case kFormula: {
        if (b.size() < 14) return std::unexpected(SheetError{broken(r.type)});
        // The stored result: a double, unless its top two bytes are all ones and the first
        // says which other kind it is.
        if (le16(b, 12) != 0xFFFF) {
          double v = 0;
          std::memcpy(&v, b.data() + 6, 8);
          added = add(row, col, xlsx_number_text(v));
          break;
        }
        // Byte 6 holds the kind and byte 8 the value. Kind 0 adds nothing yet and waits for
        // kString; kinds above 3 add nothing at all.
        const auto kind = static_cast<uint8_t>(b[6]);
        const auto value = static_cast<uint8_t>(b[8]);
        if (kind == 0) {
          pending_string = true;
          pending_row = row;
          pending_col = col;
        } else if (kind == 1) {
          added = add(row, col, value ? "true" : "false");
        } else if (kind == 2) {
          auto code = sheet_error_code_text(value);
          if (!code) return std::unexpected(SheetError{format("Unbekannter Fehlerwert {}.", value)});
          added = add(row, col, std::string(*code));
        } else if (kind == 3) {
          // An empty text still counts as a cell and can widen the used range.
          added = add(row, col, std::string());
        }
        break;
      }
      default:
        break;
    }
    // added starts out as success, so branches that add no cell pass through here.
    if (!added) return added;
  }
}

}  // namespace

// Returns one XlsxSheet for each sheet entry in file order, or the first error met; no partial
// workbook is returned.
std::expected<std::vector<XlsxSheet>, CommandError> read_xls(std::string_view bytes) {
  auto file = CompoundFile::open(bytes);
  if (!file) return workbook_error(file.error());
  const CfbEntry* entry = file->child(file->root(), "Workbook");
  if (!entry) {
    // A "Book" stream without a "Workbook" one gets the message about old formats instead of the
    // general one.
    if (file->child(file->root(), "Book")) {
      return workbook_error("Arbeitsmappen vor Excel 97 (BIFF5 und älter) werden nicht unterstützt.");
    }
    return workbook_error("Die Datei enthält keine Arbeitsmappe (Workbook).");
  }
  if (entry->type != CfbEntry::Type::Stream) return workbook_error("Die Datei enthält keine Arbeitsmappe (Workbook).");
  auto stream = file->read_stream(*entry);
  if (!stream) return workbook_error(stream.error());

  std::vector<SheetEntry> entries;
  std::vector<std::string> shared;
  Records records(*stream, 0);
  bool first = true;
  for (;;) {
    auto record = records.next();
    if (!record) return workbook_error(record.error());
    if (!*record) break;
    const Record& r = **record;
    // The version is checked before anything else is decoded, because the string layout read below
    // is that of BIFF8.
    if (first) {
      if (r.type != kBof || r.body().size() < 4) return workbook_error("Der Workbook-Strom beginnt nicht mit einem Anfangsdatensatz.");
      if (le16(r.body(), 0) != kBiff8) {
        return workbook_error("Arbeitsmappen vor Excel 97 (BIFF5 und älter) werden nicht unterstützt.");
      }
      first = false;
      continue;
    }
    // The globals end here; the sheets behind them are reached by their offsets, not by reading
    // on.
    if (r.type == kEof) break;
    if (r.type == kFilePass) return workbook_error("Die Arbeitsmappe ist verschlüsselt.");
    if (r.type == kBoundSheet) {
      // Tested before the push, so 1000 sheets pass and the next entry is refused.
      if (entries.size() >= kXlsxSheetLimit) return workbook_error(too_many_sheets().text);
      Segments s(r.parts);
      uint32_t offset = 0;
      uint8_t state = 0, kind = 0;
      std::string name;
      // The order of the reads is the field order of the record. Sheet names have an 8-bit
      // character count, unlike shared strings with their 16-bit one.
      if (!s.u32(offset) || !s.u8(state) || !s.u8(kind) || !s.string(name, false)) return workbook_error(broken(r.type));
      entries.push_back(SheetEntry{std::move(name), offset, kind});
    } else if (r.type == kSst) {
      Segments s(r.parts);
      uint32_t total = 0, unique = 0;
      if (!s.u32(total) || !s.u32(unique)) return workbook_error(broken(r.type));
      // The count is the file's claim: strings are read only while there are bytes.
      for (uint32_t i = 0; i < unique && s.more(); ++i) {
        std::string text;
        if (!s.string(text, true)) return workbook_error("Die Texttabelle ist beschädigt.");
        shared.push_back(std::move(text));
      }
    }
  }

  std::vector<XlsxSheet> sheets;
  WorkbookBudget budget;
  // Sheets follow the globals and do not overlap, so together they are no longer than
  // the rest of the stream.
  uint64_t bytes_left = stream->size() - records.position();
  for (const SheetEntry& e : entries) {
    // Entries of other kinds stay in the result with no rows, which keeps the number and order of
    // the sheets.
    XlsxSheet sheet{e.name, {}};
    if (e.kind == 0) {
      // Without this test Records would report a plain end of stream and the sheet would pass as
      // empty.
      if (e.offset >= stream->size()) {
        return sheet_read_error(e.name, SheetError{"Der Blattanfang liegt hinter dem Ende der Datei."});
      }
      // A fresh collector for each sheet, but one budget for all, so what one sheet spends is
      // missing for the next.
      SheetCells cells(budget);
      if (auto read = read_sheet(*stream, e.offset, shared, cells, bytes_left); !read) {
        return sheet_read_error(e.name, read.error());
      }
      auto rows = cells.take_range(e.name);
      if (!rows) return sheet_read_error(e.name, rows.error());
      sheet.rows = std::move(*rows);
    }
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

}  // namespace tw::imports
