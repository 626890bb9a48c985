// The case mapping as the user edits it: which pseudonyms a case holds, which written
// forms are confirmed as the same value (aliases), and the labels and roles given to
// values. Alias chains are kept one step long and never form a circle.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/case_store.hpp"

namespace tw::pseudonym {

struct CaseMapping {
  std::vector<db::CasePseudonym> entries;
  std::vector<db::CaseAlias> aliases;  // in the order they were confirmed
};

// Both lists of a case; failures read "Datenbankfehler: …". The caller holds the lock
// of the shared connection.
std::expected<CaseMapping, CommandError> case_mapping(db::Connection& conn, const std::string& case_id);

// Confirms `alias` as another written form of `canonical` (both normalised here).
// Refused when both are the same or when the link would close a circle.
std::expected<void, CommandError> confirm_case_alias(db::CaseStore& store, std::string_view sensitivity_type,
                                                     std::string_view alias, std::string_view canonical);

std::expected<void, CommandError> remove_case_alias(db::CaseStore& store, std::string_view sensitivity_type,
                                                    std::string_view alias);

// Gives a value of the case its own label and role; refused when the case has no row
// for the value yet.
std::expected<void, CommandError> set_case_label(db::CaseStore& store, std::string_view sensitivity_type,
                                                 std::string_view value, const std::optional<std::string>& label,
                                                 const std::optional<std::string>& role);

}  // namespace tw::pseudonym
