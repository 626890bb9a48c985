#include "db/settings.hpp"

#include "db/row_reader.hpp"
#include "db/steps.hpp"

namespace tw::db {

namespace {

// The columns read as text, with the error wording of a typed column read.
Step<void> text_columns(const Statement& row, std::initializer_list<std::string_view> names) {
  int col = 0;
  for (std::string_view name : names) {
    if (row.column_type(col) != SQLITE_TEXT)
      return std::unexpected(db_error_to_command_error(format("Invalid column type {} at index: {}, name: {}",
                                                              storage_class_name(row.column_type(col)), col, name)));
    ++col;
  }
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, CommandError> setting_value(Connection& conn, std::string_view key) {
  auto st = prepared(conn, "SELECT value FROM settings WHERE key = ?", db_error, key);
  if (!st) return std::unexpected(st.error());
  auto row = next_row(*st, db_error);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  if (auto ok = text_columns(*st, {"value"}); !ok) return std::unexpected(ok.error());
  return st->column_text(0);
}

std::expected<std::vector<std::pair<std::string, std::string>>, CommandError> all_settings(Connection& conn) {
  auto st = prepared(conn, "SELECT key, value FROM settings", db_error);
  if (!st) return std::unexpected(st.error());
  std::vector<std::pair<std::string, std::string>> out;
  auto done = for_each_row(*st, db_error, [&](Statement& row) -> Step<void> {
    if (auto ok = text_columns(row, {"key", "value"}); !ok) return ok;
    out.emplace_back(row.column_text(0), row.column_text(1));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::optional<std::string> read_setting(Connection& conn, std::string_view key) {
  auto value = setting_value(conn, key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> read_setting_locked(SharedConnection* db, std::string_view key) {
  if (!db) return std::nullopt;
  auto lock = db->lock();
  if (!lock) return std::nullopt;
  return read_setting(**lock, key);
}

std::expected<void, CommandError> check_setting_size(std::string_view key, std::string_view value) {
  if (key.size() > kMaxSettingKeyBytes)
    return std::unexpected(CommandError::msg(
        format("Einstellungsschlüssel zu lang ({} Bytes, höchstens {}).", key.size(), kMaxSettingKeyBytes)));
  if (value.size() > kMaxSettingValueBytes)
    return std::unexpected(CommandError::msg(
        format("Einstellungswert zu groß ({} Bytes, höchstens {}).", value.size(), kMaxSettingValueBytes)));
  return {};
}

DbResult<void> write_setting(Connection& conn, std::string_view key, std::string_view value) {
  auto st = conn.prepare(
      "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return std::unexpected(st.error());
  st->bind(1, key).bind(2, value);
  return st->run();
}

DbResult<int64_t> delete_setting(Connection& conn, std::string_view key) {
  auto st = conn.prepare("DELETE FROM settings WHERE key = ?");
  if (!st) return std::unexpected(st.error());
  st->bind(1, key);
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return conn.changes();
}

DbResult<void> forget_last_user(Connection& conn) {
  return conn.exec("DELETE FROM settings WHERE key = 'last_user_id'");
}

}  // namespace tw::db
