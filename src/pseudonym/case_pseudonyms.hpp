// The case pseudonym store: which replacement text stands for a value inside a case.
//
// Numbers are taken only inside an immediate transaction as 1 + the current maximum of
// the case and label word, so concurrent runs on other connections wait for each other
// and never share a number.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/case_store.hpp"
#include "db/connection.hpp"

namespace tw::pseudonym {

// The value as shown: trimmed, white-space runs joined by one blank, letter case kept.
std::string display_value(std::string_view value);

// The replacement text of `value` in the store's case; makes the row on first sight.
std::expected<std::string, CommandError> case_pseudonym_lookup(db::CaseStore& store, std::string_view sensitivity_type,
                                                               std::string_view value, std::string_view label,
                                                               const std::optional<std::string>& document_label);

// Inside the caller's transaction: numbers and inserts a new row; answers its token.
std::expected<std::string, CommandError> insert_case_pseudonym(db::Connection& conn, std::string_view case_id,
                                                               std::string_view sensitivity_type,
                                                               std::string_view norm_value,
                                                               std::string_view display_value, std::string_view label,
                                                               const std::optional<std::string>& document_label);

// Inside the caller's transaction: dictionary label, else custom label, else the token.
// Read failures count as "nothing found": the token is always a valid answer.
std::string resolve_case_replacement(db::Connection& conn, std::string_view case_id, std::string_view sensitivity_type,
                                     std::string_view norm_value, const std::string& token);

}  // namespace tw::pseudonym
