// The case store: which replacement text stands for a value inside a case (a folder),
// and which written forms the user confirmed as the same person or thing (aliases).
// A case operation that writes has its own short-lived connection to the database
// file; the reading commands use the shared one.
//
// The pseudonym subsystem keeps the rules (numbering, alias chains, which label
// wins); here are only the rows. Answers carry the database's error; the case
// operations word it with `case_store_error`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "db/connection.hpp"

namespace tw::db {

// Owned by the one operation that opened it; never shared between threads.
struct CaseStore {
  std::string case_id;
  Connection conn;
};

// `db_path` is the database file (see `database_path`).
std::expected<CaseStore, CommandError> open_case_store(const std::string& db_path, const std::string& case_id);

// The same on the database file of the data folder.
std::expected<CaseStore, CommandError> open_case_store(const std::string& case_id);

// "Fall-Pseudonyme: {}" with the database's message.
CommandError case_store_error(const DbError& e);

struct CasePseudonym {
  std::string token;
  std::string sensitivity_type;
  std::string original;  // the stored display value
  std::string case_id;
  std::optional<std::string> custom_label;
  std::optional<std::string> role;
};

// The case's rows by label word, then number.
DbResult<std::vector<CasePseudonym>> case_pseudonyms(Connection& conn, std::string_view case_id);

struct CaseAlias {
  std::string case_id;
  std::string sensitivity_type;
  std::string alias_norm;
  std::string canonical_norm;
  int64_t confirmed_at = 0;
};

enum class AliasOrder { Confirmed, Key };

// The case's aliases in the order they were confirmed, or by type and alias.
DbResult<std::vector<CaseAlias>> case_aliases(Connection& conn, std::string_view case_id, AliasOrder order);

// The canonical value an alias stands for, none when it is no alias.
DbResult<std::optional<std::string>> case_alias_target(Connection& conn, std::string_view case_id,
                                                       std::string_view sensitivity_type, std::string_view alias_norm);

// In one transaction: stores the alias and points the aliases of `alias_norm` to the
// new canonical value, so chains stay one step long.
DbResult<void> confirm_case_alias(Connection& conn, std::string_view case_id, std::string_view sensitivity_type,
                                  std::string_view alias_norm, std::string_view canonical_norm, int64_t confirmed_at);

DbResult<void> remove_case_alias(Connection& conn, std::string_view case_id, std::string_view sensitivity_type,
                                 std::string_view alias_norm);

// Sets label and role of a value's row; false (and nothing written) when the case has
// no row for the value.
DbResult<bool> set_case_label(Connection& conn, std::string_view case_id, std::string_view sensitivity_type,
                              std::string_view norm_value, const std::optional<std::string>& label,
                              const std::optional<std::string>& role);

// 1 + the highest number of the label word in the case. Take it only inside an
// immediate transaction, so concurrent runs never share a number.
DbResult<int64_t> next_case_pseudonym_number(Connection& conn, std::string_view case_id, std::string_view label);

struct NewCasePseudonym {
  std::string_view case_id;
  std::string_view sensitivity_type;
  std::string_view norm_value;
  std::string_view display_value;
  std::string_view token;
  std::string_view label;
  int64_t seq = 0;
  std::optional<std::string> first_seen_document;
  int64_t created_at = 0;
};

DbResult<void> insert_case_pseudonym(Connection& conn, const NewCasePseudonym& row);

// The token of a value's row, none without one.
DbResult<std::optional<std::string>> case_pseudonym_token(Connection& conn, std::string_view case_id,
                                                          std::string_view sensitivity_type,
                                                          std::string_view norm_value);

// A row made for an alias target shows its normalised form until the value itself is
// seen: then it takes the written form.
DbResult<void> show_written_form(Connection& conn, std::string_view case_id, std::string_view sensitivity_type,
                                 std::string_view norm_value, std::string_view display_value);

// Token and label of the row an alias points to, none when `alias_norm` is no alias
// of a stored value.
struct AliasedPseudonym {
  std::string token;
  std::optional<std::string> custom_label;
};
DbResult<std::optional<AliasedPseudonym>> aliased_case_pseudonym(Connection& conn, std::string_view case_id,
                                                                 std::string_view sensitivity_type,
                                                                 std::string_view alias_norm);

// The newest active label the case's dictionary rules give a value; none also when
// the read fails.
std::optional<std::string> case_dictionary_label(Connection& conn, std::string_view case_id,
                                                 std::string_view norm_value);

// The label the user gave a value's row; none also when the read fails.
std::optional<std::string> case_custom_label(Connection& conn, std::string_view case_id,
                                             std::string_view sensitivity_type, std::string_view norm_value);

}  // namespace tw::db
