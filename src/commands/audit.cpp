// Commands of the audit log: appending, listing and checking the hash chain.
#include "db/audit.hpp"

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"
#include "db/account.hpp"

namespace tw {
namespace {

using namespace commands;

// Answers the id of the new event. Without a current user nothing is written and the answer is 0,
// not an error, so a caller that must know whether the event was logged has to look at the number.
CommandReply append_audit(Call& call) {
  auto document_id = call.arg<std::optional<std::string>>("documentId");
  auto action = call.arg<std::string>("action");
  auto detail = call.arg<std::optional<std::string>>("detail");
  // The user is read before with_lock takes the connection, which keeps the account lock and the
  // connection lock from nesting.
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_json("0");
  auto id = db::with_lock(call.db(), [&](db::Connection& conn) {
    return db::append_audit_event(conn, *user, document_id, action, detail);
  });
  if (!id) return reply_error(id.error());
  return reply_json(std::to_string(*id));
}

// Without a current user the answer is an empty list and the database is not touched.
CommandReply list_audit(Call& call) {
  auto document_id = call.arg<std::optional<std::string>>("documentId");
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_json("[]");
  auto entries =
      db::with_lock(call.db(), [&](db::Connection& conn) { return db::list_audit(conn, *user, document_id); });
  if (!entries) return reply_error(entries.error());
  return reply_array(*entries, db::write_audit_entry);
}

CommandReply verify_audit_chain(Call& call) {
  auto document_id = call.arg<std::optional<std::string>>("documentId");
  auto user = db::current_user_id(call.ctx().scope);
  // Stays at its default values when there is no current user; that default is then the answer,
  // without any chain having been checked. A failed lock or query is answered as an error instead.
  db::AuditChainReport report;
  if (user) {
    auto r = db::with_lock(call.db(),
                           [&](db::Connection& conn) { return db::verify_audit_chain(conn, *user, document_id); });
    if (!r) return reply_error(r.error());
    report = std::move(*r);
  }
  return reply_record(report, db::write_audit_chain_report);
}

}  // namespace

void register_audit_commands(CommandRegistry& r) {
  r.set("append_audit", RunsOn::Window, append_audit);
  r.set("list_audit", RunsOn::Window, list_audit);
  r.set("verify_audit_chain", RunsOn::Window, verify_audit_chain);
}

}  // namespace tw
