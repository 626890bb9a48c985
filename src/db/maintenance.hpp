// Retention purge of one account's old rows, and the reset of all local data.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/managed_state.hpp"
#include "db/connection.hpp"
#include "db/shared.hpp"

namespace tw::db {

struct PurgeResult {
  uint64_t documents = 0;
  uint64_t audit_logs = 0;
  int64_t retention_days = 0;
  bool skipped = false;
};

// `retention_days` from settings: a whole signed number, otherwise 30.
int64_t stored_retention_days(Connection& conn);

// Deletes the account's documents last used, and audit rows written, before now minus
// `days`; below one day nothing is deleted. The caller holds the lock.
std::expected<PurgeResult, CommandError> purge_old_data(Connection& conn, const std::string& user_id, int64_t days);

// The purge with the given number of days, or the stored one when none is given.
std::expected<PurgeResult, CommandError> purge_old_data(Connection& conn, const std::string& user_id,
                                                        std::optional<int64_t> days);

// now − days in milliseconds; the smallest value when that leaves the 64-bit range.
int64_t retention_cutoff(int64_t now, int64_t days);

// Empties every table that holds user data and compacts the file so that deleted
// rows do not linger in free pages. The caller holds the lock. A failed delete stops
// at once; a failed compaction is answered as its text, since the wipe goes on.
std::expected<std::optional<std::string>, CommandError> reset_tables(Connection& conn);

// The local wipe: empties the store, forgets the current account, and removes what the
// program keeps about the user's documents outside the database (the debug log names
// files, the converted imports are copies of documents), and the models when asked.
// Takes the connection's lock itself. A part that could not be removed is reported as
// "Lokale Daten nur teilweise gelöscht: …" rather than answered as success.
std::expected<void, CommandError> wipe_local_data(SharedConnection& db, UserScope& scope, bool include_models);

}  // namespace tw::db
