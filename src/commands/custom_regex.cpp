// Commands of the user's own patterns and word lists.
#include "db/custom_regex.hpp"

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"
#include "db/account.hpp"

namespace tw {
namespace {

using namespace commands;

// Without a current user the list is empty, so reading never fails for want of an account, unlike
// the two saving commands below.
CommandReply list_custom_regex(Call& call) {
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_json("[]");
  auto list = db::with_lock(call.db(), [&](db::Connection& conn) { return db::list_custom_regex(conn, *user); });
  if (!list) return reply_error(list.error());
  return reply_array(*list, db::write_custom_regex);
}

// Fills the pattern and leaves `entries` at its default; upsert_dictionary does the reverse with
// the same record type.
CommandReply upsert_custom_regex(Call& call) {
  db::CustomRegex c;
  c.id = call.arg<std::string>("id");
  c.name = call.arg<std::string>("name");
  c.pattern = call.arg<std::string>("pattern");
  c.sensitivity_type = call.arg<std::string>("sensitivityType");
  c.confidence = call.arg<double>("confidence");
  c.enabled = call.arg<bool>("enabled");
  // Saving needs an owner, so a missing user is an error here and not a quiet empty answer.
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  // Gets the shared connection itself, not a locked one, so there is no with_lock around it. The
  // reply is built from the row it hands back, not from `c`.
  auto row = db::save_custom_regex(call.db(), *user, c);
  if (!row) return reply_error(row.error());
  return reply_record(*row, db::write_custom_regex);
}

// Word lists share the record and the reply format of patterns, but go through save_dictionary.
CommandReply upsert_dictionary(Call& call) {
  db::CustomRegex c;
  c.id = call.arg<std::string>("id");
  c.name = call.arg<std::string>("name");
  c.sensitivity_type = call.arg<std::string>("sensitivityType");
  c.confidence = call.arg<double>("confidence");
  c.entries = call.arg<std::vector<std::string>>("entries");
  c.enabled = call.arg<bool>("enabled");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  auto row = db::save_dictionary(call.db(), *user, c);
  if (!row) return reply_error(row.error());
  return reply_record(*row, db::write_custom_regex);
}

CommandReply delete_custom_regex(Call& call) {
  auto id = call.arg<std::string>("id");
  auto user = db::current_user_id(call.ctx().scope);
  // Without a user nothing is deleted, and the answer is the same null as after a successful
  // delete.
  if (!user) return reply_null();
  return reply_done(
      db::with_lock(call.db(), [&](db::Connection& conn) { return db::delete_custom_regex(conn, *user, id); }));
}

}  // namespace

void register_custom_regex_commands(CommandRegistry& r) {
  r.set("list_custom_regex", RunsOn::Window, list_custom_regex);
  r.set("upsert_custom_regex", RunsOn::Window, upsert_custom_regex);
  r.set("upsert_dictionary", RunsOn::Window, upsert_dictionary);
  r.set("delete_custom_regex", RunsOn::Window, delete_custom_regex);
}

}  // namespace tw
