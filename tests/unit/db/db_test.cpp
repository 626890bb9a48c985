// The shared helpers of the store, run in-process on a started back end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/app_context.hpp"
#include "app/setup.hpp"
#include "db/account.hpp"
#include "db/case_store.hpp"
#include "db/documents.hpp"
#include "db/maintenance.hpp"
#include "db/settings.hpp"
#include "db/suggestions.hpp"
#include "support/test_support.hpp"

namespace tw {
namespace {

class StartedBackend : public ::testing::Test {
 protected:
  // VX_DATA_DIR points the back end at the temporary directory and has to be set before
  // setup_backend; the final 1 overwrites an inherited value. If setup fails, googletest skips the
  // test body, which would use ctx_.db.
  void SetUp() override {
    ::setenv("VX_DATA_DIR", (dir_.path() / "data").c_str(), 1);
    ASSERT_TRUE(setup_backend(ctx_).has_value());
    ::unsetenv("VX_DATA_DIR");
  }
  // Gives the first column of the first row as text, with "NULL" for an SQL NULL; a query without
  // rows fails. It takes the database lock itself, so tests that hold the lock end that block
  // before calling it.
  std::string one(const std::string& sql) {
    auto st = (*ctx_.db->lock())->prepare(sql);
    EXPECT_TRUE(st.has_value());
    auto row = st->step();
    EXPECT_TRUE(row && *row) << sql;
    return st->column_opt_text(0).value_or("NULL");
  }
  // ASSERT_TRUE leaves only this helper, not the calling test, so a failed statement is reported
  // with its SQL and the test goes on.
  void exec(const std::string& sql) { ASSERT_TRUE((*ctx_.db->lock())->exec(sql).has_value()) << sql; }

  test::TempDir dir_;
  RecordingEventSink events_;
  TaskPool pool_;
  // Holds references to events_ and pool_, so it must be declared after them. Members are
  // destroyed in reverse order, so the context goes first and the directory last.
  AppContext ctx_{events_, pool_};
};

TEST_F(StartedBackend, MainConnectionEnforcesForeignKeysAndDirectoryIsPrivate) {
  // SQLite keeps this setting per connection, so it has to be switched on each time the database
  // is opened.
  EXPECT_EQ(one("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(std::filesystem::status(dir_.path() / "data").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(StartedBackend, StatusAndJobStageWrites) {
  exec(
      "INSERT INTO documents (id, original_path, name, created_at, updated_at, user_id, error_message) "
      "VALUES ('d', 'p', 'n', 1, 1, 'u', 'alt');"
      "INSERT INTO jobs (id, document_id, source, stage, user_id, error, output_path, created_at, updated_at) "
      "VALUES ('j', 'd', 'manual', 'parsing', 'u', 'e1', '/out1', 1, 1)");
  {
    auto lock = ctx_.db->lock();
    // The row belongs to "u", so a write for "other" matches nothing and returns false. The job
    // update below differs: an unknown id still counts as success.
    EXPECT_EQ(db::write_document_status(**lock, "other", "d", "failed", std::string("x")), false);
    EXPECT_EQ(db::write_document_status(**lock, "u", "d", "completed", std::nullopt), true);
    EXPECT_TRUE(db::update_job_stage(**lock, "j", "done", std::nullopt, std::string("/out2")).has_value());
    EXPECT_TRUE(db::update_job_stage(**lock, "unknown", "done", std::nullopt, std::nullopt).has_value());
  }
  // For a document, nullopt clears the old error 'alt'. quote() turns the SQL NULL into text, as a
  // bare NULL would make the whole concatenation NULL.
  EXPECT_EQ(one("SELECT status || quote(error_message) FROM documents"), "completedNULL");
  // For a job, nullopt keeps the stored value: the error stays 'e1', while the given path replaces
  // '/out1'.
  EXPECT_EQ(one("SELECT stage || error || output_path FROM jobs"), "donee1/out2");

  db::emit_document_changed(events_, "a\"b\\c");
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(events_.events()[0].second, R"("a\"b\\c")");
}

TEST_F(StartedBackend, SettingsAccessorsNeverFail) {
  exec("INSERT INTO settings VALUES ('k', 'v'), ('blob', x'00')");
  {
    auto lock = ctx_.db->lock();
    EXPECT_EQ(db::read_setting(**lock, "k"), "v");
    EXPECT_EQ(db::read_setting(**lock, "missing"), std::nullopt);
    // A value of the wrong type reads like a missing key, not as an error.
    EXPECT_EQ(db::read_setting(**lock, "blob"), std::nullopt);
  }
  // This variant takes the lock itself, so the block above had to end first. A null database and a
  // poisoned lock both read as no value.
  EXPECT_EQ(db::read_setting_locked(ctx_.db.get(), "k"), "v");
  EXPECT_EQ(db::read_setting_locked(nullptr, "k"), std::nullopt);
  ctx_.db->mark_poisoned();
  EXPECT_EQ(db::read_setting_locked(ctx_.db.get(), "k"), std::nullopt);
}

TEST_F(StartedBackend, PoisonedScopeReadsAsNoAccount) {
  db::set_scope_user(ctx_.scope, "u");
  EXPECT_EQ(db::current_user_id(ctx_.scope), "u");
  ctx_.scope.current.mark_poisoned();
  EXPECT_EQ(db::current_user_id(ctx_.scope), std::nullopt);
  EXPECT_EQ(db::require_current_user(ctx_.scope).error().wire_code(), "no_session");
}

// The job worker's rewrite must never undo a decision the user made in review.
TEST_F(StartedBackend, BackgroundRewriteKeepsStoredDecisions) {
  exec("INSERT INTO documents (id, original_path, name, created_at, updated_at) VALUES ('d', 'p', 'n', 1, 1)");
  auto entry = [](std::string id, std::string status) {
    db::SuggestionPersist s;
    s.id = std::move(id);
    s.status = std::move(status);
    s.sensitivity_type = "name";
    s.source = "ner";
    return s;
  };
  auto lock = ctx_.db->lock();
  ASSERT_TRUE(db::replace_suggestions(**lock, "d",
                                      {entry("a", "accepted"), entry("r", "rejected"), entry("s", "suggested")},
                                      db::StoredDecision::Replace));
  // Accepted and rejected count as decisions, so "a" and "r" keep their status although the
  // rewrite says "suggested". "s" was still undecided and takes the new "accepted".
  ASSERT_TRUE(db::replace_suggestions(**lock, "d",
                                      {entry("a", "suggested"), entry("r", "suggested"), entry("s", "accepted")},
                                      db::StoredDecision::Keep));
  auto loaded = db::load_suggestions(**lock, "d");
  ASSERT_TRUE(loaded);
  std::string statuses;
  for (const auto& s : *loaded) statuses += s.id + "=" + s.status + ",";
  EXPECT_EQ(statuses, "a=accepted,r=rejected,s=accepted,");
}

// The cutoff is the current time minus the days at 86,400,000 ms each; one day before
// 1,000,000,000 is 913,600,000. In the second case the days overflow when multiplied, in the third
// the subtraction does, and both stop at INT64_MIN. A wrapped, positive cutoff could make recent
// data look old.
TEST(Retention, CutoffNeverWraps) {
  EXPECT_EQ(db::retention_cutoff(1'000'000'000, 1), 1'000'000'000 - 86'400'000);
  EXPECT_EQ(db::retention_cutoff(1'000, INT64_MAX), INT64_MIN);
  EXPECT_EQ(db::retention_cutoff(INT64_MIN + 5, 1), INT64_MIN);
}

TEST(CaseStore, OpensWithForeignKeysAndReportsItsOwnFailure) {
  test::TempDir dir;
  // SQLite creates a missing file but not a missing directory, so this open fails. The message
  // must begin with the case store's own context.
  auto bad = db::open_case_store((dir.path() / "missing" / "tarnwerk.db").string(), "c");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("Fall-Zuordnungsdatei öffnen: ", 0), 0u) << bad.error().message();
  auto ok = db::open_case_store((dir.path() / "tarnwerk.db").string(), "c");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->case_id, "c");
  auto st = ok->conn.prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(st && st->step().value_or(false));
  EXPECT_EQ(st->column_int(0), 1);
}

}  // namespace
}  // namespace tw
