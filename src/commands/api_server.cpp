// Commands of the api_server family: the settings view's switch of the local HTTP
// interface and its two status reads. The interface itself lives in api_server/.
#include "api_server/api_key.hpp"
#include "api_server/lifecycle.hpp"
#include "api_server/server.hpp"
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "platform/credential_store.hpp"

namespace tw {
namespace {

// Asks the server slot alone and takes no database lock.
CommandReply api_server_status(Call&) {
  return reply_json(api::api_server_running(api::api_server_slot()) ? "true" : "false");
}

// Needs the locked connection as well as the system's credential store. The reply carries two
// flags, never the key itself.
CommandReply api_server_key_status(Call& call) {
  auto lock = db::lock_for_command(call.db());
  if (!lock) return reply_error(lock.error());
  auto status = api::api_key_status(**lock, platform::system_credential_store(), api::stderr_lines());
  json::Writer w;
  w.begin_object().key("exists").boolean(status.exists).key("inKeyring").boolean(status.in_keyring).end_object();
  return reply_json(w.take());
}

// All three arguments are read before the switch is looked at, so `port` is asked for even when
// turning the server off.
CommandReply set_api_server_enabled(Call& call) {
  auto enabled = call.arg<bool>("enabled");
  auto port = call.arg<uint16_t>("port");
  auto key = call.arg<std::optional<std::string>>("key");
  // Stopping returns before the database lock is taken, so a lock that cannot be had does not keep
  // the server running.
  if (!enabled) {
    api::stop_api_server(api::api_server_slot());
    return reply_null();
  }
  // Held until the function returns, so the whole start runs under the connection lock;
  // enable_api_server gets the connection already locked.
  auto lock = db::lock_for_command(call.db());
  if (!lock) return reply_error(lock.error());
  auto started = api::enable_api_server(**lock, platform::system_credential_store(), api::api_server_slot(), port, key,
                                        &call.ctx(), api::stderr_lines());
  // The start's error is turned into a command error here, whereas a lock error already is one.
  if (!started) return reply_error(CommandError::msg(started.error()));
  return reply_null();
}

}  // namespace

void register_api_server_commands(CommandRegistry& r) {
  r.set("api_server_status", RunsOn::Window, api_server_status);
  r.set("api_server_key_status", RunsOn::Window, api_server_key_status);
  r.set("set_api_server_enabled", RunsOn::Window, set_api_server_enabled);
}

}  // namespace tw
