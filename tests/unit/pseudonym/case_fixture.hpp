// A database file with the program's schema and one case folder, for the pseudonym
// store and its commands.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/case_store.hpp"
#include "db/connection.hpp"
#include "db/schema.hpp"
#include "support/test_support.hpp"

namespace tw::test {

class CaseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_dir());
    auto conn = db::Connection::open(db_path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::apply_schema_and_migrations(*conn));
    ASSERT_TRUE(
        conn->exec("INSERT INTO folders (id, name, created_at) VALUES ('fall-1', 'Fall 1', 1), "
                   "('fall-2', 'Fall 2', 1);"));
  }
  std::filesystem::path data_dir() const { return tmp_.path() / "data"; }
  std::string db_path() const { return (data_dir() / "tarnwerk.db").string(); }
  db::CaseStore store(const std::string& case_id = "fall-1") {
    auto s = db::open_case_store(db_path(), case_id);
    EXPECT_TRUE(s);
    return std::move(*s);
  }
  // One text column of one statement, rows joined by '|'.
  std::string query(const std::string& sql) {
    auto conn = db::Connection::open(db_path());
    auto st = conn->prepare(sql);
    EXPECT_TRUE(st) << sql;
    std::string out;
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      if (!out.empty()) out += '|';
      out += st->column_text(0);
    }
    return out;
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db::Connection::open(db_path())->exec(sql)) << sql; }

 private:
  TempDir tmp_;
};

}  // namespace tw::test
