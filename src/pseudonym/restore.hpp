// Re-identification of returned text and the pseudonymised text handed to outside
// tools: the label patterns, the case rows they are built from, and the two passes.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "db/case_store.hpp"

namespace tw::pseudonym {

using CasePseudonymEntry = db::CasePseudonym;

// The case's rows by label word, then number; errors read "Fall-Pseudonyme: {}".
std::expected<std::vector<CasePseudonymEntry>, CommandError> load_case_pseudonyms(db::CaseStore& store);

bool is_token_shaped(std::string_view label);
std::string label_pattern(std::string_view label);
std::string leftover_pattern(std::string_view label);
std::string tolerant_token_pattern(std::string_view prefix, std::string_view number);

struct RestoreResult {
  std::string text;
  size_t restored = 0;
  std::vector<std::string> unrestored;
  std::vector<std::string> ambiguous;
};

// Puts the rows' values back in place of their labels. The rows are not empty.
RestoreResult restore_with_entries(const std::vector<CasePseudonymEntry>& rows, std::string_view text);

// Re-identifies text returned from outside with the store's case; a case without rows
// is an error, since nothing could be put back.
std::expected<RestoreResult, CommandError> restore_case_text(db::CaseStore& store, std::string_view text);

// A search text and the label that replaces it.
using ReplacementPair = std::pair<std::string, std::string>;

// Alias and value pairs together, longest first, each matched as whole words with any
// white space between its words and any grouping within a number; a place is replaced
// once. Answers the new text and the number of pairs that replaced at least one place.
std::pair<std::string, size_t> replace_confirmed_values(std::string text, const std::vector<ReplacementPair>& values,
                                                        const std::vector<ReplacementPair>& aliases);

}  // namespace tw::pseudonym
