/*
 * Deletes the old rows of one account, or empties the tables and removes local files. The purge
 * turns a number of days, given or read from the settings, into a cutoff time and runs two deletes
 * against it. The wipe clears the tables under the connection's lock, then the current account,
 * then the files. It collects file problems instead of stopping, so one file that can't be removed
 * doesn't keep the others on disk.
 */
#include "db/maintenance.hpp"

#include <filesystem>
#include <limits>
#include <vector>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "db/account.hpp"
#include "db/data_dir.hpp"
#include "db/settings.hpp"
#include "db/shared.hpp"
#include "db/steps.hpp"
#include "models/paths.hpp"

namespace tw::db {

namespace {

// The text must be an optional sign followed by digits alone. This is checked by hand because
// stoll skips leading blanks and stops quietly at trailing text, reading "14 days" as 14. Here
// "+14" gives 14, while "-", " 14" and "14 days" give nothing.
std::optional<int64_t> parse_whole_number(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return std::nullopt;
  }
  // stoll throws when the digits don't fit its range; that also counts as no number.
  try {
    size_t used = 0;
    long long v = std::stoll(s, &used, 10);
    if (used != s.size()) return std::nullopt;
    return static_cast<int64_t>(v);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// A stored zero or negative number is returned as it is, not replaced by 30, and makes
// purge_old_data skip.
int64_t stored_retention_days(Connection& conn) {
  auto v = read_setting(conn, "retention_days");
  if (!v) return 30;
  return parse_whole_number(*v).value_or(30);
}

int64_t retention_cutoff(int64_t now, int64_t days) {
  int64_t span = 0;
  int64_t cutoff = 0;
  // With 30 days the span is 2,592,000,000 ms. A number of days too large for the multiplication
  // would otherwise wrap round and could put the cutoff in the future; the smallest value lies
  // before any row, so nothing is deleted.
  if (__builtin_mul_overflow(days, int64_t{86'400'000}, &span) || __builtin_sub_overflow(now, span, &cutoff))
    return std::numeric_limits<int64_t>::min();
  return cutoff;
}

std::expected<PurgeResult, CommandError> purge_old_data(Connection& conn, const std::string& user_id, int64_t days) {
  PurgeResult result;
  result.retention_days = days;
  if (days < 1) {
    result.skipped = true;
    return result;
  }
  int64_t cutoff = retention_cutoff(now_ms(), days);
  {
    // A document without a last_opened_at is judged by its creation time. The comparison is
    // strict, so a row exactly at the cutoff stays.
    auto st = conn.prepare("DELETE FROM documents WHERE COALESCE(last_opened_at, created_at) < ? AND user_id = ?");
    if (!st) return std::unexpected(db_error(st.error()));
    st->bind(1, cutoff).bind(2, user_id);
    if (auto r = st->run(); !r) return std::unexpected(db_error(r.error()));
    // Has to be read before the next delete overwrites it. SQLite doesn't count rows removed
    // through foreign key cascades here.
    result.documents = static_cast<uint64_t>(conn.changes());
  }
  auto st = conn.prepare("DELETE FROM audit_logs WHERE created_at < ? AND user_id = ?");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, cutoff).bind(2, user_id);
  if (auto r = st->run(); !r) return std::unexpected(db_error(r.error()));
  result.audit_logs = static_cast<uint64_t>(conn.changes());
  return result;
}

std::expected<std::optional<std::string>, CommandError> reset_tables(Connection& conn) {
  // The case tables and the dictionary rules hold client names too; emptying only the
  // tables that the folders cascade into would keep office-wide rules after a reset.
  static constexpr const char* kTables[] = {
      "documents", "suggestions", "parse_cache",     "audit_logs",   "custom_regex",        "processed_files",
      "jobs",      "folders",     "case_pseudonyms", "case_aliases", "woerterbuch_entries", "settings"};
  for (const char* table : kTables) {
    if (auto r = conn.exec(format("DELETE FROM {}", table)); !r)
      return std::unexpected(CommandError::msg(format("Reset {}: {}", table, r.error().message)));
  }
  // SQLite refuses VACUUM inside a transaction, so the caller must not have one open.
  if (auto r = conn.exec("VACUUM"); !r) return format("VACUUM: {}", r.error().message);
  return std::nullopt;
}

std::expected<PurgeResult, CommandError> purge_old_data(Connection& conn, const std::string& user_id,
                                                        std::optional<int64_t> days) {
  // The conditional yields a plain int64_t, so this calls the other overload and not itself. A
  // given 0 is passed on and skips the purge; it doesn't fall back to the stored number.
  return purge_old_data(conn, user_id, days ? *days : stored_retention_days(conn));
}

namespace {

// Removes a file or folder; a missing one is no failure.
void remove_path(const std::filesystem::path& p, std::vector<std::string>& problems) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  if (ec) problems.push_back(format("{}: {}", p.filename().string(), IoError::from_error_code(ec).display));
}

}  // namespace

std::expected<void, CommandError> wipe_local_data(SharedConnection& db, UserScope& scope, bool include_models) {
  std::vector<std::string> problems;
  // The lock covers only the database part. A failed delete returns before the account is
  // forgotten or a file is touched, whereas a failed compaction merely joins the list of problems.
  auto reset = with_lock(db, [](Connection& conn) { return reset_tables(conn); });
  if (!reset) return std::unexpected(reset.error());
  if (*reset) problems.push_back(**reset);
  set_scope_user(scope, std::nullopt);
  if (auto dir = data_dir()) {
    remove_path(*dir / "debug.log", problems);
    remove_path(*dir / "normalized-imports", problems);
  } else {
    problems.push_back(dir.error());
  }
  if (include_models) {
    if (auto models = models::models_dir()) remove_path(*models, problems);
  }
  if (!problems.empty()) {
    std::string joined;
    for (const auto& p : problems) joined += (joined.empty() ? "" : "; ") + p;
    return std::unexpected(CommandError::msg(format("Lokale Daten nur teilweise gelöscht: {}", joined)));
  }
  return {};
}

}  // namespace tw::db
