// Unicode text helpers shared by the store, detection, pseudonyms and redaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::text {

// Unicode White_Space property.
bool is_white_space(char32_t cp);

// Length of the valid UTF-8 sequence at byte offset `i`, 0 when it is invalid
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
size_t utf8_sequence_length(std::string_view s, size_t i);
bool is_valid_utf8(std::string_view s);
// Valid UTF-8 unchanged; every invalid byte becomes U+FFFD.
std::string lossy_utf8(std::string_view s);
// Decodes the code point at byte offset `i` of valid UTF-8 and advances `i`; invalid
// bytes decode as U+FFFD one byte at a time.
char32_t next_code_point(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t cp);
std::u32string to_u32(std::string_view s);

enum class ByteOrder { little_endian, big_endian };
// UTF-16 code units as UTF-8, a surrogate pair as one code point. The lenient form turns a
// lone surrogate into U+FFFD and ignores an odd last byte (names and cell texts from files
// that other programs wrote loosely still show); the strict form gives nothing for either.
std::string utf16_to_utf8(std::string_view bytes, ByteOrder order);
std::optional<std::string> utf16_to_utf8_strict(std::string_view bytes, ByteOrder order);
std::string to_utf8(std::u32string_view s);
// Number of Unicode scalar values (the unit of every character offset we store).
size_t scalar_count(std::string_view s);

// Full Unicode lower-case mapping (final sigma included).
std::string to_lower(std::string_view s);
// Full Unicode upper-case mapping.
std::string to_upper(std::string_view s);

// Splits at white space, dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);
std::string trim_white_space(std::string_view s);

// An unsigned decimal count as environment settings give it: one optional leading "+",
// then digits only; empty text, a lone sign, any other character or a value beyond 64
// bits gives nothing.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view s);

// The comparison key of never-list entries, dictionary rules, case pseudonyms and
// aliases: trimmed, lower-cased, white-space runs joined by one blank.
std::string normalize_value(std::string_view s);
// The key with which the re-scan compares found and kept values: white space joined,
// lower-cased, ASCII punctuation removed from both ends.
std::string normalize_match_text(std::string_view s);

}  // namespace tw::text
