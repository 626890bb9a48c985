// Commands of the review suggestions. Not scoped to the account: they act on the
// document id they are given.
#include "db/suggestions.hpp"

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"

namespace tw {
namespace {

using namespace commands;

CommandReply save_suggestions(Call& call) {
  auto document_id = call.arg<std::string>("documentId");
  auto list = call.arg<std::vector<db::SuggestionPersist>>("suggestions");
  return reply_done(db::with_lock(call.db(), [&](db::Connection& conn) {
    return db::replace_suggestions(conn, document_id, list, db::StoredDecision::Replace);
  }));
}

CommandReply load_suggestions(Call& call) {
  auto document_id = call.arg<std::string>("documentId");
  auto list = db::with_lock(call.db(), [&](db::Connection& conn) { return db::load_suggestions(conn, document_id); });
  if (!list) return reply_error(list.error());
  return reply_array(*list, db::write_suggestion);
}

}  // namespace

void register_suggestions_commands(CommandRegistry& r) {
  r.set("save_suggestions", RunsOn::Window, save_suggestions);
  r.set("load_suggestions", RunsOn::Window, load_suggestions);
}

}  // namespace tw
