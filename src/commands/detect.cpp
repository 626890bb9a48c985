// Commands of the detect family: the detection run and the options it is given.
#include <exception>

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"
#include "db/account.hpp"
#include "db/parse_cache.hpp"
#include "db/detect_options.hpp"
#include "detect/boxes.hpp"
#include "detect/options.hpp"
#include "detect/pipeline.hpp"
#include "parse/parse_result.hpp"

namespace tw {

namespace {

// The cached parse of the account's document; none when nothing (readable) is cached, and
// the caller then sends the result itself.
std::expected<std::optional<ParseResult>, CommandError> cached_parse(Call& call, std::string_view document_id) {
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return std::nullopt;
  auto text = cached_parse_json(call.db(), document_id, *user);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  auto result = read_parse_result_json(**text);
  if (!result) return std::nullopt;
  return std::move(*result);
}

CommandReply detect_command(Call& call) {
  // A document id in place of `parsed` reads the result from the parse cache: the page
  // need not send a long document's result (tens of megabytes) back. Null: not cached.
  std::optional<ParseResult> parsed;
  if (!call.find("parsed") && call.find("documentId")) {
    auto cached = cached_parse(call, call.arg<std::string>("documentId"));
    if (!cached) return reply_error(cached.error());
    if (!*cached) return reply_null();
    parsed = std::move(*cached);
  } else {
    auto given = call.try_arg<ParseResult>("parsed");
    if (!given) return std::unexpected(ErrorReply{json::quote(given.error())});
    parsed = std::move(*given);
  }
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
