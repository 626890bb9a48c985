// Placeholder formatting for the program's fixed texts.
//
// The user-facing and diagnostic texts are written with "{}" placeholders, filled in
// order. g++ 12 has no <format>, and these texts need nothing but plain substitution,
// so this is deliberately tiny: strings as they are, integers in decimal, floats in
// the shortest round-trip form (never locale-dependent).
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tw {

inline void append_text(std::string& out, std::string_view s) { out.append(s); }
inline void append_text(std::string& out, const char* s) { out.append(s ? s : ""); }
inline void append_text(std::string& out, const std::string& s) { out.append(s); }
inline void append_text(std::string& out, char c) { out.push_back(c); }
inline void append_text(std::string& out, bool b) { out.append(b ? "true" : "false"); }

template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void append_text(std::string& out, T v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

template <std::floating_point T>
void append_text(std::string& out, T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

namespace detail {
inline void format_rest(std::string& out, std::string_view pattern) { out.append(pattern); }

template <class First, class... Rest>
void format_rest(std::string& out, std::string_view pattern, const First& first, const Rest&... rest) {
  auto pos = pattern.find("{}");
  if (pos == std::string_view::npos) {
    out.append(pattern);
    return;
  }
  out.append(pattern.substr(0, pos));
  append_text(out, first);
  format_rest(out, pattern.substr(pos + 2), rest...);
}
}  // namespace detail

// format("Datenbankfehler: {}", msg) fills the placeholders from left to right. Extra
// placeholders stay as written; extra arguments are ignored.
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  detail::format_rest(out, pattern, args...);
  return out;
}

}  // namespace tw
