/*
 * Checks, decodes and writes UTF-8, and builds case mapping, splitting and comparison keys on top
 * of that. utf8_sequence_length decides what is valid: is_valid_utf8 walks the text with it, and
 * next_code_point yields U+FFFD where it answers 0, so split_white_space and to_u32 get past
 * broken bytes instead of failing. Conversions write through append_utf8, while case mapping is
 * left to ICU. No state is kept between calls, and the pieces from split_white_space are views
 * that live only as long as the caller's text.
 */
#include "base/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <memory>

namespace tw::text {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The first byte is read before any length check, so `i` must be below s.size().
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop reads its
  // continuation bytes.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses values that fit a shorter form: C0 AF decodes to 0x2F, which needs one byte, so it
  // gives 0.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // The loop needs no step of its own, since next_code_point moves `i` by at least one byte.
  for (size_t i = 0; i < s.size();) append_utf8(out, next_code_point(s, i));
  return out;
}

char32_t next_code_point(std::string_view s, size_t& i) {
  size_t n = utf8_sequence_length(s, i);
  if (n == 0) {
    // Only one byte is skipped, so the next byte gets its own chance to start a sequence: E2 82 41
    // gives U+FFFD, U+FFFD, "A".
    ++i;
    return 0xFFFD;
  }
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // Indexed by sequence length, keeping the payload bits of the lead byte; entry 0 is never used
  // because length 0 has returned above.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = b(i) & kLeadMask[n];
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  i += n;
  return cp;
}

// Does not check `cp`: a surrogate would become three bytes that utf8_sequence_length refuses,
// which is why decode_utf16 replaces them first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Decodes into `out`; false at the first lone surrogate or odd byte when `strict`.
bool decode_utf16(std::string_view bytes, ByteOrder order, bool strict, std::string& out) {
  if (strict && bytes.size() % 2 != 0) return false;
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t k) {
    const auto first = static_cast<unsigned char>(bytes[2 * k]);
    const auto second = static_cast<unsigned char>(bytes[2 * k + 1]);
    return static_cast<char32_t>(order == ByteOrder::little_endian ? first | second << 8 : first << 8 | second);
  };
  // A starting size only, as one two-byte unit can need three bytes in UTF-8.
  out.reserve(out.size() + bytes.size());
  for (size_t k = 0; k < units; ++k) {
    char32_t cp = unit(k);
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units) {
      const char32_t low = unit(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        // The extra step of `k` then keeps the low half from being read again as a lone one.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++k;
      }
    }
    // Pairs are already combined, so whatever is still in this range is a lone half.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (strict) return false;
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return true;
}

}  // namespace

std::string utf16_to_utf8(std::string_view bytes, ByteOrder order) {
  std::string out;
  decode_utf16(bytes, order, false, out);
  return out;
}

std::optional<std::string> utf16_to_utf8_strict(std::string_view bytes, ByteOrder order) {
  std::string out;
  if (!decode_utf16(bytes, order, true, out)) return std::nullopt;
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) out.push_back(next_code_point(s, i));
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// Counts the bytes that are not continuation bytes. This agrees with the length of to_u32 for
// valid UTF-8; a stray continuation byte counts as nothing here but as one U+FFFD there.
size_t scalar_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

namespace {
struct CaseMapDeleter {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Any ICU failure gives the text back unchanged, so callers cannot tell it from text without case.
std::string map_case(std::string_view s, bool lower) {
  if (s.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapDeleter> map(ucasemap_open("", 0, &err));
  if (U_FAILURE(err)) return std::string(s);
  std::string out(s.size() * 3 + 8, '\0');
  auto run = [&](std::string& dst) {
    // ICU does nothing when handed a failed status, so without this reset the second run would
    // still see the overflow of the first.
    err = U_ZERO_ERROR;
    int32_t n = lower ? ucasemap_utf8ToLower(map.get(), dst.data(), static_cast<int32_t>(dst.size()), s.data(),
                                             static_cast<int32_t>(s.size()), &err)
                      : ucasemap_utf8ToUpper(map.get(), dst.data(), static_cast<int32_t>(dst.size()), s.data(),
                                             static_cast<int32_t>(s.size()), &err);
    return n;
  };
  int32_t n = run(out);
  // On overflow ICU answers the length it needs; the second run gets that much plus one byte for
  // the terminator.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n) + 1, '\0');
    n = run(out);
  }
  if (U_FAILURE(err)) return std::string(s);
  out.resize(static_cast<size_t>(n));
  return out;
}
}  // namespace

std::string to_lower(std::string_view s) { return map_case(s, true); }
std::string to_upper(std::string_view s) { return map_case(s, false); }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    // Kept before decoding moves `i`, so a piece ends in front of the white space character,
    // however many bytes that takes.
    size_t at = i;
    char32_t cp = next_code_point(s, i);
    if (is_white_space(cp)) {
      if (start != std::string_view::npos) {
        parts.push_back(s.substr(start, at - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) parts.push_back(s.substr(start));
  return parts;
}

std::string trim_white_space(std::string_view s) {
  auto parts = split_white_space(s);
  if (parts.empty()) return {};
  // The pieces are views into the same text, so the span from the first to the end of the last
  // keeps the inner white space as it was.
  const char* b = parts.front().data();
  const char* e = parts.back().data() + parts.back().size();
  return std::string(b, static_cast<size_t>(e - b));
}

std::optional<uint64_t> parse_unsigned_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so `v` never wraps: at v = 1844674407370955161 a digit 5 still
    // passes, while 6 lowers the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

namespace {
std::string join_pieces(std::string_view s) {
  std::string out;
  for (auto p : split_white_space(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(p);
  }
  return out;
}
// Bytes of multi-byte characters fall outside these ranges whether char is signed or not, so
// trimming by byte cannot cut a character apart.
bool is_ascii_punct(char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}
}  // namespace

std::string normalize_value(std::string_view s) { return join_pieces(to_lower(trim_white_space(s))); }

// Punctuation goes last, from the joined and lowered text: " (Foo,  Bar). " becomes "(foo, bar)."
// and then "foo, bar". Text of punctuation alone gives an empty key.
std::string normalize_match_text(std::string_view s) {
  std::string lowered = to_lower(join_pieces(s));
  size_t b = 0, e = lowered.size();
  while (b < e && is_ascii_punct(lowered[b])) ++b;
  while (e > b && is_ascii_punct(lowered[e - 1])) --e;
  return lowered.substr(b, e - b);
}

}  // namespace tw::text
