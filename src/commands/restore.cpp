// Commands of the restore family: the case mapping (pseudonyms and aliases of a case),
// re-identification of returned text and the pseudonymised text export.
//
// Reading commands use the shared connection; writing commands open a case connection
// of their own with its longer busy timeout, as the anonymising export does.
#include "pseudonym/restore.hpp"

#include <map>
#include <set>

#include "app/dispatcher.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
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

using db::lock_for_command;

json::Value read_entries(db::Connection& conn, const std::string& case_id, std::optional<CommandError>& err) {
  json::Value out = json::Value::array();
  auto st = conn.prepare(
      "SELECT token, sensitivity_type, display_value, custom_label, role, case_id FROM case_pseudonyms WHERE case_id = "
      "?1 ORDER BY label, seq");
  if (!st) {
    err = db::db_error(st.error());
    return out;
  }
  st->bind(1, case_id);
  while (true) {
    auto row = st->step();
    if (!row) {
      err = db::db_error(row.error());
      return out;
    }
    if (!*row) break;
    json::Value e = json::Value::object();
    e["token"] = st->column_text(0);
    e["sensitivityType"] = st->column_text(1);
    e["original"] = st->column_text(2);
    e["caseId"] = st->column_text(5);
    auto custom = st->column_opt_text(3);
    auto role = st->column_opt_text(4);
    e["customLabel"] = custom ? json::Value(*custom) : json::Value(nullptr);
    e["role"] = role ? json::Value(*role) : json::Value(nullptr);
    out.push_back(std::move(e));
  }
  return out;
}

json::Value read_aliases(db::Connection& conn, const std::string& case_id, std::optional<CommandError>& err) {
  json::Value out = json::Value::array();
  auto st = conn.prepare(
      "SELECT case_id, sensitivity_type, alias_norm, canonical_norm, confirmed_at FROM case_aliases WHERE case_id = ?1 "
      "ORDER BY confirmed_at");
  if (!st) {
    err = db::db_error(st.error());
    return out;
  }
  st->bind(1, case_id);
  while (true) {
    auto row = st->step();
    if (!row) {
      err = db::db_error(row.error());
      return out;
    }
    if (!*row) break;
    json::Value a = json::Value::object();
    a["caseId"] = st->column_text(0);
    a["sensitivityType"] = st->column_text(1);
    a["aliasNorm"] = st->column_text(2);
    a["canonicalNorm"] = st->column_text(3);
    a["confirmedAt"] = st->column_int(4);
    out.push_back(std::move(a));
  }
  return out;
}

CommandReply case_pseudonym_entries(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  if (!db::current_user_id(call.ctx().scope)) return reply_json("[]");
  auto lock = lock_for_command(call.db());
  if (!lock) return reply_error(lock.error());
  std::optional<CommandError> err;
  auto entries = read_entries(**lock, case_id, err);
  if (err) return reply_error(*err);
  return reply_value(entries);
}

CommandReply case_alias_list(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto lock = lock_for_command(call.db());
  if (!lock) return reply_error(lock.error());
  std::optional<CommandError> err;
  auto aliases = read_aliases(**lock, case_id, err);
  if (err) return reply_error(*err);
  return reply_value(aliases);
}

CommandReply list_case_mapping(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto lock = lock_for_command(call.db());
  if (!lock) return reply_error(lock.error());
  std::optional<CommandError> err;
  json::Value mapping = json::Value::object();
  mapping["entries"] = read_entries(**lock, case_id, err);
  if (err) return reply_error(*err);
  mapping["aliases"] = read_aliases(**lock, case_id, err);
  if (err) return reply_error(*err);
  return reply_value(mapping);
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
    auto st = conn.prepare(
        "SELECT canonical_norm FROM case_aliases WHERE case_id = ?1 AND sensitivity_type = ?2 AND alias_norm = ?3");
    if (!st) return reply_error(pseudonym::case_store_error(st.error()));
    st->bind(1, case_id).bind(2, type).bind(3, current);
    auto row = st->step();
    if (!row) return reply_error(pseudonym::case_store_error(row.error()));
    if (!*row) break;
    current = st->column_text(0);
  }

  auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Deferred);
  if (!tx) return reply_error(pseudonym::case_store_error(tx.error()));
  auto ins = conn.prepare(
      "INSERT OR REPLACE INTO case_aliases (case_id, sensitivity_type, alias_norm, canonical_norm, confirmed_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!ins) return reply_error(pseudonym::case_store_error(ins.error()));
  ins->bind(1, case_id).bind(2, type).bind(3, alias).bind(4, canonical).bind(5, now_ms());
  if (auto r = ins->run(); !r) return reply_error(pseudonym::case_store_error(r.error()));
  auto up = conn.prepare(
      "UPDATE case_aliases SET canonical_norm = ?4 WHERE case_id = ?1 AND sensitivity_type = ?2 AND canonical_norm = "
      "?3");
  if (!up) return reply_error(pseudonym::case_store_error(up.error()));
  up->bind(1, case_id).bind(2, type).bind(3, alias).bind(4, canonical);
  if (auto r = up->run(); !r) return reply_error(pseudonym::case_store_error(r.error()));
  if (auto r = tx->commit(); !r) return reply_error(pseudonym::case_store_error(r.error()));
  return reply_null();
}

CommandReply case_alias_remove(Call& call) {
  auto case_id = call.arg<std::string>("caseId");
  auto type = call.arg<std::string>("sensitivityType");
  auto alias = text::normalize_value(call.arg<std::string>("alias"));
  auto store = open_command_case_store(case_id);
  if (!store) return reply_error(store.error());
  auto st =
      store->conn.prepare("DELETE FROM case_aliases WHERE case_id = ?1 AND sensitivity_type = ?2 AND alias_norm = ?3");
  if (!st) return reply_error(pseudonym::case_store_error(st.error()));
  st->bind(1, case_id).bind(2, type).bind(3, alias);
  if (auto r = st->run(); !r) return reply_error(pseudonym::case_store_error(r.error()));
  return reply_null();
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
  auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Deferred);
  if (!tx) return reply_error(pseudonym::case_store_error(tx.error()));
  auto st = conn.prepare(
      "UPDATE case_pseudonyms SET custom_label = ?4, role = ?5 WHERE case_id = ?1 AND sensitivity_type = ?2 AND "
      "norm_value = ?3");
  if (!st) return reply_error(pseudonym::case_store_error(st.error()));
  st->bind(1, case_id).bind(2, type).bind(3, norm).bind(4, label).bind(5, role);
  if (auto r = st->run(); !r) return reply_error(pseudonym::case_store_error(r.error()));
  if (conn.changes() == 0)
    return reply_error(
        CommandError::msg("Dieser Wert ist im Fall noch nicht zugeordnet — bitte zuerst exportieren oder erkennen."));
  if (auto r = tx->commit(); !r) return reply_error(pseudonym::case_store_error(r.error()));
  return reply_null();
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

  std::optional<std::string> folder_id;
  std::string doc_name;
  {
    auto st = conn->prepare("SELECT folder_id, name FROM documents WHERE id = ?1 AND user_id = ?2");
    if (!st) return U(CommandError::msg("Dokument nicht gefunden."));
    st->bind(1, document_id).bind(2, *user);
    auto row = st->step();
    if (!row || !*row) return U(CommandError::msg("Dokument nicht gefunden."));
    folder_id = st->column_opt_text(0);
    doc_name = st->column_text(1);
  }
  std::string case_id;
  if (folder_id) {
    case_id = *folder_id;
  } else {
    case_id = format("fall-{}", new_record_id());
    auto ins =
        conn->prepare("INSERT INTO folders (id, name, parent_id, user_id, created_at) VALUES (?1, ?2, NULL, ?3, ?4)");
    if (!ins) return U(CommandError::msg(format("Fall anlegen: {}", ins.error().message)));
    ins->bind(1, case_id).bind(2, format("Fall {}", first_scalars(doc_name, 40))).bind(3, *user).bind(4, now_ms());
    if (auto r = ins->run(); !r) return U(CommandError::msg(format("Fall anlegen: {}", r.error().message)));
    auto up = conn->prepare("UPDATE documents SET folder_id = ?1 WHERE id = ?2 AND user_id = ?3");
    if (!up) return U(CommandError::msg(format("Fall zuordnen: {}", up.error().message)));
    up->bind(1, case_id).bind(2, document_id).bind(3, *user);
    if (auto r = up->run(); !r) return U(CommandError::msg(format("Fall zuordnen: {}", r.error().message)));
  }

  std::vector<std::pair<std::string, std::string>> confirmed;  // (type, detected text)
  {
    auto st = conn->prepare(
        "SELECT s.sensitivity_type, s.detected_text FROM suggestions s JOIN documents d ON d.id = s.document_id WHERE "
        "s.document_id = ?1 AND d.user_id = ?2 AND s.status IN ('accepted', 'manual') ORDER BY s.page, s.bbox_y");
    if (!st) return U(CommandError::msg(format("Vorschläge lesen: {}", st.error().message)));
    st->bind(1, document_id).bind(2, *user);
    while (true) {
      auto row = st->step();
      if (!row) return U(CommandError::msg(format("Vorschläge lesen: {}", row.error().message)));
      if (!*row) break;
      if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT) continue;
      confirmed.emplace_back(st->column_text(0), st->column_text(1));
    }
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
    auto st =
        store->conn.prepare("SELECT sensitivity_type, alias_norm, canonical_norm FROM case_aliases WHERE case_id = ?1");
    if (!st) return U(CommandError::msg(format("Aliase lesen: {}", st.error().message)));
    st->bind(1, case_id);
    while (true) {
      auto row = st->step();
      if (!row) return U(CommandError::msg(format("Aliase lesen: {}", row.error().message)));
      if (!*row) break;
      auto alias = st->column_text(1);
      if (auto it = labels.find({st->column_text(0), st->column_text(2)}); it != labels.end() && !alias.empty())
        aliases.emplace_back(alias, it->second);
    }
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
