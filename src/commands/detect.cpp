// Commands of the detect family: the detection run and the options it is given.
#include <exception>

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"
#include "db/account.hpp"
#include "db/detect_options.hpp"
#include "detect/boxes.hpp"
#include "detect/options.hpp"
#include "detect/pipeline.hpp"
#include "parse/parse_result.hpp"

namespace tw {

namespace {

CommandReply detect_command(Call& call) {
  auto parsed = call.try_arg<ParseResult>("parsed");
  if (!parsed) return std::unexpected(ErrorReply{json::quote(parsed.error())});
  auto options = call.arg<std::optional<detect::DetectOptions>>("options");
  std::shared_ptr<std::atomic<bool>> cancel = call.ctx().cancel.flag;
  cancel->store(false);
  try {
    auto regions = detect::region_suggestions(parsed->pages);
    auto result = detect::detect_document(*parsed, std::move(options), cancel.get(), &call.ctx());
    if (!result) return reply_error(result.error());
    for (auto& r : regions) result->suggestions.push_back(std::move(r));
    return reply_json(detect::write_detect_result_json(*result));
  } catch (const std::exception& e) {
    return reply_error(CommandError::msg(format("detect task: {}", e.what())));
  }
}

// The options an interactive run of the account (and of the case, when given) uses.
CommandReply build_detect_options(Call& call) {
  auto case_id = call.arg<std::optional<std::string>>("caseId");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  return commands::reply_json_step(db::with_lock(call.db(), [&](db::Connection& conn) -> db::Step<std::string> {
    return db::detect_options_json(conn, *user, case_id);
  }));
}

}  // namespace

void register_detect_commands(CommandRegistry& r) {
  r.set("detect", RunsOn::Task, detect_command);
  r.set("build_detect_options", RunsOn::Window, build_detect_options);
}

}  // namespace tw
