/*
 * Turns detected text into replacement labels so that one value keeps one label throughout a run.
 * The sensitivity type picks a label word; the number comes from a per-run counter, or the case
 * store, if there is one, supplies the whole replacement. New assignments also go into the
 * mapping, in order of first appearance.
 */
#include "pseudonym/tokens.hpp"

#include <array>
#include <filesystem>

#include "base/format.hpp"
#include "base/text.hpp"
#include "pseudonym/case_pseudonyms.hpp"

namespace tw::pseudonym {

std::string pseudonym_label(std::string_view t) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kLabels{{
      {"name", "NAME"},
      {"email", "EMAIL"},
      {"phone", "TELEFON"},
      {"address", "ADRESSE"},
      {"iban", "IBAN"},
      {"birth_date", "DATUM"},
      {"tax_id", "STNR"},
      {"ssn", "SVNR"},
      {"passport", "AUSWEIS"},
      {"credit_card", "KKARTE"},
      {"license_plate", "KENNZEICHEN"},
      {"customer_number", "KUNDNR"},
      {"insurance_number", "VERS"},
      {"diagnosis", "DIAGNOSE"},
      {"url", "URL"},
  }};
  for (const auto& [key, label] : kLabels)
    if (key == t) return std::string(label);
  return "ANGABE";
}

std::string make_token(std::string_view label, int64_t seq) { return format("[{}_{}]", label, seq); }

std::string document_label_of(std::string_view input_path) {
  auto name = std::filesystem::path(std::string(input_path)).filename().string();
  // A path ending in a separator has an empty file name, so "akten/" gives "dokument".
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "dokument";
  return name;
}

std::expected<std::optional<std::string>, CommandError> TokenAssigner::assign(std::string_view sensitivity_type,
                                                                              std::string_view detected_text) {
  auto trimmed = text::trim_white_space(detected_text);
  if (trimmed.empty()) return std::optional<std::string>{};
  // Case and outer white space do not separate values: "Meier" and " MEIER" of one type share a
  // replacement, while the same text under another type gets its own entry.
  std::pair<std::string, std::string> key{std::string(sensitivity_type), text::to_lower(trimmed)};
  if (auto it = table_.find(key); it != table_.end()) return std::optional<std::string>{it->second};
  auto label = pseudonym_label(sensitivity_type);
  std::string replacement;
  if (store_ == nullptr) {
    // Counting by label word, not by type, keeps two types that both fall back to "ANGABE" from
    // each producing [ANGABE_1].
    replacement = make_token(label, ++counters_[label]);
  } else {
    auto r = case_pseudonym_lookup(*store_, sensitivity_type, detected_text, label, document_label_);
    // Leaves before table and mapping change, so a failed lookup records nothing.
    if (!r) return std::unexpected(r.error());
    replacement = std::move(*r);
  }
  table_.emplace(std::move(key), replacement);
  mapping_.push_back({replacement, std::string(sensitivity_type), std::move(trimmed)});
  return std::optional<std::string>{std::move(replacement)};
}

}  // namespace tw::pseudonym
