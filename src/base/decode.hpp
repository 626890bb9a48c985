// Typed decoding on top of json::Reader.
//
// A type becomes decodable by specialising `tw::json::Decode<T>` with a static
// `read(Reader&, T&)`. Records use `read_struct` with a field table: members are
// matched by exact key, unknown keys are skipped, a member given twice is refused at
// its second appearance, required members are checked in declared order at the
// closing brace, and the array form (fields by position) is accepted as well.
//
//   template <> struct Decode<Rect> {
//     static void read(Reader& r, Rect& v) {
//       static constexpr Field<Rect> kFields[] = {
//           field<&Rect::x>("x"), ..., field<&Rect::sensitivity_type>("sensitivityType", Presence::Optional)};
//       read_struct(r, v, "Rect", kFields);
//     }
//   };
#pragma once

#include <bitset>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.hpp"
#include "base/json.hpp"

namespace tw::json {

template <class T>
struct Decode;

template <>
struct Decode<std::string> {
  static void read(Reader& r, std::string& v) { v = r.read_string(); }
};
template <>
struct Decode<bool> {
  static void read(Reader& r, bool& v) { v = r.read_bool(); }
};
template <>
struct Decode<uint8_t> {
  static void read(Reader& r, uint8_t& v) { v = static_cast<uint8_t>(r.read_unsigned(UINT8_MAX, "u8")); }
};
template <>
struct Decode<uint16_t> {
  static void read(Reader& r, uint16_t& v) { v = static_cast<uint16_t>(r.read_unsigned(UINT16_MAX, "u16")); }
};
template <>
struct Decode<uint32_t> {
  static void read(Reader& r, uint32_t& v) { v = static_cast<uint32_t>(r.read_unsigned(UINT32_MAX, "u32")); }
};
template <>
struct Decode<uint64_t> {
  static void read(Reader& r, uint64_t& v) { v = r.read_unsigned(UINT64_MAX, "u64"); }
};
template <>
struct Decode<int32_t> {
  static void read(Reader& r, int32_t& v) {
    v = static_cast<int32_t>(r.read_signed(INT32_MIN, INT32_MAX, "i32"));
  }
};
template <>
struct Decode<int64_t> {
  static void read(Reader& r, int64_t& v) { v = r.read_signed(INT64_MIN, INT64_MAX, "i64"); }
};
template <>
struct Decode<float> {
  static void read(Reader& r, float& v) { v = r.read_f32(); }
};
template <>
struct Decode<double> {
  static void read(Reader& r, double& v) { v = r.read_f64(); }
};
template <>
struct Decode<Value> {
  static void read(Reader& r, Value& v) { v = r.read_any(); }
};

template <class T>
struct Decode<std::optional<T>> {
  static void read(Reader& r, std::optional<T>& v) {
    if (r.take_null()) {
      v.reset();
      return;
    }
    T inner{};
    Decode<T>::read(r, inner);
    v = std::move(inner);
  }
};

template <class T>
struct Decode<std::vector<T>> {
  static void read(Reader& r, std::vector<T>& v) {
    v.clear();
    r.begin_array("a sequence");
    while (r.next_element()) {
      T item{};
      Decode<T>::read(r, item);
      v.push_back(std::move(item));
    }
  }
};

// How a record field behaves when its key is missing (object form) or its position
// lies past the end (array form).
enum class Presence {
  Required,   // missing: "missing field `k`"; must have a position in the array form
  Optional,   // missing or null: absent; must have a position in the array form
  Defaulted,  // missing: default value; may be left off the end of the array form
};

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  void (*read)(Reader&, T&);
};

namespace detail {
template <class M>
struct member_traits;
template <class C, class V>
struct member_traits<V C::*> {
  using owner = C;
  using value = V;
};
}  // namespace detail

template <auto Member>
constexpr Field<typename detail::member_traits<decltype(Member)>::owner> field(std::string_view key,
                                                                              Presence presence = Presence::Required) {
  using Owner = typename detail::member_traits<decltype(Member)>::owner;
  using V = typename detail::member_traits<decltype(Member)>::value;
  return {key, presence, [](Reader& r, Owner& o) { Decode<V>::read(r, o.*Member); }};
}

// Reads one record in object or array form; `name` is the record's type name as the
// messages show it ("Rect" gives "struct Rect", "struct Rect with 6 elements").
template <class T>
void read_struct(Reader& r, T& out, std::string_view name, std::span<const Field<T>> fields) {
  std::string expected = format("struct {}", name);
  Kind k = r.peek();
  if (k == Kind::Object) {
    r.begin_object(expected);
    std::vector<bool> seen(fields.size(), false);
    std::string key;
    while (r.next_key(key)) {
      size_t idx = fields.size();
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) {
          idx = i;
          break;
        }
      }
      if (idx == fields.size()) {
        r.skip_value();
        continue;
      }
      if (seen[idx]) r.fail(format("duplicate field `{}`", key));
      seen[idx] = true;
      fields[idx].read(r, out);
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required) r.fail(format("missing field `{}`", fields[i].key));
    }
    return;
  }
  if (k == Kind::Array) {
    std::string with = format("struct {} with {} elements", name, fields.size());
    r.begin_array(expected);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!r.next_element()) {
        for (size_t j = i; j < fields.size(); ++j) {
          if (fields[j].presence != Presence::Defaulted) r.fail(format("invalid length {}, expected {}", i, with));
        }
        return;
      }
      fields[i].read(r, out);
    }
    if (r.next_element()) {
      if (r.mode() == Mode::Text) r.fail("trailing characters");
      size_t len = fields.size();
      do {
        r.skip_value();
        ++len;
      } while (r.next_element());
      r.fail(format("invalid length {}, expected fewer elements in array", len));
    }
    return;
  }
  r.fail_invalid_type(expected);
}

template <class T, size_t N>
void read_struct(Reader& r, T& out, std::string_view name, const Field<T> (&fields)[N]) {
  read_struct(r, out, name, std::span<const Field<T>>(fields, N));
}

// One whole JSON text into T, with positions in the messages.
template <class T>
std::expected<T, std::string> decode_text(std::string_view text) {
  try {
    Reader r(text, Mode::Text);
    T value{};
    Decode<T>::read(r, value);
    r.finish();
    return value;
  } catch (const DecodeError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// One JSON value already known to be well-formed (an argument of a call) into T;
// messages carry no position.
template <class T>
std::expected<T, std::string> decode_value(std::string_view value_text) {
  try {
    Reader r(value_text, Mode::Value);
    T value{};
    Decode<T>::read(r, value);
    return value;
  } catch (const DecodeError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tw::json
