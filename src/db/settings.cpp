#include "db/settings.hpp"

namespace tw::db {

std::optional<std::string> read_setting(Connection& conn, std::string_view key) {
  auto st = conn.prepare("SELECT value FROM settings WHERE key = ?");
  if (!st) return std::nullopt;
  st->bind(1, key);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  if (st->column_type(0) != SQLITE_TEXT) return std::nullopt;
  return st->column_text(0);
}

std::optional<std::string> read_setting_locked(SharedConnection* db, std::string_view key) {
  if (!db) return std::nullopt;
  auto lock = db->lock();
  if (!lock) return std::nullopt;
  return read_setting(**lock, key);
}

DbResult<void> write_setting(Connection& conn, std::string_view key, std::string_view value) {
  auto st = conn.prepare(
      "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return std::unexpected(st.error());
  st->bind(1, key).bind(2, value);
  return st->run();
}

}  // namespace tw::db
