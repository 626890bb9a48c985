// RAII over one SQLite connection and its prepared statements.
//
// Errors are values carrying the library's own message, which the commands pass on as
// "Datenbankfehler: {}".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw::db {

struct DbError {
  int code = SQLITE_ERROR;  // extended result code
  std::string message;
};

template <class T>
using DbResult = std::expected<T, DbError>;

class Statement;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : db_(handle) {}
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      close();
      db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Read-write, created when missing, URI names, no library mutex, extended codes.
  static DbResult<Connection> open(const std::string& path);

  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  void close();

  DbResult<void> exec(std::string_view sql);
  DbResult<Statement> prepare(std::string_view sql);
  DbResult<void> busy_timeout(int ms);
  int64_t changes() const { return sqlite3_changes64(db_); }
  std::string last_message() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }
  DbError last_error() const;

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept {
    if (this != &o) {
      sqlite3_finalize(stmt_);
      db_ = o.db_;
      stmt_ = std::exchange(o.stmt_, nullptr);
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  // Positional parameters, 1-based.
  Statement& bind(int idx, std::string_view v);
  Statement& bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Statement& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Statement& bind(int idx, int64_t v);
  Statement& bind(int idx, int v) { return bind(idx, static_cast<int64_t>(v)); }
  Statement& bind(int idx, double v);
  Statement& bind(int idx, std::nullptr_t);
  Statement& bind(int idx, const std::optional<std::string>& v);
  Statement& bind(int idx, const std::optional<int64_t>& v);

  // true: a row is available; false: done.
  DbResult<bool> step();
  // Runs to completion (for statements without rows).
  DbResult<void> run();
  void reset();

  int64_t column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
  double column_double(int col) const { return sqlite3_column_double(stmt_, col); }
  bool column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string column_text(int col) const;
  std::optional<std::string> column_opt_text(int col) const;
  std::optional<int64_t> column_opt_int(int col) const;

  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
  std::string_view column_name(int col) const;
  // Position of a result column by name; readers select "*" and must not rely on the
  // column order, which differs between files created by different versions.
  std::optional<int> find_column(std::string_view name) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  DbError error() const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int bind_error_ = SQLITE_OK;
};

// A transaction that rolls back unless committed, so an abandoned multi-step write
// leaves the old state.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  static DbResult<Transaction> begin(Connection& conn, Kind kind = Kind::Immediate);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  DbResult<void> commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace tw::db
