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

#include "app/command_error.hpp"
#include "db/connection.hpp"

namespace tw::db {

inline constexpr std::string_view kAuditChainStart =
    "0000000000000000000000000000000000000000000000000000000000000000";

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

}  // namespace tw::db
