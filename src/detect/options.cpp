/*
 * Translates detection options between JSON and the records. Reading goes through the two decode
 * functions to the field tables here, which tie each JSON key to a member; writing walks the
 * members by hand in the same order as those tables. The keys of `DetectOptions` therefore stand
 * in three places, the table, the key lookup and the writer, and a new or renamed key has to be
 * changed in all three together.
 */
#include "detect/options.hpp"

namespace tw::json {

void Decode<detect::CustomPattern>::read(Reader& r, detect::CustomPattern& v) {
  using detect::CustomPattern;
  // Built on the first call and shared by later ones. Of the five entries, `kind` and `entries`
  // are marked as defaulted, since a plain pattern needs neither.
  static const Field<CustomPattern> kFields[] = {
      field<&CustomPattern::pattern>("pattern"),
      field<&CustomPattern::sensitivity_type>("sensitivityType"),
      field<&CustomPattern::confidence>("confidence"),
      field<&CustomPattern::kind>("kind", Presence::Defaulted),
      field<&CustomPattern::entries>("entries", Presence::Defaulted),
  };
  read_struct(r, v, "CustomPattern", kFields);
}

void Decode<detect::DetectOptions>::read(Reader& r, detect::DetectOptions& v) {
  using detect::DetectOptions;
  // In the array form only `industryPack` must be given; the later fields have defaults.
  static const Field<DetectOptions> kFields[] = {
      field<&DetectOptions::industry_pack>("industryPack", Presence::Optional),
      field<&DetectOptions::enabled_types>("enabledTypes", Presence::Defaulted),
      field<&DetectOptions::custom_patterns>("customPatterns", Presence::Defaulted),
      field<&DetectOptions::dictionary_never>("dictionaryNever", Presence::Defaulted),
      field<&DetectOptions::regex_only>("regexOnly", Presence::Defaulted),
      field<&DetectOptions::ner_variant>("nerVariant", Presence::Defaulted),
      field<&DetectOptions::min_confidence>("minConfidence", Presence::Defaulted),
  };
  read_struct(r, v, "DetectOptions", kFields);
}

}  // namespace tw::json

namespace tw::detect {

// The comparison is byte for byte, so `regexonly` or `regex_only` names no field.
std::optional<DetectOptionsField> detect_options_field_from_key(std::string_view key) {
  if (key == "industryPack") return DetectOptionsField::IndustryPack;
  if (key == "enabledTypes") return DetectOptionsField::EnabledTypes;
  if (key == "customPatterns") return DetectOptionsField::CustomPatterns;
  if (key == "dictionaryNever") return DetectOptionsField::DictionaryNever;
  if (key == "regexOnly") return DetectOptionsField::RegexOnly;
  if (key == "nerVariant") return DetectOptionsField::NerVariant;
  if (key == "minConfidence") return DetectOptionsField::MinConfidence;
  return std::nullopt;
}

std::expected<DetectOptions, std::string> decode_detect_options_text(std::string_view text) {
  return json::decode_text<DetectOptions>(text);
}

std::expected<DetectOptions, std::string> decode_detect_options_value(std::string_view value_text) {
  return json::decode_value<DetectOptions>(value_text);
}

namespace {
void write_strings(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}
}  // namespace

void write_custom_pattern(json::Writer& w, const CustomPattern& p) {
  w.begin_object();
  w.key("pattern").string(p.pattern);
  w.key("sensitivityType").string(p.sensitivity_type);
  w.key("confidence").f64(p.confidence);
  w.key("kind").opt_string(p.kind);
  // Written even when empty, as [], so a pattern that is no word list has the same members as one
  // that is.
  w.key("entries");
  write_strings(w, p.entries);
  w.end_object();
}

void write_detect_options(json::Writer& w, const DetectOptions& o) {
  w.begin_object();
  w.key("industryPack").opt_string(o.industry_pack);
  w.key("enabledTypes");
  // An unset value becomes null and a list without entries becomes [], so the difference between
  // the two survives in the text.
  if (o.enabled_types)
    write_strings(w, *o.enabled_types);
  else
    w.null();
  w.key("customPatterns").begin_array();
  for (const auto& p : o.custom_patterns) write_custom_pattern(w, p);
  w.end_array();
  w.key("dictionaryNever");
  write_strings(w, o.dictionary_never);
  w.key("regexOnly").boolean(o.regex_only);
  w.key("nerVariant").opt_string(o.ner_variant);
  w.key("minConfidence");
  // The test asks for presence, not for the number: a set value of 0 is written as 0, not as null.
  if (o.min_confidence)
    w.u64(*o.min_confidence);
  else
    w.null();
  w.end_object();
}

std::string detect_options_json(const DetectOptions& o) {
  json::Writer w;
  write_detect_options(w, o);
  return w.take();
}

}  // namespace tw::detect
