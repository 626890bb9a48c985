// Commands of the dictionary rules (never-list, pseudonym labels, word lists by scope).
#include "db/woerterbuch.hpp"

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"
#include "db/account.hpp"

namespace tw {
namespace {

using namespace commands;

CommandReply list_woerterbuch(Call& call) {
  db::WoerterbuchFilter filter;
  // The caller's argument is named wbScope although the field is scope; upsert_woerterbuch_entry
  // reads the same name.
  filter.scope = call.arg<std::optional<std::string>>("wbScope");
  filter.ref_id = call.arg<std::optional<std::string>>("refId");
  // A missing activeOnly counts as false, so the restriction applies only when asked for.
  filter.active_only = call.arg<std::optional<bool>>("activeOnly").value_or(false);
  // The id is copied out before the connection is locked, as the two locks must not overlap. If
  // the account changes after this line, the query still runs for the id read here.
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  auto entries =
      db::with_lock(call.db(), [&](db::Connection& conn) { return db::list_woerterbuch(conn, *user, filter); });
  if (!entries) return reply_error(entries.error());
  return reply_array(*entries, db::write_woerterbuch_entry);
}

// Gathers the input and hands it on as it came: optional fields that are absent stay none, and the
// values of scope, action and type are not examined at this level.
CommandReply upsert_woerterbuch_entry(Call& call) {
  db::WoerterbuchInput in;
  in.id = call.arg<std::optional<std::string>>("id");
  in.scope = call.arg<std::string>("wbScope");
  in.ref_id = call.arg<std::optional<std::string>>("refId");
  in.action = call.arg<std::string>("action");
  in.begriff = call.arg<std::string>("begriff");
  in.sensitivity_type = call.arg<std::string>("sensitivityType");
  in.label = call.arg<std::optional<std::string>>("label");
  in.role = call.arg<std::optional<std::string>>("role");
  in.note = call.arg<std::optional<std::string>>("note");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  auto entry =
      db::with_lock(call.db(), [&](db::Connection& conn) { return db::upsert_woerterbuch_entry(conn, *user, in); });
  if (!entry) return reply_error(entry.error());
  // The answer is the entry the database layer returned, not an echo of the input, so the caller
  // sees what that layer made of it.
  return reply_record(*entry, db::write_woerterbuch_entry);
}

CommandReply set_woerterbuch_active(Call& call) {
  auto id = call.arg<std::string>("id");
  auto active = call.arg<bool>("active");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  // There is no value to write, so the result goes whole to reply_done, which gets success and
  // error alike; the commands that answer with entries must test for the error first.
  return reply_done(db::with_lock(
      call.db(), [&](db::Connection& conn) { return db::set_woerterbuch_active(conn, *user, id, active); }));
}

// The account id goes along with the entry id, so the database layer knows for whom it deletes.
CommandReply delete_woerterbuch_entry(Call& call) {
  auto id = call.arg<std::string>("id");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  return reply_done(
      db::with_lock(call.db(), [&](db::Connection& conn) { return db::delete_woerterbuch_entry(conn, *user, id); }));
}

}  // namespace

// These strings are the names the commands are called by; a renamed one needs its callers changed
// too.
void register_woerterbuch_commands(CommandRegistry& r) {
  r.set("list_woerterbuch", RunsOn::Window, list_woerterbuch);
  r.set("upsert_woerterbuch_entry", RunsOn::Window, upsert_woerterbuch_entry);
  r.set("set_woerterbuch_active", RunsOn::Window, set_woerterbuch_active);
  r.set("delete_woerterbuch_entry", RunsOn::Window, delete_woerterbuch_entry);
}

}  // namespace tw
