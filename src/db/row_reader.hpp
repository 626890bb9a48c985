// Reading a "SELECT *" row by column name with strict storage classes: the first
// column that is missing or holds the wrong class makes the whole read fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/format.hpp"
#include "db/connection.hpp"

namespace tw::db {

inline const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  std::string text(std::string_view name) {
    int col = locate(name, SQLITE_TEXT, false);
    return col < 0 ? std::string() : row_.column_text(col);
  }
  std::optional<std::string> opt_text(std::string_view name) {
    int col = locate(name, SQLITE_TEXT, true);
    if (col < 0 || row_.column_is_null(col)) return std::nullopt;
    return row_.column_text(col);
  }
  int64_t integer(std::string_view name) {
    int col = locate(name, SQLITE_INTEGER, false);
    return col < 0 ? 0 : row_.column_int(col);
  }
  std::optional<int64_t> opt_integer(std::string_view name) {
    int col = locate(name, SQLITE_INTEGER, true);
    if (col < 0 || row_.column_is_null(col)) return std::nullopt;
    return row_.column_int(col);
  }
  // Real columns also accept integers (a whole number stored by a writer).
  double real(std::string_view name) {
    int col = locate(name, SQLITE_FLOAT, false, SQLITE_INTEGER);
    return col < 0 ? 0 : row_.column_double(col);
  }
  std::optional<double> opt_real(std::string_view name) {
    int col = locate(name, SQLITE_FLOAT, true, SQLITE_INTEGER);
    if (col < 0 || row_.column_is_null(col)) return std::nullopt;
    return row_.column_double(col);
  }
  const std::optional<DbError>& error() const { return error_; }

 private:
  int locate(std::string_view name, int want, bool nullable, int also = -1) {
    if (error_) return -1;
    auto col = row_.find_column(name);
    if (!col) {
      error_ = DbError{SQLITE_ERROR, format("Invalid column name: {}", name)};
      return -1;
    }
    int type = row_.column_type(*col);
    if (type == want || type == also || (nullable && type == SQLITE_NULL)) return *col;
    error_ = DbError{SQLITE_MISMATCH,
                     format("Invalid column type {} at index: {}, name: {}", storage_class_name(type), *col, name)};
    return -1;
  }
  const Statement& row_;
  std::optional<DbError> error_;
};


}  // namespace tw::db
