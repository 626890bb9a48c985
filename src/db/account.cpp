#include "db/account.hpp"

#include "base/clock.hpp"
#include "base/format.hpp"
#include "db/jobs.hpp"
#include "db/settings.hpp"
#include "db/steps.hpp"
#include "db/shared.hpp"

namespace tw::db {

std::optional<std::string> current_user_id(UserScope& scope) {
  auto lock = scope.current.lock();
  if (!lock) return std::nullopt;
  return **lock;
}

std::expected<std::string, CommandError> require_current_user(UserScope& scope) {
  auto id = current_user_id(scope);
  if (!id) return std::unexpected(no_session_error());
  return std::move(*id);
}

void set_scope_user(UserScope& scope, std::optional<std::string> user_id) {
  auto lock = scope.current.lock();
  if (!lock) return;
  **lock = std::move(user_id);
}

std::expected<int64_t, CommandError> requeue_interrupted_jobs(Connection& conn, std::string_view user_id) {
  int64_t t = now_ms();
  int64_t requeued = 0;
  const std::string& mine = this_process_claim();
  auto done = in_transaction(conn, Transaction::Kind::Immediate, db_error, [&]() -> Step<void> {
    // A job this process claimed is running here, not cut off: the sign-in that the
    // front end repeats at every start must neither count nor requeue it. Only this
    // process works on the data folder, so every other running job lost its process.
    constexpr std::string_view kCutOff =
        "user_id = ?1 AND stage IN ('parsing','detecting','redacting','saving') AND claimed_by IS NOT ?2";
    if (auto r = execute(conn, format("UPDATE jobs SET interrupted_runs = interrupted_runs + 1 WHERE {}", kCutOff),
                         db_error, user_id, mine);
        !r)
      return r;
    // The second cut-off run of the same job gives it up: the document itself most
    // likely ends the process.
    if (auto r = execute(conn,
                         format("UPDATE documents SET status = 'failed', error_message = ?3, updated_at = ?4 "
                                "WHERE user_id = ?1 AND id IN (SELECT document_id FROM jobs WHERE {} AND "
                                "interrupted_runs >= 2)",
                                kCutOff),
                         db_error, user_id, mine, kTwiceInterruptedMessage, t);
        !r)
      return r;
    if (auto r = execute(conn,
                         format("UPDATE jobs SET stage = 'failed', error = ?3, updated_at = ?4 WHERE {} AND "
                                "interrupted_runs >= 2",
                                kCutOff),
                         db_error, user_id, mine, kTwiceInterruptedMessage, t);
        !r)
      return r;
    if (auto r = execute(conn, format("UPDATE jobs SET stage = 'queued', claimed_by = NULL, updated_at = ?3 WHERE {}",
                                      kCutOff),
                         db_error, user_id, mine, t);
        !r)
      return r;
    requeued = conn.changes();
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return requeued;
}

namespace {

// The four updates run in one transaction: a half-done adoption would split one
// library between accounts.
void adopt_ownerless_rows(Connection& conn, const std::string& user_id) {
  auto tx = Transaction::begin(conn);
  if (!tx) return;
  for (const char* table : {"documents", "folders", "audit_logs", "custom_regex"}) {
    auto st = conn.prepare(format("UPDATE {} SET user_id = ? WHERE user_id IS NULL", table));
    if (!st) return;
    st->bind(1, user_id);
    if (!st->run()) return;
  }
  (void)tx->commit();
}

}  // namespace

void adopt_account(Connection& conn, const std::string& user_id) {
  adopt_ownerless_rows(conn, user_id);
  (void)write_setting(conn, "last_user_id", user_id);
  (void)requeue_interrupted_jobs(conn, user_id);
}

}  // namespace tw::db
