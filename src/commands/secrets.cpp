// Commands of the secret family: the front end's own entries in the credential store.
//
// The front end's keys live under a service name of their own, so no key it chooses can
// reach the local HTTP interface's key or the mapping-file key.
#include "commands/dispatcher.hpp"
#include "base/app_identity.hpp"
#include "base/format.hpp"
#include "commands/families.hpp"
#include "platform/credential_store.hpp"

namespace tw {
namespace {

std::string frontend_service() { return format("{}.frontend", kAppIdentifier); }

std::string store_error(std::string_view op, const platform::CredentialError& e) {
  if (e.stage == platform::CredentialError::Stage::Init) return format("keychain init failed: {}", e.text);
  return format("keychain {} failed: {}", op, e.text);
}

CommandReply get_secret(Call& call) {
  auto key = call.arg<std::string>("key");
  auto r = platform::system_credential_store().read(frontend_service(), key);
  if (!r) return reply_plain_error(store_error("read", r.error()));
  if (!*r) return reply_null();
  return reply_json(json::quote(**r));
}

CommandReply set_secret(Call& call) {
  auto key = call.arg<std::string>("key");
  auto value = call.arg<std::string>("value");
  auto r = platform::system_credential_store().write(frontend_service(), key, value);
  if (!r) return reply_plain_error(store_error("write", r.error()));
  return reply_null();
}

// Nothing on success (a missing entry included), else the message.
std::optional<std::string> delete_secret_entry(const std::string& key) {
  auto r = platform::system_credential_store().remove(frontend_service(), key);
  if (!r) return store_error("delete", r.error());
  return std::nullopt;
}

CommandReply delete_secret(Call& call) {
  if (auto e = delete_secret_entry(call.arg<std::string>("key"))) return reply_plain_error(*e);
  return reply_null();
}

}  // namespace

void register_secret_commands(CommandRegistry& r) {
  r.set("get_secret", RunsOn::Task, get_secret);
  r.set("set_secret", RunsOn::Task, set_secret);
  r.set("delete_secret", RunsOn::Task, delete_secret);
}

}  // namespace tw
