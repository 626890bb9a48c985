// Reading one settings value from back-end code. Values are text; each reader
// interprets its own keys and falls back to its own default when nothing is stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/shared.hpp"

namespace tw::db {

// For callers that already hold the connection's lock. Absent on every failure.
std::optional<std::string> read_setting(Connection& conn, std::string_view key);

// For callers that do not hold the lock (it is taken for this one query). Absent
// without a connection, on a poisoned lock and on every failure.
std::optional<std::string> read_setting_locked(SharedConnection* db, std::string_view key);

// The upsert that set_setting and set_current_user share.
DbResult<void> write_setting(Connection& conn, std::string_view key, std::string_view value);

}  // namespace tw::db
