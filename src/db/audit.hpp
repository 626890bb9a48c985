// The local, hash-chained audit log.
//
// Each row is chained to the previous row of its scope ("document:<id>" or
// "user:<account>") by a SHA-256 over a fixed, byte-exact JSON array that the front
// end's certificate checker recomputes; changing a single byte of that input breaks
// every certificate ever issued.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "db/connection.hpp"

namespace tw::db {

inline constexpr std::string_view kAuditChainStart = "0000000000000000000000000000000000000000000000000000000000000000";

// The exact bytes that are hashed: [1,scope,previous,created_at,user,document|null,
// action,detail|null,null×7] in compact JSON.
std::string audit_hash_input(std::string_view scope, std::string_view previous_hash, int64_t created_at,
                             std::string_view user_id, const std::optional<std::string>& document_id,
                             std::string_view action, const std::optional<std::string>& detail);

std::expected<std::string, CommandError> audit_event_hash(std::string_view scope, std::string_view previous_hash,
                                                          int64_t created_at, std::string_view user_id,
                                                          const std::optional<std::string>& document_id,
                                                          std::string_view action,
                                                          const std::optional<std::string>& detail);

// Appends one chained row on the connection whose lock the caller holds; answers the
// new row id.
std::expected<int64_t, CommandError> append_audit_event(Connection& conn, std::string_view user_id,
                                                        const std::optional<std::string>& document_id,
                                                        std::string_view action,
                                                        const std::optional<std::string>& detail);

struct AuditEntry {
  int64_t id = 0;
  std::optional<std::string> document_id;
  std::string action;
  std::optional<std::string> detail;
  int64_t created_at = 0;
  std::optional<int64_t> chain_version;
  std::optional<std::string> chain_scope;
  std::optional<std::string> previous_hash;
  std::optional<std::string> event_hash;
};

void write_audit_entry(json::Writer& w, const AuditEntry& e);

// The account's 500 newest events, or every event of one document; newest first.
std::expected<std::vector<AuditEntry>, CommandError> list_audit(Connection& conn, const std::string& user_id,
                                                                const std::optional<std::string>& document_id);

struct AuditChainReport {
  bool valid = true;
  uint64_t checked = 0;
  uint64_t chained_scopes = 0;
  std::optional<int64_t> first_invalid_id;
  std::optional<std::string> head_hash;
};

void write_audit_chain_report(json::Writer& w, const AuditChainReport& r);

// Walks the account's chained rows scope by scope; the first row of each scope is its
// anchor, so a chain whose oldest rows were purged still verifies.
std::expected<AuditChainReport, CommandError> verify_audit_chain(Connection& conn, const std::string& user_id,
                                                                 const std::optional<std::string>& document_id);

}  // namespace tw::db
