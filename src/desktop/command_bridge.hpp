// The one path from a front-end call into the dispatcher, shared by the window and the
// test bridge.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "commands/app_context.hpp"

namespace tw::desktop {

// ok: the command's JSON value; otherwise its error value (an object or a plain string).
using CallDone = std::function<void(bool ok, std::string json)>;

struct FrontendCall {
  std::string cmd;
  std::string args_json = "{}";
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
};

// Window commands answer inside the call; task commands answer later from a pool thread.
void run_frontend_call(AppContext& ctx, FrontendCall call, CallDone done);

}  // namespace tw::desktop
