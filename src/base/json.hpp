// Strict JSON reading and compact JSON writing.
//
// Every record the program exchanges (command arguments, parse results, detection
// options, HTTP bodies, stored settings) is read through `Reader`, a pull parser that
// keeps integer and float kinds apart, refuses duplicated members where a record is
// decoded, caps the nesting depth and reports faults as "<message> at line L column C".
// The same reader serves in-memory values (`Mode::Value`): there the messages carry no
// position, as a caller that already holds a parsed value expects.
//
// `Writer` produces the compact form the front end, the audit chain and the stored
// files rely on: keys in the order they are written, floats in the shortest
// round-trip form ("595.0", "1e30", "1.5e-7"), non-finite numbers as null, non-ASCII
// raw and control characters as lowercase \u00xx.
#pragma once

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::json {

using Value = nlohmann::ordered_json;

enum class Mode { Text, Value };

enum class Kind { Null, Bool, PosInt, NegInt, Float, String, Array, Object };

// Thrown inside decoding only; the public decode functions turn it into an error value.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Reader {
 public:
  static constexpr int kDefaultMaxDepth = 128;

  explicit Reader(std::string_view text, Mode mode = Mode::Text, int max_depth = kDefaultMaxDepth);

  Mode mode() const { return mode_; }
  std::string_view text() const { return text_; }
  size_t offset() const { return pos_; }

  // Kind of the next value; skips white space. Fails on end of input or a byte that
  // cannot start a value.
  Kind peek();

  // Consumes a null and answers true, or leaves anything else untouched.
  bool take_null();

  bool read_bool(std::string_view expected = "a boolean");
  std::string read_string(std::string_view expected = "a string");
  uint64_t read_unsigned(uint64_t max, std::string_view expected);
  int64_t read_signed(int64_t min, int64_t max, std::string_view expected);
  double read_f64(std::string_view expected = "f64");
  float read_f32(std::string_view expected = "f32");

  // Objects: begin_object, then next_key until it answers false (the closing brace is
  // consumed then). next_key consumes the key and its colon.
  void begin_object(std::string_view expected);
  bool next_key(std::string& key);

  // Arrays: begin_array, then next_element until it answers false.
  void begin_array(std::string_view expected);
  bool next_element();

  void skip_value();
  Value read_any();

  // After the top-level value: only white space may follow.
  void finish();

  // Raises a decoding failure at the current position ("... at line L column C" in
  // text mode).
  [[noreturn]] void fail(std::string_view message) const;
  // "invalid type: <what was found>, expected <expected>"; consumes a scalar.
  [[noreturn]] void fail_invalid_type(std::string_view expected);

  std::string position_suffix() const;

 private:
  struct Num {
    Kind kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };

  void skip_ws();
  [[noreturn]] void syntax(std::string_view message, bool include_peeked = true);
  Num parse_number();
  std::string parse_string_body();
  void parse_literal(std::string_view rest);
  void enter();
  void leave() { --depth_; }
  std::string describe_number(const Num& n) const;

  std::string_view text_;
  Mode mode_;
  size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
  // One flag per open container: whether an element was already read (comma needed).
  std::vector<bool> started_;
};

// ---------------------------------------------------------------------------
// Writing

// What write_string does with bytes that are not UTF-8: replace each with U+FFFD, or
// keep it raw where a stored hash was computed over the raw bytes.
enum class InvalidUtf8 { Replace, Keep };
void write_string(std::string& out, std::string_view s, InvalidUtf8 invalid = InvalidUtf8::Replace);
void write_f64(std::string& out, double d);
void write_f32(std::string& out, float f);
// Room for the longest number write_f64 or write_f32 writes.
inline constexpr size_t kMaxFloatChars = 32;
// The text write_f32 appends, written at `p` (room for kMaxFloatChars); answers its end.
char* put_f32(char* p, float f);
std::string f64_text(double d);
std::string f32_text(float f);
// The double whose shortest form is the shortest form of `f`, for putting
// single-precision values into a `Value` tree without "0.10000000149011612".
double f32_as_f64(float f);
void write_value(std::string& out, const Value& v);
std::string dump(const Value& v);
std::string quote(std::string_view s);

// A compact writer for records with a fixed member order.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& null();
  Writer& boolean(bool b);
  Writer& u64(uint64_t v);
  Writer& i64(int64_t v);
  Writer& f32(float v);
  Writer& f64(double v);
  Writer& value(const Value& v);
  // Inserts already-written JSON text as one value.
  Writer& raw(std::string_view json_text);

  template <class T>
  Writer& opt_string(const T& maybe) {
    return maybe ? string(*maybe) : null();
  }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

// ---------------------------------------------------------------------------
// Whole-text helpers

// Parses one JSON document (text mode; duplicated members are refused).
std::expected<Value, std::string> parse(std::string_view text);
// Checks that `text` is one well-formed JSON document.
std::expected<void, std::string> validate(std::string_view text);

}  // namespace tw::json
