// Reading and writing settings values. Values are text; each reader interprets its own
// keys and falls back to its own default when nothing is stored.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "db/shared.hpp"

namespace tw::db {

// The value under `key`, none without a row. A value stored as another class than
// text is an error worded as a typed column read. The caller holds the lock.
std::expected<std::optional<std::string>, CommandError> setting_value(Connection& conn, std::string_view key);

// Every (key, value) pair, in the order the store gives them; same wording as above.
std::expected<std::vector<std::pair<std::string, std::string>>, CommandError> all_settings(Connection& conn);

// For back-end callers that already hold the connection's lock. Absent on every failure.
std::optional<std::string> read_setting(Connection& conn, std::string_view key);

// For callers that do not hold the lock (it is taken for this one query). Absent
// without a connection, on a poisoned lock and on every failure.
std::optional<std::string> read_setting_locked(SharedConnection* db, std::string_view key);

// Bounds of what the front end may store: a key names one choice, a value holds at most
// a list of folders or profiles. A 50 MB value would be read back at every start and
// with every `get_all_settings`.
inline constexpr size_t kMaxSettingKeyBytes = 256;
inline constexpr size_t kMaxSettingValueBytes = 1024 * 1024;

// A German refusal for a key or value beyond those bounds.
std::expected<void, CommandError> check_setting_size(std::string_view key, std::string_view value);

// The upsert that set_setting and set_current_user share.
DbResult<void> write_setting(Connection& conn, std::string_view key, std::string_view value);

// Deletes the row under `key`; answers how many rows went (0 or 1).
DbResult<int64_t> delete_setting(Connection& conn, std::string_view key);

// Forgets which account was used last (clear_current_user).
DbResult<void> forget_last_user(Connection& conn);

}  // namespace tw::db
