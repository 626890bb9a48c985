// Taking the one shared connection from a command, with the fixed failure texts.
#pragma once

#include <expected>
#include <string>

#include "base/error.hpp"
#include "base/format.hpp"
#include "base/guarded.hpp"
#include "db/connection.hpp"

namespace tw::db {

using SharedConnection = Guarded<Connection>;

// The lock, or "Datenbank gesperrt (poisoned): …" as commands word it.
inline std::expected<SharedConnection::Lock, CommandError> lock_for_command(SharedConnection& db) {
  auto lock = db.lock();
  if (!lock) return std::unexpected(CommandError::msg(format("Datenbank gesperrt (poisoned): {}", lock.error())));
  return std::move(*lock);
}

// Background routines word the same failure without "(poisoned)".
inline std::expected<SharedConnection::Lock, CommandError> lock_for_background(SharedConnection& db) {
  auto lock = db.lock();
  if (!lock) return std::unexpected(CommandError::msg(format("Datenbank gesperrt: {}", lock.error())));
  return std::move(*lock);
}

// The lock, after repairing a connection that an earlier holder left by an exception:
// its open transaction is rolled back, which is all SQLite needs to be sound again.
// The job worker takes the lock this way, so one failure does not stop the queue (and
// every command with it) until the program is restarted.
inline SharedConnection::Lock lock_repairing(SharedConnection& db) {
  return db.lock_repairing([](Connection& conn) {
    if (conn && sqlite3_get_autocommit(conn.handle()) == 0) (void)conn.exec("ROLLBACK");
  });
}

inline CommandError db_error(const DbError& e) { return db_error_to_command_error(e.message); }

}  // namespace tw::db

namespace tw {
using SharedDb = db::SharedConnection;
}  // namespace tw
