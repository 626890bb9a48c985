// Commands of the settings: one value by key, all values, and writing one.
#include "db/settings.hpp"

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"

namespace tw {
namespace {

using namespace commands;

// Writes one setting and reads one or all of them, each through the shared connection under its
// lock. The writer takes the connection from `call.db()`; the two readers run as tasks and use
// `managed_db`, which turns a missing connection into an error reply.
CommandReply set_setting(Call& call) {
  auto key = call.arg<std::string>("key");
  auto value = call.arg<std::string>("value");
  // Checked before the lock: nothing oversized reaches the store.
  if (auto fits = db::check_setting_size(key, value); !fits) return reply_error(fits.error());
  return reply_done(db::with_lock(
      call.db(), [&](db::Connection& conn) { return db::step_of(db::write_setting(conn, key, value), db::db_error); }));
}

CommandReply get_setting(Call& call) {
  auto key = call.arg<std::string>("key");
  auto shared = managed_db(call);
  if (!shared) return reply_error(shared.error());
  auto value = db::with_lock(**shared, [&](db::Connection& conn) { return db::setting_value(conn, key); });
  if (!value) return reply_error(value.error());
  // Two levels: a failed read has already returned, so an empty value here means the key is not
  // stored and answers a bare `null`. A stored text "null" is quoted and stays distinct.
  return reply_json(*value ? json::quote(**value) : std::string("null"));
}

// Answers one object with the keys as member names and the values as strings; with no settings
// stored it is `{}`.
CommandReply get_all_settings(Call& call) {
  auto shared = managed_db(call);
  if (!shared) return reply_error(shared.error());
  auto all = db::with_lock(**shared, [&](db::Connection& conn) { return db::all_settings(conn); });
  if (!all) return reply_error(all.error());
  json::Writer w;
  w.begin_object();
  for (const auto& [key, value] : *all) w.key(key).string(value);
  w.end_object();
  return reply_json(w.take());
}

}  // namespace

void register_settings_commands(CommandRegistry& r) {
  r.set("set_setting", RunsOn::Window, set_setting);
  r.set("get_setting", RunsOn::Task, get_setting);
  r.set("get_all_settings", RunsOn::Task, get_all_settings);
}

}  // namespace tw
