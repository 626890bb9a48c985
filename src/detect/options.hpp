// What a caller asks detection for: `DetectOptions` and the user's `CustomPattern`
// entries, with their one JSON form.
//
// The command `detect`, the job worker, the store's `build_detect_options` and the
// local HTTP interface all read and write these records through the functions here,
// so the keys, the accepted JSON types and the defaults are the same everywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decode.hpp"
#include "base/json.hpp"

namespace tw::detect {

struct CustomPattern {
  std::string pattern;
  std::string sensitivity_type;
  double confidence = 0;                // a fraction 0..1; detection turns it into a percentage
  std::optional<std::string> kind;      // "dictionary" makes the entry a word list
  std::vector<std::string> entries;     // the words of a word list
  bool operator==(const CustomPattern&) const = default;
};

struct DetectOptions {
  std::optional<std::string> industry_pack;
  std::optional<std::vector<std::string>> enabled_types;  // absent differs from empty
  std::vector<CustomPattern> custom_patterns;
  std::vector<std::string> dictionary_never;
  bool regex_only = false;
  std::optional<std::string> ner_variant;
  std::optional<uint16_t> min_confidence;
  bool operator==(const DetectOptions&) const = default;
};

enum class DetectOptionsField {
  IndustryPack,
  EnabledTypes,
  CustomPatterns,
  DictionaryNever,
  RegexOnly,
  NerVariant,
  MinConfidence,
};

// Which field a key names, compared exactly; none for a key to be skipped.
std::optional<DetectOptionsField> detect_options_field_from_key(std::string_view key);

// Whole JSON text (positions in messages) or an argument value (no positions).
std::expected<DetectOptions, std::string> decode_detect_options_text(std::string_view text);
std::expected<DetectOptions, std::string> decode_detect_options_value(std::string_view value_text);

// Compact JSON with members in their declared order; absent values as null.
void write_detect_options(json::Writer& w, const DetectOptions& o);
void write_custom_pattern(json::Writer& w, const CustomPattern& p);
std::string detect_options_json(const DetectOptions& o);

}  // namespace tw::detect

namespace tw::json {

template <>
struct Decode<detect::CustomPattern> {
  static void read(Reader& r, detect::CustomPattern& v);
};

template <>
struct Decode<detect::DetectOptions> {
  static void read(Reader& r, detect::DetectOptions& v);
};

}  // namespace tw::json
