// Commands of the restore family: the case mapping (pseudonyms and aliases of a case),
// re-identification of returned text and the pseudonymised text export.
//
// Reading commands use the shared connection; writing commands open a case connection
// of their own with its longer busy timeout, as the anonymising export does.
#include "pseudonym/restore.hpp"

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"
#include "db/account.hpp"
#include "db/case_store.hpp"
#include "db/data_dir.hpp"
#include "pseudonym/case_mapping.hpp"
#include "pseudonym/ki_export.hpp"

namespace tw {
namespace {

using namespace commands;

// Serves the pseudonym mapping of a case: listing entries and aliases, editing them, putting
// originals back into a text and exporting a document's pseudonymised text. Listings read through
// the shared connection under its lock and turn rows into JSON with `entry_value`, `alias_value`
// and `values_of`. Edits and `restore_text` open a case store for the one call, which ends with
// the handler. Each handler answers the first failing step's error and does nothing after it.
json::Value entry_value(const db::CasePseudonym& e) {
  json::Value out = json::Value::object();
  out["token"] = e.token;
  out["sensitivityType"] = e.sensitivity_type;
  out["original"] = e.original;
  out["caseId"] = e.case_id;
  out["customLabel"] = e.custom_label ? json::Value(*e.custom_label) : json::Value(nullptr);
  out["role"] = e.role ? json::Value(*e.role) : json::Value(nullptr);
  return out;
}

json::Value alias_value(const db::CaseAlias& a) {
  json::Value out = json::Value::object();
  out["caseId"] = a.case_id;
  out["sensitivityType"] = a.sensitivity_type;
  out["aliasNorm"] = a.alias_norm;
  out["canonicalNorm"] = a.canonical_norm;
  out["confirmedAt"] = a.confirmed_at;
  return out;
}

// `make` turns one item into its JSON value; order is kept, and an empty range gives `[]`, not
// null.
template <class Range, class F>
json::Value values_of(const Range& items, F&& make) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.push_back(make(item));
  return out;
}

CommandReply case_pseudonym_entries(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  // With no current user the answer is an empty list rather than an error, and the store is not
  // queried.
  if (!db::current_user_id(call.ctx().scope)) return reply_json("[]");
  auto entries = db::with_lock(
      call.db(), [&](db::Connection& conn) { return db::step_of(db::case_pseudonyms(conn, case_id), db::db_error); });
  if (!entries) return reply_error(entries.error());
  return reply_value(values_of(*entries, entry_value));
}

// Asks the store for the `Confirmed` order and passes the rows on in the order they come; nothing
// is sorted here.
CommandReply case_alias_list(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto aliases = db::with_lock(call.db(), [&](db::Connection& conn) {
    return db::step_of(db::case_aliases(conn, case_id, db::AliasOrder::Confirmed), db::db_error);
  });
  if (!aliases) return reply_error(aliases.error());
  return reply_value(values_of(*aliases, alias_value));
}

// Entries and aliases are fetched in one hold of the connection lock, so no other user of the
// shared connection gets in between the two lists. The JSON is built after the lock is released.
CommandReply list_case_mapping(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto mapping = db::with_lock(call.db(), [&](db::Connection& conn) { return pseudonym::case_mapping(conn, case_id); });
  if (!mapping) return reply_error(mapping.error());
  json::Value out = json::Value::object();
  out["entries"] = values_of(mapping->entries, entry_value);
  out["aliases"] = values_of(mapping->aliases, alias_value);
  return reply_value(out);
}

CommandReply case_alias_confirm(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto type = call.arg<std::string>("sensitivityType");
  auto alias = call.arg<std::string>("alias");
  auto canonical = call.arg<std::string>("canonical");
  // Opened only after all arguments are decoded, so a call with a bad argument never opens the
  // case.
  auto store = db::open_case_store(case_id);
  if (!store) return reply_error(store.error());
  return reply_done(pseudonym::confirm_case_alias(*store, type, alias, canonical));
}

CommandReply case_alias_remove(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto type = call.arg<std::string>("sensitivityType");
  auto alias = call.arg<std::string>("alias");
  auto store = db::open_case_store(case_id);
  if (!store) return reply_error(store.error());
  return reply_done(pseudonym::remove_case_alias(*store, type, alias));
}

// `label` and `role` go on as optionals, so the mapping code can tell an absent one from an empty
// string. `value` and the type name the entry meant.
CommandReply set_case_label(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto type = call.arg<std::string>("sensitivityType");
  auto value = call.arg<std::string>("value");
  auto label = call.arg<std::optional<std::string>>("label");
  auto role = call.arg<std::optional<std::string>>("role");
  auto store = db::open_case_store(case_id);
  if (!store) return reply_error(store.error());
  return reply_done(pseudonym::set_case_label(*store, type, value, label, role));
}

// Besides the text, the answer carries `restored`, `unrestored` and `ambiguous`, so the caller can
// see what was not put back. Tokens that stay in the text are therefore no error here.
CommandReply restore_text(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto input = call.arg<std::string>("text");
  auto store = db::open_case_store(case_id);
  if (!store) return reply_error(store.error());
  auto result = pseudonym::restore_case_text(*store, input);
  if (!result) return reply_error(result.error());
  json::Value out = json::Value::object();
  out["text"] = result->text;
  out["restored"] = result->restored;
  out["unrestored"] = result->unrestored;
  out["ambiguous"] = result->ambiguous;
  return reply_value(out);
}

// Takes the path of the database instead of the shared connection, so the connection lock is not
// held here while the export runs. The user is passed on as an optional, unchecked: what a missing
// user means is decided by the export.
CommandReply ki_export_text(Call& call) {
  auto document_id = call.arg<std::string>("documentId");
  auto user = db::current_user_id(call.ctx().scope);
  auto path = db::database_path();
  if (!path) return reply_error(path.error());
  auto result = pseudonym::ki_export_text(user, path->string(), document_id);
  if (!result) return reply_error(result.error());
  json::Value out = json::Value::object();
  out["caseId"] = result->case_id;
  out["text"] = result->text;
  out["replacedValues"] = result->replaced_values;
  out["mappingCount"] = result->mapping_count;
  return reply_value(out);
}

}  // namespace

// The export alone runs as a task; the other handlers occupy the window thread until they answer,
// so slow work added to one of them would hold the window.
void register_restore_commands(CommandRegistry& r) {
  r.set("case_pseudonym_entries", RunsOn::Window, case_pseudonym_entries);
  r.set("case_alias_list", RunsOn::Window, case_alias_list);
  r.set("list_case_mapping", RunsOn::Window, list_case_mapping);
  r.set("case_alias_confirm", RunsOn::Window, case_alias_confirm);
  r.set("case_alias_remove", RunsOn::Window, case_alias_remove);
  r.set("set_case_label", RunsOn::Window, set_case_label);
  r.set("restore_text", RunsOn::Window, restore_text);
  r.set("ki_export_text", RunsOn::Task, ki_export_text);
}

}  // namespace tw
