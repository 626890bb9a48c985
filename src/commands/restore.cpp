// Commands of the restore family: the case mapping (pseudonyms and aliases of a case),
// re-identification of returned text and the pseudonymised text export.
//
// Reading commands use the shared connection; writing commands open a case connection
// of their own with its longer busy timeout, as the anonymising export does.
#include "pseudonym/restore.hpp"

#include <map>
#include <set>

#include "commands/dispatcher.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "commands/db_steps.hpp"
#include "commands/families.hpp"
#include "db/account.hpp"
#include "db/case_store.hpp"
#include "db/data_dir.hpp"
#include "db/shared.hpp"
#include "parse/parse_result.hpp"
#include "pseudonym/case_pseudonyms.hpp"
#include "pseudonym/tokens.hpp"

namespace tw {
namespace {

using namespace commands;

const DbErrorMap kCaseStore{pseudonym::case_store_error};

enum class Column { Text, OptionalText, Integer };

// A row as one JSON object: column i under the i-th key, read as the given kind.
json::Value row_object(const db::Statement& st, std::initializer_list<std::pair<const char*, Column>> keys) {
  json::Value out = json::Value::object();
  int col = 0;
  for (const auto& [key, kind] : keys) {
    if (kind == Column::Integer) {
      out[key] = st.column_int(col);
    } else if (kind == Column::Text) {
      out[key] = st.column_text(col);
    } else {
      auto text = st.column_opt_text(col);
      out[key] = text ? json::Value(*text) : json::Value(nullptr);
    }
    ++col;
  }
  return out;
}

// The case's rows of `sql` (one parameter, the case id) as JSON objects.
Step<json::Value> case_rows(db::Connection& conn, std::string_view sql, const std::string& case_id,
                            std::initializer_list<std::pair<const char*, Column>> keys) {
  return query_values(
      conn, sql, db::db_error, [&](const db::Statement& st) { return row_object(st, keys); }, case_id);
}

Step<json::Value> read_entries(db::Connection& conn, const std::string& case_id) {
  return case_rows(conn,
                   "SELECT token, sensitivity_type, display_value, case_id, custom_label, role FROM case_pseudonyms "
                   "WHERE case_id = ?1 ORDER BY label, seq",
                   case_id,
                   {{"token", Column::Text},
                    {"sensitivityType", Column::Text},
                    {"original", Column::Text},
                    {"caseId", Column::Text},
                    {"customLabel", Column::OptionalText},
                    {"role", Column::OptionalText}});
}

Step<json::Value> read_aliases(db::Connection& conn, const std::string& case_id) {
  return case_rows(conn,
                   "SELECT case_id, sensitivity_type, alias_norm, canonical_norm, confirmed_at FROM case_aliases "
                   "WHERE case_id = ?1 ORDER BY confirmed_at",
                   case_id,
                   {{"caseId", Column::Text},
                    {"sensitivityType", Column::Text},
                    {"aliasNorm", Column::Text},
                    {"canonicalNorm", Column::Text},
                    {"confirmedAt", Column::Integer}});
}

CommandReply case_pseudonym_entries(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  if (!db::current_user_id(call.ctx().scope)) return reply_json("[]");
  return reply_value_step(with_lock(call.db(), [&](db::Connection& conn) { return read_entries(conn, case_id); }));
}

CommandReply case_alias_list(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  return reply_value_step(with_lock(call.db(), [&](db::Connection& conn) { return read_aliases(conn, case_id); }));
}

CommandReply list_case_mapping(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  return reply_value_step(with_lock(call.db(), [&](db::Connection& conn) -> Step<json::Value> {
    auto entries = read_entries(conn, case_id);
    if (!entries) return std::unexpected(entries.error());
    auto aliases = read_aliases(conn, case_id);
    if (!aliases) return std::unexpected(aliases.error());
    json::Value mapping = json::Value::object();
    mapping["entries"] = std::move(*entries);
    mapping["aliases"] = std::move(*aliases);
    return mapping;
  }));
}

std::expected<db::CaseStore, CommandError> open_command_case_store(const std::string& case_id) {
  auto dir = db::data_dir();
  if (!dir) return std::unexpected(db::data_dir_not_found());
  return db::open_case_store((*dir / "tarnwerk.db").string(), case_id);
}

CommandReply case_alias_confirm(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto type = call.arg<std::string>("sensitivityType");
  auto alias = text::normalize_value(call.arg<std::string>("alias"));
  auto canonical = text::normalize_value(call.arg<std::string>("canonical"));
  auto store = open_command_case_store(case_id);
  if (!store) return reply_error(store.error());
  auto& conn = store->conn;
  if (alias == canonical)
    return reply_error(CommandError::msg("Alias und kanonischer Wert sind identisch — keine Verbindung nötig."));

  std::set<std::string> visited{alias};
  std::string current = canonical;
  while (true) {
    if (visited.count(current))
      return reply_error(
          CommandError::msg("Diese Verbindung würde einen Kreis erzeugen — Verbindung nicht gespeichert."));
    visited.insert(current);
    auto next = query_first(
        conn,
        "SELECT canonical_norm FROM case_aliases WHERE case_id = ?1 AND sensitivity_type = ?2 AND alias_norm = ?3",
        kCaseStore, [](const db::Statement& st) -> db::DbResult<std::string> { return st.column_text(0); }, case_id,
        type, current);
    if (!next) return reply_error(next.error());
    if (!*next) break;
    current = std::move(**next);
  }

  return reply_done(in_transaction(conn, db::Transaction::Kind::Deferred, kCaseStore, [&]() -> Step<void> {
    if (auto r = execute(conn,
                         "INSERT OR REPLACE INTO case_aliases (case_id, sensitivity_type, alias_norm, canonical_norm, "
                         "confirmed_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                         kCaseStore, case_id, type, alias, canonical, now_ms());
        !r)
      return r;
    return execute(conn,
                   "UPDATE case_aliases SET canonical_norm = ?4 WHERE case_id = ?1 AND sensitivity_type = ?2 AND "
                   "canonical_norm = ?3",
                   kCaseStore, case_id, type, alias, canonical);
  }));
}

CommandReply case_alias_remove(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto type = call.arg<std::string>("sensitivityType");
  auto alias = text::normalize_value(call.arg<std::string>("alias"));
  auto store = open_command_case_store(case_id);
  if (!store) return reply_error(store.error());
  return reply_done(execute(store->conn,
                            "DELETE FROM case_aliases WHERE case_id = ?1 AND sensitivity_type = ?2 AND alias_norm = ?3",
                            kCaseStore, case_id, type, alias));
}

CommandReply set_case_label(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto type = call.arg<std::string>("sensitivityType");
  auto norm = text::normalize_value(call.arg<std::string>("value"));
  auto label = call.arg<std::optional<std::string>>("label");
  auto role = call.arg<std::optional<std::string>>("role");
  auto store = open_command_case_store(case_id);
  if (!store) return reply_error(store.error());
  auto& conn = store->conn;
  return reply_done(in_transaction(conn, db::Transaction::Kind::Deferred, kCaseStore, [&]() -> Step<void> {
    if (auto r = execute(conn,
                         "UPDATE case_pseudonyms SET custom_label = ?4, role = ?5 WHERE case_id = ?1 AND "
                         "sensitivity_type = ?2 AND norm_value = ?3",
                         kCaseStore, case_id, type, norm, label, role);
        !r)
      return r;
    if (conn.changes() == 0)
      return std::unexpected(
          CommandError::msg("Dieser Wert ist im Fall noch nicht zugeordnet — bitte zuerst exportieren oder erkennen."));
    return {};
  }));
}

// ---------------------------------------------------------------------------
// Re-identification

CommandReply restore_text(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto input = call.arg<std::string>("text");
  auto store = open_command_case_store(case_id);
  if (!store) return reply_error(store.error());
  auto rows = pseudonym::load_case_pseudonyms(*store);
  if (!rows) return reply_error(rows.error());
  if (rows->empty())
    return reply_error(
        CommandError::msg("Für diesen Fall gibt es noch keine Zuordnungen — bitte zuerst anonymisiert exportieren."));
  auto result = pseudonym::restore_with_entries(*rows, input);
  json::Value out = json::Value::object();
  out["text"] = result.text;
  out["restored"] = result.restored;
  out["unrestored"] = result.unrestored;
  out["ambiguous"] = result.ambiguous;
  return reply_value(out);
}

// ---------------------------------------------------------------------------
// Pseudonymised text export

std::string join_page_texts(const ParseResult& result) {
  std::string out;
  for (size_t i = 0; i < result.pages.size(); ++i) {
    if (i) out += "\n\n";
    out += result.pages[i].text;
  }
  return out;
}

bool only_white_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size())
    if (!text::is_white_space(text::next_code_point(s, i))) return false;
  return true;
}

std::string first_scalars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) text::next_code_point(s, i);
  return std::string(s.substr(0, i));
}

std::expected<json::Value, CommandError> ki_export_body(const std::optional<std::string>& user,
                                                        const std::string& db_path, const std::string& document_id) {
  using U = std::unexpected<CommandError>;
  if (!user) return U(CommandError::msg(kNoSessionMessage));
  auto conn = db::Connection::open(db_path);
  if (!conn) return U(CommandError::msg(format("Datenbank öffnen: {}", conn.error().message)));
  if (auto r = conn->busy_timeout(10000); !r)
    return U(CommandError::msg(format("Datenbank gesperrt: {}", r.error().message)));

  // A document that cannot be read counts as missing.
  const CommandError not_found = CommandError::msg("Dokument nicht gefunden.");
  auto doc = query_first(
      *conn, "SELECT folder_id, name FROM documents WHERE id = ?1 AND user_id = ?2",
      [&](const db::DbError&) { return not_found; },
      [](const db::Statement& st) -> db::DbResult<std::pair<std::optional<std::string>, std::string>> {
        return std::pair{st.column_opt_text(0), st.column_text(1)};
      },
      document_id, *user);
  if (!doc) return U(doc.error());
  if (!*doc) return U(not_found);
  const std::optional<std::string> folder_id = std::move((*doc)->first);
  const std::string doc_name = std::move((*doc)->second);
  std::string case_id;
  if (folder_id) {
    case_id = *folder_id;
  } else {
    case_id = format("fall-{}", new_record_id());
    if (auto r = execute(
            *conn, "INSERT INTO folders (id, name, parent_id, user_id, created_at) VALUES (?1, ?2, NULL, ?3, ?4)",
            worded("Fall anlegen"), case_id, format("Fall {}", first_scalars(doc_name, 40)), *user, now_ms());
        !r)
      return U(r.error());
    if (auto r = execute(*conn, "UPDATE documents SET folder_id = ?1 WHERE id = ?2 AND user_id = ?3",
                         worded("Fall zuordnen"), case_id, document_id, *user);
        !r)
      return U(r.error());
  }

  std::vector<std::pair<std::string, std::string>> confirmed;  // (type, detected text)
  {
    const DbErrorMap map = worded("Vorschläge lesen");
    auto st = prepared(
        *conn,
        "SELECT s.sensitivity_type, s.detected_text FROM suggestions s JOIN documents d ON d.id = s.document_id WHERE "
        "s.document_id = ?1 AND d.user_id = ?2 AND s.status IN ('accepted', 'manual') ORDER BY s.page, s.bbox_y",
        map, document_id, *user);
    if (!st) return U(st.error());
    auto done = for_each_row(*st, map, [&](const db::Statement& row) -> Step<void> {
      if (row.column_type(0) == SQLITE_TEXT && row.column_type(1) == SQLITE_TEXT)
        confirmed.emplace_back(row.column_text(0), row.column_text(1));
      return {};
    });
    if (!done) return U(done.error());
  }
  if (confirmed.empty())
    return U(
        CommandError::msg("Noch keine bestätigten Vorschläge — bitte zuerst in der Prüfung entscheiden "
                          "(unentschiedene Stellen sind sichtbare Daten)."));

  std::string page_text;
  if (auto st = conn->prepare(
          "SELECT c.parse_json FROM parse_cache c JOIN documents d ON d.id = c.document_id WHERE c.document_id = ? AND "
          "d.user_id = ?")) {
    st->bind(1, document_id).bind(2, *user);
    if (auto row = st->step(); row && *row) {
      if (auto parsed = read_parse_result_json(st->column_text(0))) page_text = join_page_texts(*parsed);
    }
  }
  if (only_white_space(page_text))
    return U(
        CommandError::msg("Kein Text vorhanden (Parsing-Cache fehlt oder das Dokument hat keine Textebene) — "
                          "bitte zuerst verarbeiten."));

  auto store = db::open_case_store(db_path, case_id);
  if (!store) return U(store.error());
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& [type, detected] : confirmed) {
    if (!seen.emplace(type, text::normalize_value(detected)).second) continue;
    auto r = pseudonym::case_pseudonym_lookup(*store, type, detected, pseudonym::pseudonym_label(type), doc_name);
    if (!r) return U(r.error());
  }
  auto rows = pseudonym::load_case_pseudonyms(*store);
  if (!rows) return U(rows.error());
  std::map<std::pair<std::string, std::string>, std::string> labels;
  for (const auto& row : *rows)
    labels[{row.sensitivity_type, text::normalize_value(row.original)}] = row.custom_label.value_or(row.token);

  std::vector<pseudonym::ReplacementPair> values, aliases;
  for (const auto& [type, detected] : confirmed)
    if (auto it = labels.find({type, text::normalize_value(detected)}); it != labels.end())
      values.emplace_back(detected, it->second);
  {
    const DbErrorMap map = worded("Aliase lesen");
    auto st = prepared(store->conn,
                       "SELECT sensitivity_type, alias_norm, canonical_norm FROM case_aliases WHERE case_id = ?1", map,
                       case_id);
    if (!st) return U(st.error());
    auto done = for_each_row(*st, map, [&](const db::Statement& row) -> Step<void> {
      auto alias = row.column_text(1);
      if (auto it = labels.find({row.column_text(0), row.column_text(2)}); it != labels.end() && !alias.empty())
        aliases.emplace_back(alias, it->second);
      return {};
    });
    if (!done) return U(done.error());
  }
  auto [out_text, replaced] = pseudonym::replace_confirmed_values(std::move(page_text), values, aliases);
  json::Value out = json::Value::object();
  out["caseId"] = case_id;
  out["text"] = out_text;
  out["replacedValues"] = replaced;
  out["mappingCount"] = rows->size();
  return out;
}

CommandReply ki_export_text(Call& call) {
  auto document_id = call.arg<std::string>("documentId");
  auto user = db::current_user_id(call.ctx().scope);
  auto dir = db::data_dir();
  if (!dir) return reply_error(db::data_dir_not_found());
  auto out = ki_export_body(user, (*dir / "tarnwerk.db").string(), document_id);
  if (!out) return reply_error(out.error());
  return reply_value(*out);
}

}  // namespace

void register_restore_commands(CommandRegistry& r) {
  r.set("case_pseudonym_entries", case_pseudonym_entries);
  r.set("case_alias_list", case_alias_list);
  r.set("list_case_mapping", list_case_mapping);
  r.set("case_alias_confirm", case_alias_confirm);
  r.set("case_alias_remove", case_alias_remove);
  r.set("set_case_label", set_case_label);
  r.set("restore_text", restore_text);
  r.set("ki_export_text", ki_export_text);
}

}  // namespace tw
