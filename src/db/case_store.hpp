// A case operation's own short-lived connection to the database file.
#pragma once

#include <expected>
#include <string>

#include "base/error.hpp"
#include "db/connection.hpp"

namespace tw::db {

// Owned by the one operation that opened it; never shared between threads.
struct CaseStore {
  std::string case_id;
  Connection conn;
};

// `db_path` is the data directory joined with tarnwerk.db.
std::expected<CaseStore, CommandError> open_case_store(const std::string& db_path, const std::string& case_id);

}  // namespace tw::db
