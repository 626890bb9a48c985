/*
 * Opens SQLite databases, runs SQL and hands failures back as DbError values instead of throwing
 * them. A Connection prepares Statements; values are bound by position, then `step` or `run`
 * executes and the column readers copy text out of the current row. A failed bind is remembered
 * and surfaces only at the next step, which keeps bind calls chainable. Transaction keeps a plain
 * pointer to its Connection, which must therefore stay alive and in place until the transaction
 * ends.
 */
#include "db/connection.hpp"

namespace tw::db {

DbResult<Connection> Connection::open(const std::string& path) {
  // `c_str()` would end at the first NUL, so SQLite would open a file with a shorter name than the
  // caller gave.
  if (path.find('\0') != std::string::npos) return std::unexpected(DbError{SQLITE_MISUSE, "path contains NUL"});
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Takes ownership before the result is checked, because SQLite usually returns a handle even
  // when opening fails and it still has to be closed. The message is copied before that happens.
  Connection c(raw);
  if (rc != SQLITE_OK) {
    DbError e{rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(raw, 1);
  return c;
}

void Connection::close() {
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

DbError Connection::last_error() const {
  if (!db_) return DbError{SQLITE_NOMEM, "out of memory"};
  return DbError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

DbResult<void> Connection::exec(std::string_view sql) {
  // `sqlite3_exec` needs a terminated string, which a view does not guarantee.
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    DbError e{sqlite3_extended_errcode(db_), err ? err : sqlite3_errmsg(db_)};
    sqlite3_free(err);
    return std::unexpected(e);
  }
  return {};
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  return Statement(db_, stmt);
}

DbResult<void> Connection::busy_timeout(int ms) {
  if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Statement& Statement::bind(int idx, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die before the step.
  int rc = sqlite3_bind_text(stmt_, idx, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  // Keeps the first failure; later binds do not overwrite it.
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind(int idx, int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, idx, v);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind(int idx, double v) {
  int rc = sqlite3_bind_double(stmt_, idx, v);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind(int idx, std::nullptr_t) {
  int rc = sqlite3_bind_null(stmt_, idx);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}
Statement& Statement::bind(int idx, const std::optional<std::string>& v) {
  return v ? bind(idx, std::string_view(*v)) : bind(idx, nullptr);
}
Statement& Statement::bind(int idx, const std::optional<int64_t>& v) { return v ? bind(idx, *v) : bind(idx, nullptr); }

DbError Statement::error() const { return DbError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)}; }

DbResult<bool> Statement::step() {
  // Without this check the statement would run with NULL in place of the value that failed to
  // bind.
  if (bind_error_ != SQLITE_OK) return std::unexpected(DbError{bind_error_, sqlite3_errstr(bind_error_)});
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error());
}

DbResult<void> Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  // Resetting alone keeps the old bindings; clearing them turns every parameter to NULL, so no
  // value leaks into the next run.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_ = SQLITE_OK;
}

std::string Statement::column_text(int col) const {
  const unsigned char* t = sqlite3_column_text(stmt_, col);
  // Asked after the text call, which may convert the value and change its length. The explicit
  // length keeps embedded NULs.
  int n = sqlite3_column_bytes(stmt_, col);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}

std::optional<std::string> Statement::column_opt_text(int col) const {
  if (column_is_null(col)) return std::nullopt;
  return column_text(col);
}

std::optional<int64_t> Statement::column_opt_int(int col) const {
  if (column_is_null(col)) return std::nullopt;
  return column_int(col);
}

std::string_view Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? std::string_view(n) : std::string_view();
}

std::optional<int> Statement::find_column(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i) {
    if (column_name(i) == name) return i;
  }
  return std::nullopt;
}

DbResult<Transaction> Transaction::begin(Connection& conn, Kind kind) {
  if (auto r = conn.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !r)
    return std::unexpected(r.error());
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_) (void)conn_->exec("ROLLBACK");
}

DbResult<void> Transaction::commit() {
  if (!conn_) return {};
  auto r = conn_->exec("COMMIT");
  // Forgotten only on success: after a failed COMMIT, such as a busy database, the caller can
  // retry, or the destructor rolls back.
  if (r) conn_ = nullptr;
  return r;
}

}  // namespace tw::db
