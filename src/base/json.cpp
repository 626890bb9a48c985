// Strict JSON reader and compact writer; see json.hpp for the contract.
#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "base/format.hpp"
#include "base/text.hpp"

namespace tw::json {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <size_t N>
char* put_literal(char* p, const char (&s)[N]) {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}

// The pretty form of the shortest round-trip digits: plain decimal while the decimal
// point lies within `max_int` digits, "0.000ddd" down to 1e-5, scientific otherwise.
// Written into a caller's buffer: a number is written per coordinate of every word, and
// a string per number made that the costliest part of a parse result.
template <class F>
char* put_float(char* p, F v, int max_int) {
  // JSON has no NaN or infinity, so both become null, which read_f64 and read_f32 then refuse as
  // an invalid type.
  if (!std::isfinite(v)) return put_literal(p, "null");
  // The sign is written before the zero test, so negative zero keeps it and becomes "-0.0".
  if (std::signbit(v)) *p++ = '-';
  if (v == 0) return put_literal(p, "0.0");
  // "d.ddde±x": the digits without the point and trailing zeros, and the exponent.
  char sci[48];
  const char* end = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific).ptr;
  char digits[40];
  int length = 0;
  const char* c = sci;
  for (; c < end && *c != 'e'; ++c)
    if (*c != '.') digits[length++] = *c;
  while (length > 1 && digits[length - 1] == '0') --length;
  int exp10 = 0;
  if (c < end) {
    ++c;
    const bool negative = c < end && *c == '-';
    if (c < end && (*c == '+' || *c == '-')) ++c;
    for (; c < end; ++c) exp10 = exp10 * 10 + (*c - '0');
    if (negative) exp10 = -exp10;
  }
  // kk is the position of the decimal point counted from the first digit, and k the number of
  // zeros missing before it. 1234.5 has digits 12345 and exponent 3, so kk = 4 and k = -1; 1500
  // has digits 15, so kk = 4 and k = 2.
  const int kk = exp10 + 1;
  const int k = kk - length;
  // Whole numbers: 1500 becomes "15", two zeros and ".0". The ".0" makes the reader see a float
  // again instead of an integer.
  if (k >= 0 && kk <= max_int) {
    p = std::copy_n(digits, length, p);
    p = std::fill_n(p, k, '0');
    return put_literal(p, ".0");
  }
  // The point falls inside the digits: 1234.5 is written as four digits, the point and the
  // remaining "5".
  if (kk > 0 && kk <= max_int) {
    p = std::copy_n(digits, kk, p);
    *p++ = '.';
    return std::copy_n(digits + kk, length - kk, p);
  }
  // Small fractions: 0.00001 has kk = -4 and gets four zeros after "0.", while 0.000001 has kk =
  // -5 and falls through to "1e-6".
  if (kk > -5 && kk <= 0) {
    p = put_literal(p, "0.");
    p = std::fill_n(p, -kk, '0');
    return std::copy_n(digits, length, p);
  }
  *p++ = digits[0];
  if (length > 1) {
    *p++ = '.';
    p = std::copy_n(digits + 1, length - 1, p);
  }
  *p++ = 'e';
  // The exponent has no plus sign and no padding: 1.5e20 gives "1.5e20". Eight characters are
  // ample for a double's exponent, which needs at most four, as in "-324".
  return std::to_chars(p, p + 8, kk - 1).ptr;
}

template <class F>
void write_float(std::string& out, F v, int max_int) {
  char buf[kMaxFloatChars];
  out.append(buf, static_cast<size_t>(put_float(buf, v, max_int) - buf));
}

// These limits decide where scientific form begins: as a double, 1e15 is written
// "1000000000000000.0" and 1e16 "1e16"; as a float, 1e12 is still plain and 1e13 is not.
constexpr int kF64PlainDigits = 16;
constexpr int kF32PlainDigits = 13;

}  // namespace

// ---------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view text, Mode mode, int max_depth)
    : text_(text), mode_(mode), max_depth_(max_depth) {}

std::string Reader::position_suffix() const {
  size_t line = 1;
  size_t line_start = 0;
  size_t end = std::min(pos_, text_.size());
  for (size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return format(" at line {} column {}", line, end - line_start);
}

// Does not return: it throws DecodeError, and the position is added only in Mode::Text. The
// position is that of pos_ at the call, so callers move it before they fail.
void Reader::fail(std::string_view message) const {
  if (mode_ == Mode::Text) throw DecodeError(std::string(message) + position_suffix());
  throw DecodeError(std::string(message));
}

void Reader::syntax(std::string_view message, bool include_peeked) {
  // Steps over the offending character so that the column includes it. Callers pass false at the
  // end of input or when the character is already consumed.
  if (include_peeked && pos_ < text_.size()) ++pos_;
  fail(message);
}

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

void Reader::enter() {
  // Counts before comparing, so exactly max_depth_ nested containers are allowed. This also bounds
  // the recursion of read_any and skip_value, and with it their stack use.
  if (++depth_ > max_depth_) syntax("recursion limit exceeded");
}

// Skips whitespace but leaves the value itself unread. The kind is judged from the first
// character, so "nope" counts as Null here and fails later in parse_literal.
Kind Reader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) syntax("EOF while parsing a value", false);
  char c = text_[pos_];
  switch (c) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if ((c >= '0' && c <= '9') || c == '-') {
        // Distinguish integer and float without consuming.
        size_t i = pos_ + (c == '-' ? 1 : 0);
        while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
        // The kind is provisional for integers: 18446744073709551616 is reported as PosInt, but
        // parse_number returns it as Float because it exceeds 64 bits. Callers therefore check the
        // parsed number's kind again.
        if (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) return Kind::Float;
        return c == '-' ? Kind::NegInt : Kind::PosInt;
      }
      syntax("expected value");
  }
}

// What follows the word is not examined: in "nullx" the "x" is left for the enclosing container or
// finish() to refuse.
void Reader::parse_literal(std::string_view rest) {
  // The first letter is already consumed.
  for (char c : rest) {
    if (pos_ >= text_.size()) syntax("EOF while parsing a value", false);
    if (text_[pos_] != c) syntax("expected ident");
    ++pos_;
  }
}

bool Reader::take_null() {
  // On any other value nothing but whitespace is consumed, so the caller can go on to read that
  // value.
  if (peek() != Kind::Null) return false;
  ++pos_;
  parse_literal("ull");
  return true;
}

// Expects pos_ on a digit or a minus sign, as peek() leaves it. The scan enforces JSON's grammar
// first, because from_chars alone would accept forms such as "01" or "1.".
Reader::Num Reader::parse_number() {
  size_t start = pos_;
  bool neg = false;
  if (text_[pos_] == '-') {
    neg = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) syntax("EOF while parsing a value", false);
  if (text_[pos_] < '0' || text_[pos_] > '9') syntax("invalid number");
  // A zero may not be followed by another digit. The extra step makes the reported column include
  // that second digit.
  if (text_[pos_] == '0' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9') {
    ++pos_;
    syntax("invalid number");
  }
  bool is_float = false;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) syntax("EOF while parsing a value", false);
    if (text_[pos_] < '0' || text_[pos_] > '9') syntax("invalid number");
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) syntax("EOF while parsing a value", false);
    if (text_[pos_] < '0' || text_[pos_] > '9') syntax("invalid number");
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  }
  std::string_view lit = text_.substr(start, pos_ - start);
  Num n;
  if (!is_float) {
    if (!neg) {
      uint64_t u = 0;
      // The scan has already proved the digits, so the failure left is a value above 64 bits,
      // which falls through to the floating-point conversion.
      auto r = std::from_chars(lit.data(), lit.data() + lit.size(), u);
      if (r.ec == std::errc()) {
        n.kind = Kind::PosInt;
        n.u = u;
        return n;
      }
    } else {
      int64_t i = 0;
      auto r = std::from_chars(lit.data(), lit.data() + lit.size(), i);
      // "-0" also ends up here, as NegInt with the value 0; read_unsigned relies on that.
      if (r.ec == std::errc()) {
        n.kind = Kind::NegInt;
        n.i = i;
        return n;
      }
    }
    // Integers beyond 64 bits are read as floats, like any other JSON number.
  }
  double d = 0;
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow rounds to zero; overflow is refused.
    bool tiny = false;
    auto epos = lit.find_first_of("eE");
    if (epos != std::string_view::npos && epos + 1 < lit.size() && lit[epos + 1] == '-') tiny = true;
    if (!tiny) fail("number out of range");
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    syntax("invalid number", false);
  }
  n.kind = Kind::Float;
  n.f = d;
  return n;
}

std::string Reader::parse_string_body() {
  // The opening quote is consumed.
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) syntax("EOF while parsing a string", false);
    // Unsigned, so that bytes from 0x80 up do not compare as negative and pass for control
    // characters.
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size()) syntax("EOF while parsing a string", false);
      char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          // Reads exactly four hex digits. A bad digit is reported before pos_ moves past it, so
          // syntax() can count it in the column.
          auto hex4 = [&]() -> uint32_t {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
              if (pos_ >= text_.size()) syntax("EOF while parsing a string", false);
              char h = text_[pos_];
              uint32_t d;
              if (h >= '0' && h <= '9') d = static_cast<uint32_t>(h - '0');
              else if (h >= 'a' && h <= 'f') d = static_cast<uint32_t>(h - 'a' + 10);
              else if (h >= 'A' && h <= 'F') d = static_cast<uint32_t>(h - 'A' + 10);
              else syntax("invalid escape");
              ++pos_;
              v = v * 16 + d;
            }
            return v;
          };
          uint32_t cp = hex4();
          // A low half without a preceding high half stands for no character and has no valid
          // UTF-8 form.
          if (cp >= 0xDC00 && cp <= 0xDFFF) syntax("lone leading surrogate in hex escape", false);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
              syntax("unexpected end of hex escape", false);
            pos_ += 2;
            uint32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) syntax("lone leading surrogate in hex escape", false);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          text::append_utf8(out, cp);
          break;
        }
        default: syntax("invalid escape", false);
      }
      continue;
    }
    // Such characters must be written as escapes; 0x7F is not among them and passes as plain
    // ASCII.
    if (c < 0x20) syntax("control character (\\u0000-\\u001F) found while parsing a string");
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    size_t n = text::utf8_sequence_length(text_, pos_);
    // A length of zero means the bytes are not valid UTF-8. The reader refuses them, so strings it
    // returns hold valid UTF-8.
    if (n == 0) syntax("invalid unicode code point");
    out.append(text_.substr(pos_, n));
    pos_ += n;
  }
}

std::string Reader::describe_number(const Num& n) const {
  switch (n.kind) {
    case Kind::PosInt: return format("integer `{}`", n.u);
    case Kind::NegInt: return format("integer `{}`", n.i);
    // f64_text keeps a whole float recognisable, as in "floating point `3.0`". An integer beyond
    // 64 bits is described this way too.
    default: return "floating point `" + f64_text(n.f) + "`";
  }
}

// Scalars are consumed so that the message can quote them and the position lies behind them; a
// malformed one raises its own syntax error first. Arrays and objects are named without being
// read. Reading "abc" where u8 is expected gives: invalid type: string "abc", expected u8.
void Reader::fail_invalid_type(std::string_view expected) {
  Kind k = peek();
  std::string what;
  switch (k) {
    case Kind::Null:
      take_null();
      what = "null";
      break;
    case Kind::Bool: {
      bool b = text_[pos_] == 't';
      ++pos_;
      parse_literal(b ? "rue" : "alse");
      what = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::String: {
      ++pos_;
      std::string s = parse_string_body();
      what = "string " + quote(s);
      break;
    }
    case Kind::Array: what = "sequence"; break;
    case Kind::Object: what = "map"; break;
    default: what = describe_number(parse_number()); break;
  }
  fail(format("invalid type: {}, expected {}", what, expected));
}

bool Reader::read_bool(std::string_view expected) {
  if (peek() != Kind::Bool) fail_invalid_type(expected);
  bool b = text_[pos_] == 't';
  // Only the first letter has been looked at; parse_literal checks the rest, so "tru" fails here.
  ++pos_;
  parse_literal(b ? "rue" : "alse");
  return b;
}

std::string Reader::read_string(std::string_view expected) {
  if (peek() != Kind::String) fail_invalid_type(expected);
  ++pos_;
  return parse_string_body();
}

uint64_t Reader::read_unsigned(uint64_t max, std::string_view expected) {
  Kind k = peek();
  // Integers and floats alike go on to parse_number, so that a float is rejected with its value in
  // the message.
  if (k != Kind::PosInt && k != Kind::NegInt && k != Kind::Float) fail_invalid_type(expected);
  Num n = parse_number();
  if (n.kind == Kind::Float) fail(format("invalid type: {}, expected {}", describe_number(n), expected));
  if (n.kind == Kind::NegInt) {
    // "-0" is accepted as zero; other negative integers are an invalid value, not an invalid type.
    if (n.i == 0) return 0;
    fail(format("invalid value: {}, expected {}", describe_number(n), expected));
  }
  if (n.u > max) fail(format("invalid value: {}, expected {}", describe_number(n), expected));
  return n.u;
}

// The limits must enclose zero: a positive number is checked against max alone, and max is cast to
// unsigned. Comparing as unsigned keeps a number such as 9223372036854775808 from wrapping to a
// negative one.
int64_t Reader::read_signed(int64_t min, int64_t max, std::string_view expected) {
  Kind k = peek();
  if (k != Kind::PosInt && k != Kind::NegInt && k != Kind::Float) fail_invalid_type(expected);
  Num n = parse_number();
  if (n.kind == Kind::Float) fail(format("invalid type: {}, expected {}", describe_number(n), expected));
  if (n.kind == Kind::PosInt) {
    if (n.u > static_cast<uint64_t>(max)) fail(format("invalid value: {}, expected {}", describe_number(n), expected));
    return static_cast<int64_t>(n.u);
  }
  if (n.i < min || n.i > max) fail(format("invalid value: {}, expected {}", describe_number(n), expected));
  return n.i;
}

double Reader::read_f64(std::string_view expected) {
  Kind k = peek();
  if (k != Kind::PosInt && k != Kind::NegInt && k != Kind::Float) fail_invalid_type(expected);
  Num n = parse_number();
  switch (n.kind) {
    // Integers are accepted as floats; above 2^53 they are rounded to the nearest double.
    case Kind::PosInt: return static_cast<double>(n.u);
    case Kind::NegInt: return static_cast<double>(n.i);
    default: return n.f;
  }
}

float Reader::read_f32(std::string_view expected) {
  Kind k = peek();
  if (k != Kind::PosInt && k != Kind::NegInt && k != Kind::Float) fail_invalid_type(expected);
  Num n = parse_number();
  switch (n.kind) {
    // Converted straight from the integer, so it is rounded once: 16777217 becomes 16777216.
    case Kind::PosInt: return static_cast<float>(n.u);
    case Kind::NegInt: return static_cast<float>(n.i);
    default: return static_cast<float>(n.f);  // beyond range: infinity of its sign
  }
}

void Reader::begin_object(std::string_view expected) {
  if (peek() != Kind::Object) fail_invalid_type(expected);
  // Runs before the brace is consumed, so a depth error counts the brace in its column. enter()
  // and the started_ entry are undone together when next_key() meets the closing brace.
  enter();
  ++pos_;
  started_.push_back(false);
}

// Returns true with pos_ behind the colon; the caller must read or skip the value before calling
// again. After false the object is closed and must not be asked again. Repeated names are not
// noticed here.
bool Reader::next_key(std::string& key) {
  skip_ws();
  if (pos_ >= text_.size()) syntax("EOF while parsing an object", false);
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    started_.pop_back();
    leave();
    return false;
  }
  // started_ tells whether a member came before, in which case a comma is required. The brace
  // after a comma is tested separately, so {"a":1,} is refused.
  if (started_.back()) {
    if (c != ',') syntax("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) syntax("EOF while parsing a value", false);
    c = text_[pos_];
    if (c == '}') syntax("trailing comma");
  }
  if (c != '"') syntax(c == '}' ? "trailing comma" : "key must be a string");
  ++pos_;
  key = parse_string_body();
  skip_ws();
  if (pos_ >= text_.size()) syntax("EOF while parsing an object", false);
  if (text_[pos_] != ':') syntax("expected `:`");
  ++pos_;
  started_.back() = true;
  return true;
}

// Works like begin_object(), with next_element() as the partner that closes the level.
void Reader::begin_array(std::string_view expected) {
  if (peek() != Kind::Array) fail_invalid_type(expected);
  enter();
  ++pos_;
  started_.push_back(false);
}

// Only moves to the next element; the caller must consume it before calling again. In "[,1]" this
// returns true for the first element, and peek() then refuses the comma.
bool Reader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) syntax("EOF while parsing a list", false);
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    started_.pop_back();
    leave();
    return false;
  }
  if (started_.back()) {
    if (c != ',') syntax("expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) syntax("EOF while parsing a value", false);
    if (text_[pos_] == ']') syntax("trailing comma");
  }
  started_.back() = true;
  return true;
}

// Checks the syntax as strictly as a real read but builds no tree. Strings are still decoded, so
// bad escapes are found; repeated object keys are accepted, unlike in read_any().
void Reader::skip_value() {
  switch (peek()) {
    case Kind::Null: take_null(); break;
    case Kind::Bool: read_bool(); break;
    case Kind::String:
      ++pos_;
      parse_string_body();
      break;
    case Kind::Array:
      begin_array("a sequence");
      while (next_element()) skip_value();
      break;
    case Kind::Object: {
      begin_object("a map");
      std::string k;
      while (next_key(k)) skip_value();
      break;
    }
    default: parse_number(); break;
  }
}

Value Reader::read_any() {
  switch (peek()) {
    case Kind::Null: take_null(); return Value(nullptr);
    case Kind::Bool: return Value(read_bool());
    case Kind::String: return Value(read_string());
    case Kind::Array: {
      Value arr = Value::array();
      begin_array("a sequence");
      while (next_element()) arr.push_back(read_any());
      return arr;
    }
    case Kind::Object: {
      Value obj = Value::object();
      begin_object("a map");
      std::string k;
      // One set per object, so the same name may appear again in a nested object. The check comes
      // before obj[k], where a second value would silently replace the first.
      std::set<std::string> seen;
      while (next_key(k)) {
        if (!seen.insert(k).second) fail(format("duplicate field `{}`", k));
        obj[k] = read_any();
      }
      return obj;
    }
    default: {
      Num n = parse_number();
      // Unsigned, signed and floating numbers keep separate types in the tree, and write_value()
      // writes each in its own form: 1 stays "1" and 1.0 stays "1.0".
      if (n.kind == Kind::PosInt) return Value(n.u);
      if (n.kind == Kind::NegInt) return Value(n.i);
      return Value(n.f);
    }
  }
}

void Reader::finish() {
  // Call it after the top-level value; without it, text such as "1 2" would pass as 1.
  skip_ws();
  if (pos_ < text_.size()) syntax("trailing characters");
}

// ---------------------------------------------------------------------------
// Writing

void write_string(std::string& out, std::string_view s, InvalidUtf8 invalid) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII, the bulk of every text, is copied a run at a time.
    size_t run = i;
    while (run < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[run]);
      // Stops at whatever needs an escape or a UTF-8 check. The slash needs neither and stays as
      // it is.
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      // The run may reach the end of the text, and the code below reads s[i].
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // With Keep, a non-ASCII byte is copied singly and unchecked; otherwise whole sequences are
      // measured, and a zero length marks a bad byte, which is replaced on its own.
      size_t n = invalid == InvalidUtf8::Keep ? 1 : text::utf8_sequence_length(s, i);
      if (n == 0) {
        out.append("\xEF\xBF\xBD");  // U+FFFD for bytes that are not UTF-8
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  write_string(out, s);
  return out;
}

void write_f64(std::string& out, double d) { write_float(out, d, kF64PlainDigits); }
void write_f32(std::string& out, float f) { write_float(out, f, kF32PlainDigits); }
// Returns the end of the text and writes no terminating zero. The caller's buffer must hold
// kMaxFloatChars characters, as write_float()'s does.
char* put_f32(char* p, float f) { return put_float(p, f, kF32PlainDigits); }

std::string f64_text(double d) {
  std::string s;
  write_f64(s, d);
  return s;
}

std::string f32_text(float f) {
  std::string s;
  write_f32(s, f);
  return s;
}

// Goes through the shortest decimal text, so 0.1f becomes the double 0.1; a plain cast would give
// about 0.10000000149.
double f32_as_f64(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// Appends the tree recursively, without spaces. Discarded and binary values have no JSON form and
// become null, so the output stays parseable.
void write_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: out.append("null"); break;
    case Value::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); break;
    case Value::value_t::number_unsigned: append_text(out, v.get<uint64_t>()); break;
    case Value::value_t::number_integer: append_text(out, v.get<int64_t>()); break;
    case Value::value_t::number_float: write_f64(out, v.get<double>()); break;
    case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::binary: out.append("null"); break;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, e);
      }
      out.push_back(']');
      break;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, it.key());
        out.push_back(':');
        write_value(out, it.value());
      }
      out.push_back('}');
      break;
    }
  }
}

std::string dump(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

// Every value starts here. After a key the comma is already written, so only the flag is cleared.
// Otherwise the top of first_ decides: a fresh array writes 1 without a comma and 2 with one,
// giving "[1,2]". At top level first_ is empty and no comma is written.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  // The enclosing container's flag was already updated by before_value(), so popping this entry at
  // the end restores the right comma state for the next sibling.
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_object() {
  out_.push_back('}');
  // Needs a matching begin_object(): the writer does not check that brackets pair up, and popping
  // an empty stack is undefined.
  first_.pop_back();
  return *this;
}
Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}
// Needs an open object, and exactly one value must follow. The comma between members is written
// here, which is why after_key_ tells before_value() to leave it out.
Writer& Writer::key(std::string_view k) {
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
  write_string(out_, k);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}
Writer& Writer::string(std::string_view s) {
  before_value();
  write_string(out_, s);
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}
Writer& Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}
Writer& Writer::u64(uint64_t v) {
  before_value();
  append_text(out_, v);
  return *this;
}
Writer& Writer::i64(int64_t v) {
  before_value();
  append_text(out_, v);
  return *this;
}
// A NaN or an infinity is written as null, here and in f64().
Writer& Writer::f32(float v) {
  before_value();
  write_f32(out_, v);
  return *this;
}
Writer& Writer::f64(double v) {
  before_value();
  write_f64(out_, v);
  return *this;
}
Writer& Writer::value(const Value& v) {
  before_value();
  write_value(out_, v);
  return *this;
}
// The text goes in unchecked and must be one complete JSON value; commas around it are handled as
// for any other value.
Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
  return *this;
}

std::expected<Value, std::string> parse(std::string_view text) {
  try {
    Reader r(text, Mode::Text);
    Value v = r.read_any();
    // The value counts only if nothing but whitespace follows it. DecodeError becomes the returned
    // text, with line and column because of Mode::Text; other exceptions, such as a failed
    // allocation, pass through.
    r.finish();
    return v;
  } catch (const DecodeError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> validate(std::string_view text) {
  try {
    Reader r(text, Mode::Text);
    // Keeps no tree, so memory use stays small for large texts. A text with a repeated key passes
    // here, although parse() refuses it.
    r.skip_value();
    r.finish();
    return {};
  } catch (const DecodeError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tw::json
