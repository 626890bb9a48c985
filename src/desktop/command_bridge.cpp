/*
 * Turns a front-end call into a dispatcher call and reports its outcome through `done`.
 */
#include "desktop/command_bridge.hpp"

#include "commands/dispatcher.hpp"
#include "base/json.hpp"

namespace tw::desktop {

void run_frontend_call(AppContext& ctx, FrontendCall fc, CallDone done) {
  Call call(ctx, fc.cmd, std::move(fc.args_json));
  call.headers = std::move(fc.headers);
  call.raw_body = std::move(fc.body);
  // Holds its own copy of `done`, because a task command may answer after this function has
  // returned.
  Resolver resolve = [done](CommandReply reply) {
    if (reply) done(true, std::move(*reply).text());
    else done(false, std::move(reply.error().json));
  };
  if (!dispatch_command(ctx, default_registry(), std::move(call), resolve))
    done(false, json::quote(command_not_found_text(fc.cmd)));
}

}  // namespace tw::desktop
