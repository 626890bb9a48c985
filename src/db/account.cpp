#include "db/account.hpp"

#include "base/clock.hpp"
#include "base/format.hpp"
#include "db/settings.hpp"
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
  auto st = conn.prepare(
      "UPDATE jobs SET stage = 'queued', updated_at = ? WHERE user_id = ? AND stage IN "
      "('parsing','detecting','redacting','saving')");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, t).bind(2, user_id);
  if (auto r = st->run(); !r) return std::unexpected(db_error(r.error()));
  return conn.changes();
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
