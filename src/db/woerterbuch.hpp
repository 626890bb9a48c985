// The dictionary rules ("Wörterbuch"): always / never / pseudonym for one value,
// office-wide ("kanzlei") or for one case ("fall"), and the word-list rows of
// custom_regex that the active "immer" rules of each scope are materialised into.
//
// Every operation runs on a connection whose lock the caller holds. A rule write and
// the re-sync of its scope form one transaction, so a failed re-sync can never leave a
// scope with part of its "immer" terms silently missing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "db/connection.hpp"

namespace tw::db {

struct WoerterbuchEntry {
  std::string id;
  std::string scope;
  std::optional<std::string> ref_id;
  std::string action;
  std::string begriff;
  std::string norm_value;
  std::string sensitivity_type;
  std::optional<std::string> label;
  std::optional<std::string> role;
  bool active = true;
  std::string origin;
  std::optional<std::string> note;
  int64_t hits = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

void write_woerterbuch_entry(json::Writer& w, const WoerterbuchEntry& e);

// "wb-" + SHA-256 over account, scope, case, normalised value and the creation time as
// eight little-endian bytes.
std::string woerterbuch_rule_id(const std::string& user_id, const std::string& scope,
                                const std::optional<std::string>& case_id, const std::string& norm_value,
                                int64_t created_at);

// The id prefix of a scope's derived word-list rows.
std::string woerterbuch_regex_prefix(const std::string& user_id, const std::string& scope,
                                     const std::optional<std::string>& case_id);

struct WoerterbuchFilter {
  std::optional<std::string> scope;
  std::optional<std::string> ref_id;
  bool active_only = false;
};

struct WoerterbuchInput {
  std::optional<std::string> id;
  std::string scope;
  std::optional<std::string> ref_id;
  std::string action;
  std::string begriff;
  std::string sensitivity_type;
  std::optional<std::string> label;
  std::optional<std::string> role;
  std::optional<std::string> note;
};

std::expected<std::vector<WoerterbuchEntry>, CommandError> list_woerterbuch(Connection& conn,
                                                                            const std::string& user_id,
                                                                            const WoerterbuchFilter& filter);
std::expected<WoerterbuchEntry, CommandError> upsert_woerterbuch_entry(Connection& conn, const std::string& user_id,
                                                                       const WoerterbuchInput& input);
std::expected<void, CommandError> set_woerterbuch_active(Connection& conn, const std::string& user_id,
                                                         const std::string& id, bool active);
std::expected<void, CommandError> delete_woerterbuch_entry(Connection& conn, const std::string& user_id,
                                                           const std::string& id);

// Rebuilds the derived word-list rows of one scope from its active "immer" rules.
std::expected<void, CommandError> sync_woerterbuch_regex(Connection& conn, const std::string& user_id,
                                                         const std::string& scope,
                                                         const std::optional<std::string>& case_id);

}  // namespace tw::db
