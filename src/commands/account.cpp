// Commands of the current account. The account is read before the connection is
// locked: the two locks never nest.
#include "db/account.hpp"

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "db/settings.hpp"

namespace tw {
namespace {

CommandReply set_current_user(Call& call) {
  auto user_id = call.arg<std::string>("userId");
  auto& shared = call.db();
  db::set_scope_user(call.ctx().scope, user_id);
  auto lock = shared.lock();
  if (!lock) return reply_null();
  db::adopt_account(**lock, user_id);
  return reply_null();
}

CommandReply clear_current_user(Call& call) {
  auto& shared = call.db();
  db::set_scope_user(call.ctx().scope, std::nullopt);
  auto lock = shared.lock();
  if (!lock) return reply_null();
  (void)db::forget_last_user(**lock);
  return reply_null();
}

}  // namespace

void register_account_commands(CommandRegistry& r) {
  r.set("set_current_user", RunsOn::Window, set_current_user);
  r.set("clear_current_user", RunsOn::Window, clear_current_user);
}

}  // namespace tw
