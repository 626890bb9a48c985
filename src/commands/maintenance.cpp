// Commands of the store's upkeep: the retention purge and the local wipe.
#include "db/maintenance.hpp"

#include <exception>

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"
#include "db/account.hpp"

namespace tw {
namespace {

using namespace commands;

// Runs the retention purge and the local wipe and words their outcome. The purge works for the
// current user under the connection lock and answers a record of counts; the wipe gets the
// connection and the scope and answers null or an error.
void write_purge_result(json::Writer& w, const db::PurgeResult& r) {
  w.begin_object();
  w.key("documents").u64(r.documents);
  w.key("auditLogs").u64(r.audit_logs);
  w.key("retentionDays").i64(r.retention_days);
  w.key("skipped").boolean(r.skipped);
  w.end_object();
}

CommandReply purge_old_data(Call& call) {
  auto days = call.arg<std::optional<int64_t>>("retentionDays");
  auto user = db::current_user_id(call.ctx().scope);
  db::PurgeResult result;
  if (!user) {
    // Without a user this is still a success: a call with 30 answers `retentionDays` 30, one
    // without the argument answers 0, and `skipped` marks that no purge ran.
    result.retention_days = days.value_or(0);
    result.skipped = true;
  } else {
    auto r = db::with_lock(call.db(), [&](db::Connection& conn) { return db::purge_old_data(conn, *user, days); });
    if (!r) return reply_error(r.error());
    result = *r;
  }
  return reply_record(result, write_purge_result);
}

CommandReply wipe_local_data(Call& call) {
  auto include_models = call.arg<bool>("includeModels");
  try {
    return reply_done(db::wipe_local_data(call.db(), call.ctx().scope, include_models));
  } catch (const ArgumentError&) {
    // Caught ahead of the general handler so that an argument failure leaves unchanged and is not
    // worded as a failed reset.
    throw;
  } catch (const std::exception& e) {
    return reply_error(CommandError::msg(format("Reset join: {}", e.what())));
  }
}

}  // namespace

void register_maintenance_commands(CommandRegistry& r) {
  r.set("purge_old_data", RunsOn::Window, purge_old_data);
  r.set("wipe_local_data", RunsOn::Task, wipe_local_data);
}

}  // namespace tw
