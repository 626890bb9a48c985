/*
 * Rebuilds a PDF from its own objects: the bytes are scanned front to back into a table keyed by
 * object and generation number, the table is edited in place, and a complete file with a fresh
 * cross-reference table is written from what remains. Objects are found by the scan, not through
 * the offsets stored in the input. The order in sanitize_pdf_output matters: keys are stripped and
 * annotations purged first, so the walk from the trailer then drops whatever lost its last
 * reference, and compression comes last. Failures travel as strings that each layer prefixes with
 * its own context.
 */
#include "redact/sanitize.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>

#include "base/file_io.hpp"
#include "base/format.hpp"

namespace tw {
namespace {

using parse::PdfArray;
using parse::PdfDict;
using parse::PdfName;
using parse::PdfRef;
using parse::PdfStream;
using parse::PdfString;
using parse::PdfValue;

// Bounds recursion in the parser and in the tree edits. Both count one level for each array or
// dictionary, so the edits do not stop short in a tree the parser accepted.
constexpr int kMaxDepth = 256;
// Also what ends a cycle of references in resolve_value, which keeps no record of visited objects.
constexpr int kMaxChain = 128;

bool is_ws(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_delim(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
bool is_regular(unsigned char c) { return !is_ws(c) && !is_delim(c); }

// Returns -1 for a non-digit, so callers can tell it from the digit 0.
int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lexer and value parser over the whole file.
class Parser {
 public:
  // Only a view is kept: the text must outlive the parser.
  explicit Parser(std::string_view s) : s_(s) {}

  // Public because callers move it themselves, to skip unknown words and to jump to offsets in an
  // object stream.
  size_t pos = 0;

  bool at_end() const { return pos >= s_.size(); }

  // A comment is skipped up to its line end, which the next turn takes as white space. The %PDF-
  // header line is passed over in the same way.
  void skip_ws() {
    while (pos < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[pos]);
      if (is_ws(c)) {
        ++pos;
      } else if (c == '%') {
        while (pos < s_.size() && s_[pos] != '\n' && s_[pos] != '\r') ++pos;
      } else {
        break;
      }
    }
  }

  // A keyword or other regular token at the current position, without consuming it.
  std::string_view peek_word() const {
    // The result is empty at a delimiter or at the end, which callers use to tell that no word
    // starts here.
    size_t e = pos;
    while (e < s_.size() && is_regular(static_cast<unsigned char>(s_[e]))) ++e;
    return s_.substr(pos, e - pos);
  }

  // Compares the whole word, not a prefix, so "objx" is not taken for "obj".
  bool take_word(std::string_view w) {
    if (peek_word() != w) return false;
    pos += w.size();
    return true;
  }

  // Digits only, no sign. Eighteen digits stay below the int64_t limit of about 9.2e18, so
  // std::stoll cannot throw.
  std::optional<int64_t> take_unsigned() {
    const std::string_view w = peek_word();
    if (w.empty() || w.size() > 18) return std::nullopt;
    for (char c : w)
      if (c < '0' || c > '9') return std::nullopt;
    pos += w.size();
    return std::stoll(std::string(w));
  }

  // "n g obj" at the current position; the position moves past it only on success.
  std::optional<PdfObjectKey> take_object_header() {
    // For "12 0 R" both numbers are consumed before "obj" fails to match; going back to start lets
    // the caller read the text again as something else.
    const size_t start = pos;
    auto n = take_unsigned();
    if (n) {
      skip_ws();
      auto g = take_unsigned();
      if (g) {
        skip_ws();
        if (take_word("obj") && *n <= UINT32_MAX && *g <= UINT16_MAX)
          return PdfObjectKey{static_cast<uint32_t>(*n), static_cast<uint16_t>(*g)};
      }
    }
    pos = start;
    return std::nullopt;
  }

  // Chooses the kind of value from its first byte. Recursion passes through arrays and
  // dictionaries only, each adding one to depth; after an error the position is wherever parsing
  // stopped.
  std::expected<PdfValue, std::string> value(int depth = 0) {
    if (depth > kMaxDepth) return std::unexpected(format("objects nested deeper than {} at offset {}", kMaxDepth, pos));
    skip_ws();
    if (at_end()) return std::unexpected(std::string("unexpected end of file"));
    const char c = s_[pos];
    if (c == '/') return PdfValue(PdfName{name()});
    if (c == '(') return literal_string();
    if (c == '<') {
      // The second byte must be checked first, since a dictionary and a hex string both open with
      // '<'.
      if (pos + 1 < s_.size() && s_[pos + 1] == '<') return dict(depth);
      return hex_string();
    }
    if (c == '[') {
      ++pos;
      PdfArray arr;
      for (;;) {
        skip_ws();
        if (at_end()) return std::unexpected(std::string("unterminated array"));
        if (s_[pos] == ']') {
          ++pos;
          return PdfValue(std::move(arr));
        }
        // A reference arrives as one element because number() looks ahead: [1 0 R 5] gives a
        // reference and the integer 5.
        auto v = value(depth + 1);
        if (!v) return v;
        arr.push_back(std::move(*v));
      }
    }
    // A stray delimiter such as ')' gives an empty word, fails the tests below and ends in the
    // error.
    const std::string_view w = peek_word();
    if (w == "true" || w == "false") {
      pos += w.size();
      return PdfValue(w == "true");
    }
    if (w == "null") {
      pos += w.size();
      return PdfValue();
    }
    if (!w.empty() && (std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '+' || w[0] == '-' || w[0] == '.'))
      return number();
    return std::unexpected(format("unexpected token '{}' at offset {}", std::string(w.substr(0, 20)), pos));
  }

  // Expects the position on "<<", which value() has checked. No white space is needed between a
  // key and its value, because a name stops at the next delimiter.
  std::expected<PdfValue, std::string> dict(int depth) {
    pos += 2;
    PdfDict d;
    for (;;) {
      skip_ws();
      if (at_end()) return std::unexpected(std::string("unterminated dictionary"));
      if (s_.substr(pos, 2) == ">>") {
        pos += 2;
        return PdfValue(std::move(d));
      }
      if (s_[pos] != '/') return std::unexpected(format("dictionary key expected at offset {}", pos));
      std::string key = name();
      auto v = value(depth + 1);
      if (!v) return v;
      // A repeated key keeps its first place and takes the last value.
      d.set(key, std::move(*v));
    }
  }

  // Expects the position on '/'. "#41" becomes 4 * 16 + 1 = 65, the letter A; a '#' without two
  // hex digits after it stays as it is. write_name does the reverse.
  std::string name() {
    ++pos;
    std::string out;
    while (pos < s_.size() && is_regular(static_cast<unsigned char>(s_[pos]))) {
      if (s_[pos] == '#' && pos + 2 < s_.size() && hex_digit(s_[pos + 1]) >= 0 && hex_digit(s_[pos + 2]) >= 0) {
        out.push_back(static_cast<char>(hex_digit(s_[pos + 1]) * 16 + hex_digit(s_[pos + 2])));
        pos += 3;
      } else {
        out.push_back(s_[pos++]);
      }
    }
    return out;
  }

  // Balanced parentheses belong to the text: in (a(b)c) nesting goes 1, 2, 1, 0 and the result is
  // a(b)c. The final ')' returns before it can be appended.
  std::expected<PdfValue, std::string> literal_string() {
    ++pos;
    std::string out;
    int nesting = 1;
    while (pos < s_.size()) {
      char c = s_[pos++];
      if (c == '\\') {
        if (pos >= s_.size()) break;
        char e = s_[pos++];
        switch (e) {
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          // A backslash before a line end joins the lines and adds nothing; CR LF counts as one
          // line end.
          case '\r':
            if (pos < s_.size() && s_[pos] == '\n') ++pos;
            break;
          case '\n': break;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              // Up to three octal digits in all: \101 gives 1, then 8, then 65. The mask below
              // keeps the low byte, so \777 (511) becomes 255.
              for (int i = 0; i < 2 && pos < s_.size() && s_[pos] >= '0' && s_[pos] <= '7'; ++i) v = v * 8 + (s_[pos++] - '0');
              out.push_back(static_cast<char>(v & 0xff));
            } else {
              out.push_back(e);
            }
        }
        // Skips the nesting count, so an escaped parenthesis neither opens nor closes anything.
        continue;
      }
      if (c == '(') ++nesting;
      if (c == ')' && --nesting == 0) return PdfValue(PdfString{std::move(out), false});
      // An unescaped CR or CR LF in the text reads as one LF. The writer therefore has to escape a
      // CR that is really part of the string.
      if (c == '\r') {
        if (pos < s_.size() && s_[pos] == '\n') ++pos;
        c = '\n';
      }
      out.push_back(c);
    }
    return std::unexpected(std::string("unterminated string"));
  }

  // White space between digits is ignored. hi holds the first digit of a pair, or -1 when none is
  // waiting.
  std::expected<PdfValue, std::string> hex_string() {
    ++pos;
    std::string out;
    int hi = -1;
    while (pos < s_.size() && s_[pos] != '>') {
      const int d = hex_digit(static_cast<unsigned char>(s_[pos]));
      if (d < 0 && !is_ws(static_cast<unsigned char>(s_[pos])))
        return std::unexpected(format("bad hex string at offset {}", pos));
      ++pos;
      if (d < 0) continue;
      if (hi < 0) {
        hi = d;
      } else {
        out.push_back(static_cast<char>(hi * 16 + d));
        hi = -1;
      }
    }
    if (at_end()) return std::unexpected(std::string("unterminated hex string"));
    ++pos;
    // An odd last digit is taken as if 0 followed: <414> gives the bytes 0x41 and 0x40.
    if (hi >= 0) out.push_back(static_cast<char>(hi * 16));
    return PdfValue(PdfString{std::move(out), true});
  }

  std::expected<PdfValue, std::string> number() {
    const std::string w(peek_word());
    const size_t start = pos;
    pos += w.size();
    if (w.find('.') == std::string::npos) {
      char* end = nullptr;
      errno = 0;
      const long long n = std::strtoll(w.c_str(), &end, 10);
      // The whole word must be used up, so "12abc" or a lone "+" is an error and not a shortened
      // number.
      if (end != w.c_str() + w.size()) return std::unexpected(format("bad number at offset {}", start));
      // An integer too large for 64 bits is kept as a real instead of failing the whole file.
      if (errno == ERANGE) return PdfValue(std::strtod(w.c_str(), nullptr));
      // "n g R" is a reference.
      if (n >= 0 && n <= UINT32_MAX) {
        const size_t after = pos;
        skip_ws();
        auto g = take_unsigned();
        if (g && *g <= UINT16_MAX) {
          skip_ws();
          if (take_word("R")) return PdfValue(PdfRef{static_cast<uint32_t>(n), static_cast<uint16_t>(*g)});
        }
        // Not a reference, so the lookahead is undone: in [12 0 5] the 0 was already taken and
        // must be read again as the next element.
        pos = after;
      }
      return PdfValue(static_cast<int64_t>(n));
    }
    char* end = nullptr;
    const double d = std::strtod(w.c_str(), &end);
    if (end != w.c_str() + w.size()) return std::unexpected(format("bad number at offset {}", start));
    return PdfValue(d);
  }

  // The bytes of a stream whose keyword starts at the current position.
  std::expected<std::string, std::string> stream_data(const PdfDict& dict) {
    pos += 6;  // "stream"
    if (pos < s_.size() && s_[pos] == '\r') ++pos;
    if (pos < s_.size() && s_[pos] == '\n') ++pos;
    const size_t data = pos;
    // The stated length counts only if "endstream" follows the data. A wrong length, or one given
    // as a reference, falls through to the search below. The length is compared with the bytes
    // left instead of being added first, so it cannot overflow.
    if (const PdfValue* len = dict.get("Length")) {
      if (const auto* n = std::get_if<int64_t>(&len->v); n && *n >= 0 && static_cast<uint64_t>(*n) <= s_.size() - data) {
        pos = data + static_cast<size_t>(*n);
        skip_ws();
        if (take_word("endstream")) return std::string(s_.substr(data, static_cast<size_t>(*n)));
      }
    }
    const size_t end = s_.find("endstream", data);
    if (end == std::string_view::npos) return std::unexpected(format("unterminated stream at offset {}", data));
    size_t stop = end;
    // Removes one line end before the keyword. LF is tested before CR so that both bytes of CR LF
    // go.
    if (stop > data && s_[stop - 1] == '\n') --stop;
    if (stop > data && s_[stop - 1] == '\r') --stop;
    pos = end + 9;
    return std::string(s_.substr(data, stop - data));
  }

 private:
  std::string_view s_;
};

// The objects of an object stream (flate or unfiltered only).
std::expected<void, std::string> unpack_object_stream(const PdfStream& st, std::map<PdfObjectKey, PdfValue>& objects,
                                                      const std::set<PdfObjectKey>& direct) {
  std::string data;
  // Decode parameters lead to a refusal as well, because the data is only inflated here and
  // nothing is undone afterwards.
  const std::string* filter = st.dict.name("Filter");
  if (!st.dict.get("Filter")) {
    data.assign(st.bytes.begin(), st.bytes.end());
  } else if (filter && *filter == "FlateDecode" && !st.dict.get("DecodeParms")) {
    auto d = inflate_bytes(st.bytes);
    if (!d) return std::unexpected(d.error());
    data = std::move(*d);
  } else {
    return std::unexpected(std::string("object stream with an unsupported filter"));
  }
  const auto* n = st.dict.get("N") ? std::get_if<int64_t>(&st.dict.get("N")->v) : nullptr;
  const auto* first = st.dict.get("First") ? std::get_if<int64_t>(&st.dict.get("First")->v) : nullptr;
  if (!n || !first || *n < 0 || *first < 0 || static_cast<uint64_t>(*first) > data.size())
    return std::unexpected(std::string("object stream without /N or /First"));
  Parser p(data);
  std::vector<std::pair<int64_t, int64_t>> index;
  // The data opens with N pairs of object number and offset. A count larger than the data holds
  // fails at the first missing pair, so the index grows only by pairs actually read.
  for (int64_t i = 0; i < *n; ++i) {
    p.skip_ws();
    auto num = p.take_unsigned();
    p.skip_ws();
    auto off = p.take_unsigned();
    if (!num || !off || *num > UINT32_MAX) return std::unexpected(std::string("bad object stream index"));
    index.emplace_back(*num, *off);
  }
  for (const auto& [num, off] : index) {
    // Objects inside an object stream have generation 0 by definition.
    const PdfObjectKey key{static_cast<uint32_t>(num), 0};
    // A definition in the file body wins over one in a stream. Between two object streams the one
    // unpacked later wins.
    if (direct.count(key)) continue;
    // Offsets count from First: with First 20 and offset 15 the value starts at byte 35. An offset
    // equal to the size passes the check below and fails in value() as end of file.
    p.pos = static_cast<size_t>(*first + off);
    if (p.pos > data.size()) return std::unexpected(std::string("bad object stream offset"));
    auto v = p.value();
    if (!v) return std::unexpected(v.error());
    // st lives in this same map. Insertion leaves other elements in place, and the stream's own
    // key is in direct, so it is never overwritten here.
    objects[key] = std::move(*v);
  }
  return {};
}

// '#' is itself escaped, as #23, or the reader would decode it together with the characters after
// it. "A B" is written /A#20B.
void write_name(std::string& out, std::string_view bytes) {
  out.push_back('/');
  for (unsigned char c : bytes) {
    if (c < 0x21 || c > 0x7e || c == '#' || is_delim(c)) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "#%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Uses fixed notation because PDF numbers have no exponent. Trailing zeros go, then a bare point:
// 0.5000000000 becomes 0.5 and 2.0000000000 becomes 2.
void write_real(std::string& out, double d) {
  // Infinity and NaN have no PDF form and would be printed as words.
  if (!std::isfinite(d)) d = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10f", d);
  std::string t(buf);
  if (t.find('.') != std::string::npos) {
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
  }
  // A tiny negative value rounds to -0.0000000000 and is trimmed to -0.
  if (t == "-0" || t.empty()) t = "0";
  out += t;
}

// Declared ahead because write_dict and write_value call each other.
void write_value(std::string& out, const PdfValue& v);

void write_dict(std::string& out, const PdfDict& d) {
  out += "<<";
  for (const auto& e : d.entries) {
    write_name(out, e.key);
    // Separates the key from a number or word after it. Entries need no separator, since the next
    // key starts with '/'.
    out.push_back(' ');
    write_value(out, e.value);
  }
  out += ">>";
}

void write_value(std::string& out, const PdfValue& v) {
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          write_real(out, x);
        } else if constexpr (std::is_same_v<T, PdfName>) {
          write_name(out, x.bytes);
        } else if constexpr (std::is_same_v<T, PdfString>) {
          // The hex flag set by the parser keeps each string in the notation it was read in.
          if (x.hex) {
            out.push_back('<');
            for (unsigned char c : x.bytes) {
              char buf[3];
              std::snprintf(buf, sizeof buf, "%02X", c);
              out += buf;
            }
            out.push_back('>');
          } else {
            // Raw bytes: only what would end or bend the string is escaped.
            out.push_back('(');
            for (char c : x.bytes) {
              if (c == '(' || c == ')' || c == '\\') {
                out.push_back('\\');
                out.push_back(c);
              } else if (c == '\r') {
                // A raw CR would be read back as LF and change the string.
                out += "\\r";
              } else {
                out.push_back(c);
              }
            }
            out.push_back(')');
          }
        } else if constexpr (std::is_same_v<T, PdfArray>) {
          out.push_back('[');
          bool first = true;
          for (const auto& e : x) {
            // Without the space, the numbers 1 and 2 would merge into 12.
            if (!first) out.push_back(' ');
            first = false;
            write_value(out, e);
          }
          out.push_back(']');
        } else if constexpr (std::is_same_v<T, PdfDict>) {
          write_dict(out, x);
        } else if constexpr (std::is_same_v<T, PdfStream>) {
          // Works on a copy so the value stays const. Length comes from the bytes held, whatever
          // the dictionary said.
          PdfDict d = x.dict;
          d.set("Length", PdfValue(static_cast<int64_t>(x.bytes.size())));
          write_dict(out, d);
          out += "\nstream\n";
          out.append(x.bytes.begin(), x.bytes.end());
          // This line break is not counted in Length; readers allow it before the keyword.
          out += "\nendstream";
        } else if constexpr (std::is_same_v<T, PdfRef>) {
          out += format("{} {} R", x.num, x.gen);
        }
      },
      v.v);
}

// Appends without clearing out and does not follow the references, so cycles between objects
// cannot trap it. Duplicates stay in; the caller filters them.
void collect_refs(const PdfValue& v, std::vector<PdfRef>& out) {
  if (const auto* r = std::get_if<PdfRef>(&v.v)) {
    out.push_back(*r);
  } else if (const auto* a = std::get_if<PdfArray>(&v.v)) {
    for (const auto& e : *a) collect_refs(e, out);
  } else if (const auto* d = std::get_if<PdfDict>(&v.v)) {
    for (const auto& e : d->entries) collect_refs(e.value, out);
  } else if (const auto* s = std::get_if<PdfStream>(&v.v)) {
    for (const auto& e : s->dict.entries) collect_refs(e.value, out);
  }
}

// Lets callers treat a dictionary and a stream's dictionary alike; null for other values. The
// pointer is valid only as long as v is unchanged.
const PdfDict* dict_of(const PdfValue& v) {
  if (const auto* d = std::get_if<PdfDict>(&v.v)) return d;
  if (const auto* s = std::get_if<PdfStream>(&v.v)) return &s->dict;
  return nullptr;
}

// Type is optional in an annotation, so one without it is recognised by a known Subtype together
// with Rect. Rect is required because a Subtype name alone may occur in other dictionaries.
bool is_annotation(const PdfDict& d) {
  static constexpr std::array<std::string_view, 28> kSubtypes = {
      "Text",      "Link",   "FreeText",   "Line",           "Square",     "Circle",    "Polygon",
      "PolyLine",  "Highlight", "Underline", "Squiggly",      "StrikeOut",  "Stamp",     "Caret",
      "Ink",       "Popup",  "FileAttachment", "Sound",      "Movie",      "Widget",    "Screen",
      "PrinterMark", "TrapNet", "Watermark", "3D",           "Redact",     "RichMedia", "Projection"};
  if (const auto* t = d.name("Type"); t && *t == "Annot") return true;
  const auto* sub = d.name("Subtype");
  return sub && d.get("Rect") && std::find(kSubtypes.begin(), kSubtypes.end(), *sub) != kSubtypes.end();
}

// Page annotation lists are stripped, so every annotation object is off its page. The
// structure tree still names them (/OBJR → /Obj), which would keep comment texts and form
// values reachable: those entries go, and with them every reference to an annotation.
struct AnnotationPurge {
  // Refers to the set owned by purge_annotations, which must outlive this object.
  const std::set<PdfObjectKey>& gone;
  std::set<PdfObjectKey> gone_objrs;  // indirect /OBJR objects naming an annotation

  // True for a reference to a removed object and for an OBJR dictionary written in place.
  bool names_gone(const PdfValue& v) const {
    if (const auto* r = std::get_if<PdfRef>(&v.v))
      return gone.count({r->num, r->gen}) || gone_objrs.count({r->num, r->gen});
    return is_gone_objr(v);
  }
  bool is_gone_objr(const PdfValue& v) const {
    const PdfDict* d = dict_of(v);
    if (!d) return false;
    const auto* t = d->name("Type");
    if (!t || *t != "OBJR") return false;
    const PdfValue* obj = d->get("Obj");
    const auto* r = obj ? std::get_if<PdfRef>(&obj->v) : nullptr;
    return r && gone.count({r->num, r->gen});
  }
  // A value is never removed by its own call, only by the array or dictionary holding it. The
  // removal comes before the descent, so no work goes into what is dropped.
  void apply(PdfValue& v, int depth = 0) const {
    if (depth > kMaxDepth) return;
    if (auto* a = std::get_if<PdfArray>(&v.v)) {
      std::erase_if(*a, [&](const PdfValue& e) { return names_gone(e); });
      for (auto& e : *a) apply(e, depth + 1);
    } else if (auto* d = std::get_if<PdfDict>(&v.v)) {
      apply_dict(*d, depth);
    } else if (auto* s = std::get_if<PdfStream>(&v.v)) {
      apply_dict(s->dict, depth);
    }
  }
  void apply_dict(PdfDict& d, int depth) const {
    // The whole entry goes, key included, so no key is left pointing at a missing object.
    std::erase_if(d.entries, [&](const parse::PdfDictEntry& e) { return names_gone(e.value); });
    for (auto& e : d.entries) apply(e.value, depth + 1);
  }
};

// Annotations are gathered first, since OBJR objects are recognised through them; then references
// are cut, and only at the end are the objects erased.
void purge_annotations(PdfFile& file) {
  std::set<PdfObjectKey> gone;
  for (const auto& [key, v] : file.objects)
    if (const PdfDict* d = dict_of(v); d && is_annotation(*d)) gone.insert(key);
  if (gone.empty()) return;
  AnnotationPurge purge{gone, {}};
  for (const auto& [key, v] : file.objects)
    if (purge.is_gone_objr(v)) purge.gone_objrs.insert(key);
  // The trailer is not in the object table and needs its own pass. apply() does not judge the
  // value it is given, hence the separate removal.
  std::erase_if(file.trailer.entries, [&](const parse::PdfDictEntry& e) { return purge.names_gone(e.value); });
  for (auto& e : file.trailer.entries) purge.apply(e.value);
  for (auto& [key, v] : file.objects) purge.apply(v);
  for (const auto& key : gone) file.objects.erase(key);
  for (const auto& key : purge.gone_objrs) file.objects.erase(key);
}

// A tagged source keeps its structure tree, whose elements carry texts of their own: the
// alternate description of a figure, the replacement and expansion texts and a title.
// They are written by the author and repeat what the page shows, so a name blacked out
// on the page would still be readable there. None of them can be checked against the
// redactions (a drawn box has no text), so every element loses them.
bool is_structure_element(const PdfDict& d) {
  // A Type, when present, decides alone. S and P are the fallback for elements without one; S by
  // itself is not enough, as actions carry it too.
  if (const auto* t = d.name("Type")) return *t == "StructElem";
  return d.name("S") && d.get("P");
}

// Stays within one object: references are not followed, because the caller visits each table entry
// itself. That also keeps parent links from looping.
void strip_structure_texts(PdfValue& v, int depth = 0) {
  if (depth > kMaxDepth) return;
  PdfDict* d = nullptr;
  if (auto* a = std::get_if<PdfArray>(&v.v)) {
    for (auto& e : *a) strip_structure_texts(e, depth + 1);
    return;
  }
  if (auto* dict = std::get_if<PdfDict>(&v.v)) d = dict;
  if (!d) return;
  if (is_structure_element(*d))
    for (const char* k : {"Alt", "ActualText", "E", "T"}) d->remove(k);
  for (auto& e : d->entries) strip_structure_texts(e.value, depth + 1);
}

// Streams exist only as whole indirect objects, so looking at the top of each table entry is
// enough.
void compress_all(PdfValue& v) {
  if (auto* s = std::get_if<PdfStream>(&v.v)) compress_stream_if_smaller(*s);
}

}  // namespace

std::expected<std::string, std::string> inflate_bytes(const std::vector<uint8_t>& in) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::unexpected(std::string("zlib init failed"));
  std::string out;
  // zlib declares the input pointer non-const but does not write through it.
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  char buf[65536];
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Appended before the status is looked at, so the output of a truncated stream is kept up to
    // the break.
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  // Z_BUF_ERROR means that no further progress was possible, as when the input ends early, and is
  // accepted; empty input therefore gives an empty string.
  if (rc != Z_STREAM_END && rc != Z_BUF_ERROR) return std::unexpected(std::string("corrupt flate data"));
  return out;
}

std::expected<PdfFile, std::string> read_pdf_file(std::string_view bytes) {
  PdfFile file;
  const size_t header = bytes.find("%PDF-");
  // Up to 1024 bytes may precede the header; they are left out of the rewritten file.
  if (header == std::string_view::npos || header > 1024) return std::unexpected(std::string("no PDF header"));
  {
    size_t e = header;
    while (e < bytes.size() && bytes[e] != '\r' && bytes[e] != '\n' && e - header < 16) ++e;
    file.header = std::string(bytes.substr(header, e - header));
  }
  Parser p(bytes);
  p.pos = header;
  // Each later trailer in the file replaces the earlier one, so the newest revision's trailer is
  // used.
  std::optional<PdfDict> trailer;
  std::optional<PdfDict> xref_stream_trailer;
  std::set<PdfObjectKey> xref_streams;
  while (true) {
    p.skip_ws();
    if (p.at_end()) break;
    if (auto key = p.take_object_header()) {
      auto v = p.value();
      if (!v) return std::unexpected(format("object {} {}: {}", key->first, key->second, v.error()));
      p.skip_ws();
      if (p.peek_word() == "stream") {
        const auto* d = std::get_if<PdfDict>(&v->v);
        if (!d) return std::unexpected(format("object {} {}: stream without a dictionary", key->first, key->second));
        auto data = p.stream_data(*d);
        if (!data) return std::unexpected(format("object {} {}: {}", key->first, key->second, data.error()));
        PdfStream st{*d, std::vector<uint8_t>(data->begin(), data->end()), true};
        // The length becomes a plain number, so a separate object that held it is no longer
        // referenced from here.
        st.dict.set("Length", PdfValue(static_cast<int64_t>(st.bytes.size())));
        if (const auto* t = st.dict.name("Type"); t && *t == "XRef") {
          xref_stream_trailer = st.dict;
          xref_streams.insert(*key);
        }
        // d points into v, so everything needed from the dictionary has to be copied before this
        // assignment.
        v = PdfValue(std::move(st));
        p.skip_ws();
      }
      // The result is ignored on purpose: an object without its closing keyword is still accepted.
      p.take_word("endobj");
      file.objects[*key] = std::move(*v);
      continue;
    }
    if (p.take_word("trailer")) {
      p.skip_ws();
      auto v = p.value();
      if (!v) return std::unexpected(format("trailer: {}", v.error()));
      auto* d = std::get_if<PdfDict>(&v->v);
      if (!d) return std::unexpected(std::string("trailer is not a dictionary"));
      trailer = std::move(*d);
      continue;
    }
    // Anything else (cross-reference tables, startxref, stray bytes) is skipped.
    const std::string_view w = p.peek_word();
    // At a delimiter the word is empty and one byte is skipped, so every turn of the loop moves
    // forward.
    p.pos += w.empty() ? 1 : w.size();
  }
  // Their offsets describe the old file and would be wrong after rewriting; the dictionary copied
  // above is all that is still needed.
  for (const auto& key : xref_streams) file.objects.erase(key);

  // Taken before any unpacking, so it holds only keys defined in the file body. Stream keys are
  // collected first because unpacking inserts into the map being walked here.
  std::set<PdfObjectKey> direct;
  std::vector<PdfObjectKey> object_streams;
  for (const auto& [key, v] : file.objects) {
    direct.insert(key);
    if (const auto* s = std::get_if<PdfStream>(&v.v))
      if (const auto* t = s->dict.name("Type"); t && *t == "ObjStm") object_streams.push_back(key);
  }
  for (const auto& key : object_streams) {
    auto r = unpack_object_stream(std::get<PdfStream>(file.objects.at(key).v), file.objects, direct);
    if (!r) return std::unexpected(format("object stream {} {}: {}", key.first, key.second, r.error()));
  }
  for (const auto& key : object_streams) file.objects.erase(key);

  // A trailer keyword takes precedence over a cross-reference stream. From the latter, the keys
  // describing the stream itself are removed, leaving entries such as Root.
  if (trailer) {
    file.trailer = std::move(*trailer);
  } else if (xref_stream_trailer) {
    file.trailer = std::move(*xref_stream_trailer);
    for (const char* k : {"Type", "W", "Index", "Filter", "DecodeParms", "Length"}) file.trailer.remove(k);
  } else {
    return std::unexpected(std::string("no trailer"));
  }
  if (!file.trailer.get("Root")) return std::unexpected(std::string("trailer without /Root"));
  for (const auto& [key, v] : file.objects) file.max_object_number = std::max(file.max_object_number, key.first);
  return file;
}

std::expected<PdfFile, std::string> load_pdf_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(format("{}: {}", path.string(), bytes.error().display));
  return read_pdf_file(*bytes);
}

std::string write_pdf_value(const PdfValue& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string write_pdf_file(const PdfFile& file) {
  std::string out = file.header;
  // Bytes above 127 near the start tell transfer tools that the file is binary.
  out += "\n%\xE2\xE3\xCF\xD3\n";
  // Keyed by number alone. The position is noted before the object's own header is appended, so it
  // points at the first digit of the number.
  std::map<uint32_t, std::pair<uint16_t, size_t>> offsets;
  uint32_t max_num = file.max_object_number;
  for (const auto& [key, v] : file.objects) {
    // Of two generations of one number only the newer can be listed.
    offsets[key.first] = {key.second, out.size()};
    max_num = std::max(max_num, key.first);
    out += format("{} {} obj\n", key.first, key.second);
    write_value(out, v);
    out += "\nendobj\n";
  }
  const size_t xref = out.size();
  out += format("xref\n0 {}\n", max_num + 1);
  // Every entry must be exactly 20 bytes: 10 + 1 + 5 + 1 + 1 and a two-byte line end. Object 0 is
  // always free.
  out += "0000000000 65535 f\r\n";
  // Numbers without an object get a free entry, so one section covers the range: with objects 1
  // and 3 the heading is "0 4" and entry 2 is free.
  for (uint32_t n = 1; n <= max_num; ++n) {
    char buf[32];
    if (auto it = offsets.find(n); it != offsets.end())
      std::snprintf(buf, sizeof buf, "%010llu %05u n\r\n", static_cast<unsigned long long>(it->second.second),
                    static_cast<unsigned>(it->second.first));
    else
      std::snprintf(buf, sizeof buf, "0000000000 00001 f\r\n");
    out += buf;
  }
  PdfDict trailer = file.trailer;
  // Both keys hold byte offsets into the old file.
  trailer.remove("Prev");
  trailer.remove("XRefStm");
  // Size is the highest number plus one, not a count of objects. The cast comes before the
  // addition, so it cannot wrap at 32 bits.
  trailer.set("Size", PdfValue(static_cast<int64_t>(max_num) + 1));
  out += "trailer\n";
  write_dict(out, trailer);
  out += format("\nstartxref\n{}\n%%EOF\n", xref);
  return out;
}

std::expected<void, std::string> save_pdf_file(const PdfFile& file, const std::filesystem::path& path) {
  // Built completely in memory before the path is opened, since opening truncates the file.
  const std::string bytes = write_pdf_file(file);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(format("{}: {}", path.string(), IoError::from_errno(errno).display));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Pushes buffered bytes out now, so that a full disk shows in the check below and not unnoticed
  // in the destructor.
  out.flush();
  if (!out) return std::unexpected(format("{}: {}", path.string(), IoError::from_errno(errno).display));
  return {};
}

// The pointer leads into file or to value itself and copies nothing, so both must stay alive and
// unchanged. A missing object is an error, not null.
std::expected<const PdfValue*, std::string> resolve_value(const PdfFile& file, const PdfValue& value) {
  const PdfValue* cur = &value;
  for (int i = 0; i <= kMaxChain; ++i) {
    const auto* r = std::get_if<PdfRef>(&cur->v);
    if (!r) return cur;
    auto it = file.objects.find({r->num, r->gen});
    if (it == file.objects.end()) return std::unexpected(format("object {} {} not found", r->num, r->gen));
    cur = &it->second;
  }
  return std::unexpected(format("reference chain longer than {}", kMaxChain));
}

void compress_stream_if_smaller(PdfStream& st) {
  // Data that already has a filter is left alone; compressing it would need a chain of filters.
  if (!st.compressible || st.dict.get("Filter")) return;
  // The worst-case size, so the output buffer cannot be too small. compress2 then replaces cap
  // with the size actually used.
  uLongf cap = compressBound(static_cast<uLong>(st.bytes.size()));
  std::vector<uint8_t> z(cap);
  if (compress2(z.data(), &cap, st.bytes.data(), static_cast<uLong>(st.bytes.size()), 9) != Z_OK) return;
  // With 100 raw bytes, 80 compressed are stored (99 is less than 100), while 81 are not.
  if (static_cast<size_t>(cap) + 19 >= st.bytes.size()) return;
  z.resize(cap);
  st.bytes = std::move(z);
  st.dict.set("Filter", parse::pdf_name("FlateDecode"));
  st.dict.set("Length", PdfValue(static_cast<int64_t>(st.bytes.size())));
}

std::expected<void, CommandError> sanitize_pdf_output(const std::filesystem::path& path) {
  auto loaded = load_pdf_file(path);
  if (!loaded) return std::unexpected(CommandError::msg(format("sanitize: load output: {}", loaded.error())));
  PdfFile file = std::move(*loaded);

  for (const char* k : {"Info", "Prev", "XRefStm"}) file.trailer.remove(k);

  // The trailer's direct values are not in the object table, so they are stripped separately.
  for (auto& e : file.trailer.entries) parse::strip_object_metadata(e.value);
  for (auto& [key, v] : file.objects) {
    parse::strip_object_metadata(v);
    strip_structure_texts(v);
  }
  purge_annotations(file);

  // order is the work queue of the walk, seen keeps an object from being queued twice, and found
  // is scratch space reused for each object.
  std::vector<PdfRef> order;
  std::set<PdfObjectKey> seen;
  std::vector<PdfRef> found;
  for (const auto& e : file.trailer.entries) collect_refs(e.value, found);
  auto add = [&](const std::vector<PdfRef>& refs) {
    for (const auto& r : refs) {
      const PdfObjectKey key{r.num, r.gen};
      // References to missing objects are skipped, which makes the at() below certain to succeed.
      if (!file.objects.count(key) || !seen.insert(key).second) continue;
      order.push_back(r);
    }
  };
  add(found);
  // Goes by index because add() appends to order during the loop, which can move its storage and
  // invalidate iterators.
  for (size_t i = 0; i < order.size(); ++i) {
    found.clear();
    collect_refs(file.objects.at({order[i].num, order[i].gen}), found);
    add(found);
  }
  // What the trailer cannot reach goes, including leftovers of earlier revisions. Numbers are
  // kept, so the gaps become free entries in the new table.
  std::erase_if(file.objects, [&](const auto& kv) { return !seen.count(kv.first); });

  // Done after the removal, so no time is spent on streams that are dropped.
  for (auto& [key, v] : file.objects) compress_all(v);

  if (auto s = save_pdf_file(file, path); !s)
    return std::unexpected(CommandError::msg(format("sanitize: save output: {}", s.error())));
  return {};
}

}  // namespace tw
