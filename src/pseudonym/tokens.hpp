// Pseudonym tokens: the label word of each sensitivity type, the token form, and the
// per-run assignment that the anonymising export and the text export share.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "db/case_store.hpp"

namespace tw::pseudonym {

// Upper-case German label word of a sensitivity-type key; "ANGABE" for every other key.
std::string pseudonym_label(std::string_view sensitivity_type);

// "[LABEL_n]".
std::string make_token(std::string_view label, int64_t seq);

}  // namespace tw::pseudonym

namespace tw {

// One newly assigned replacement of a run (token or chosen text, the box's type, the
// detected text trimmed); the redaction result reports these.
struct AnonymizeMappingEntry {
  std::string token;
  std::string sensitivity_type;
  std::string original;

  bool operator==(const AnonymizeMappingEntry&) const = default;
};

}  // namespace tw

namespace tw::pseudonym {

using AnonymizeMappingEntry = tw::AnonymizeMappingEntry;

// The file name of an input path as the case store records it; "dokument" when the
// path has no usable name.
std::string document_label_of(std::string_view input_path);

// Token assignment for one redaction run. Owned by the one thread running it.
class TokenAssigner {
 public:
  // Without a case store numbering restarts at 1 for every label of the run.
  TokenAssigner() = default;
  TokenAssigner(db::CaseStore* store, std::optional<std::string> document_label)
      : store_(store), document_label_(std::move(document_label)) {}

  // The replacement text for a box, or none when the box takes no part (blank text).
  // A case-store error ends the run.
  std::expected<std::optional<std::string>, CommandError> assign(std::string_view sensitivity_type,
                                                                 std::string_view detected_text);

  const std::vector<AnonymizeMappingEntry>& mapping() const { return mapping_; }
  std::vector<AnonymizeMappingEntry> take_mapping() { return std::move(mapping_); }

 private:
  db::CaseStore* store_ = nullptr;
  std::optional<std::string> document_label_;
  std::map<std::pair<std::string, std::string>, std::string> table_;
  std::map<std::string, int64_t> counters_;
  std::vector<AnonymizeMappingEntry> mapping_;
};

}  // namespace tw::pseudonym
