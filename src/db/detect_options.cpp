/*
 * Builds one DetectOptions value from three reads of the store: the settings table, the account's
 * custom_regex rows and its 'nie' entries in woerterbuch_entries. The settings are read without an
 * account filter, while patterns and never-list are bound to the user and narrowed to the case. No
 * read error reaches the caller: missing settings fall back to defaults, and a list whose read
 * breaks off comes back empty rather than partial. The JSON form serialises the same value, so
 * both forms follow the same rules.
 */
#include "db/detect_options.hpp"

#include <map>

#include "base/decode.hpp"
#include "db/custom_regex.hpp"

namespace tw::db {

namespace {

std::map<std::string, std::string> read_all_settings(Connection& conn) {
  std::map<std::string, std::string> out;
  auto st = conn.prepare("SELECT key, value FROM settings");
  if (!st) return out;
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    // A row whose key or value is not text is skipped, so that setting counts as unset and its
    // default applies. A failing step ends the loop like the last row does and keeps what was read
    // so far.
    if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT) continue;
    out[st->column_text(0)] = st->column_text(1);
  }
  return out;
}

// An optional "+", then ASCII digits only, 0..65535.
std::optional<uint16_t> parse_min_confidence(const std::string& s) {
  size_t i = (!s.empty() && s[0] == '+') ? 1 : 0;
  // Catches both the empty text and a lone "+", which would otherwise fall through the loop and
  // give 0.
  if (i == s.size()) return std::nullopt;
  uint32_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(s[i] - '0');
    // Checking after each digit keeps v at 65535 or less before the next multiplication, so v
    // cannot overflow however long the text is. "65536" reaches 6553 * 10 + 6 and is refused;
    // "007" gives 7.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

// Case-bound word lists ("wb-fall-<case>:…") apply only to a run of that case.
bool applies_to_case(const std::string& id, const std::optional<std::string>& case_id) {
  constexpr std::string_view kPrefix = "wb-fall-";
  if (id.compare(0, kPrefix.size(), kPrefix) != 0) return true;
  std::string rest = id.substr(kPrefix.size());
  // "wb-fall-k1:x" gives the reference "k1"; without a colon the whole rest is the reference. A
  // run without a case gets none of these lists.
  std::string ref = rest.substr(0, rest.find(':'));
  return case_id && *case_id == ref;
}

std::vector<detect::CustomPattern> user_patterns(Connection& conn, const std::string& user_id,
                                                 const std::optional<std::string>& case_id) {
  std::vector<CustomRegex> rows;
  auto st = conn.prepare("SELECT * FROM custom_regex WHERE user_id = ? ORDER BY created_at DESC");
  if (!st) return {};
  st->bind(1, user_id);
  while (true) {
    auto row = st->step();
    if (!row) return {};
    if (!*row) break;
    auto c = custom_regex_from_row(*st);
    // One row that cannot be decoded empties the whole list, even if that row is disabled, because
    // the filter below runs only after all rows are read.
    if (!c) return {};
    rows.push_back(std::move(*c));
  }
  std::vector<detect::CustomPattern> out;
  for (auto& c : rows) {
    if (!c.enabled || !applies_to_case(c.id, case_id)) continue;
    detect::CustomPattern p;
    p.pattern = std::move(c.pattern);
    p.sensitivity_type = std::move(c.sensitivity_type);
    p.confidence = c.confidence;
    p.kind = std::move(c.kind);
    p.entries = std::move(c.entries);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> never_list(Connection& conn, const std::string& user_id,
                                    const std::optional<std::string>& case_id) {
  std::vector<std::string> out;
  auto st = conn.prepare(
      "SELECT norm_value FROM woerterbuch_entries WHERE user_id = ?1 AND action = 'nie' AND active = 1 "
      "AND (scope = 'kanzlei' OR (scope = 'fall' AND ref_id = COALESCE(?2,'')))");
  if (!st) return {};
  st->bind(1, user_id).bind(2, case_id);
  while (true) {
    auto row = st->step();
    if (!row) return {};
    if (!*row) break;
    if (st->column_type(0) != SQLITE_TEXT) return {};
    out.push_back(st->column_text(0));
  }
  return out;
}

}  // namespace

detect::DetectOptions detect_options_from_settings(Connection& conn, const std::string& user_id,
                                                   const std::optional<std::string>& case_id) {
  auto settings = read_all_settings(conn);
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    return it->second;
  };
  std::string profile = get("detection_profile").value_or("dsgvo");
  auto ner_enabled_text = get("ner_enabled");
  // An unset value means on; a stored value must be exactly "true", so "1" or "TRUE" turns it off.
  bool ner_enabled = !ner_enabled_text || *ner_enabled_text == "true";
  std::string variant = get("ner_variant").value_or("auto");
  std::optional<uint16_t> min_confidence;
  if (auto v = get("min_confidence")) min_confidence = parse_min_confidence(*v);
  std::optional<std::vector<std::string>> enabled_types;
  bool custom = profile == "custom";
  if (custom) {
    if (auto v = get("enabled_types")) {
      if (auto list = json::decode_text<std::vector<std::string>>(*v)) enabled_types = std::move(*list);
    }
  }

  detect::DetectOptions o;
  // Being switched off wins over any stored variant. "auto" becomes "secure", and other texts pass
  // through unchanged, so a stored "minimal" also ends up as regex_only.
  std::string ner_variant = !ner_enabled ? "minimal" : variant == "auto" ? "secure" : variant;
  if (!custom) o.industry_pack = profile;
  o.enabled_types = std::move(enabled_types);
  o.custom_patterns = user_patterns(conn, user_id, case_id);
  o.dictionary_never = never_list(conn, user_id, case_id);
  // Must stay before the next line, which moves ner_variant away.
  o.regex_only = ner_variant == "minimal";
  o.ner_variant = std::move(ner_variant);
  o.min_confidence = min_confidence;
  return o;
}

std::string detect_options_json(Connection& conn, const std::string& user_id, const std::optional<std::string>& case_id) {
  return detect::detect_options_json(detect_options_from_settings(conn, user_id, case_id));
}

}  // namespace tw::db
