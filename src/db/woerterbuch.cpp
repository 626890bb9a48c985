/*
 * Stores an account's dictionary rules in woerterbuch_entries and derives word-list rows in
 * custom_regex from them. Creating, editing, switching and deleting a rule share one path: open a
 * transaction, change the rule row, rebuild the derived rows of its scope, commit. The rebuild
 * reads the rule table back, so it has to follow the change and precede the commit. Every access
 * to a rule on behalf of a caller is tied to the account id, and a rule of another account is
 * answered as not found. Database errors come back as German messages carrying the database's own
 * text.
 */
#include "db/woerterbuch.hpp"

#include <map>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "db/row_reader.hpp"
#include "db/sha256.hpp"
#include "db/shared.hpp"

namespace tw::db {

namespace {

// Shared head of the single-row and list queries, each of which appends its own WHERE. It names
// the same columns in the same order as entry_from_row reads them, so change the two together.
constexpr const char* kEntryColumns =
    "SELECT id, scope, ref_id, action, begriff, norm_value, sensitivity_type, label, role, active, origin, note, hits, "
    "created_at, updated_at FROM woerterbuch_entries";

// The pattern needs one {} placeholder, which takes the database's message.
CommandError wb_error(const char* pattern, const DbError& e) { return CommandError::msg(format(pattern, e.message)); }

// The reader holds on to a failed column read, so a single check after the last column covers them
// all and no half-filled entry is returned.
DbResult<WoerterbuchEntry> entry_from_row(const Statement& row) {
  RowReader r(row);
  WoerterbuchEntry e;
  e.id = r.text("id");
  e.scope = r.text("scope");
  e.ref_id = r.opt_text("ref_id");
  e.action = r.text("action");
  e.begriff = r.text("begriff");
  e.norm_value = r.text("norm_value");
  e.sensitivity_type = r.text("sensitivity_type");
  e.label = r.opt_text("label");
  e.role = r.opt_text("role");
  e.active = r.integer("active") != 0;
  e.origin = r.text("origin");
  e.note = r.opt_text("note");
  e.hits = r.integer("hits");
  e.created_at = r.integer("created_at");
  e.updated_at = r.integer("updated_at");
  if (r.error()) return std::unexpected(*r.error());
  return e;
}

// Looks up by id alone, without the account. That is enough for its one caller,
// upsert_woerterbuch_entry, which has just written this row under the caller's account.
std::expected<WoerterbuchEntry, CommandError> read_woerterbuch_entry(Connection& conn, const std::string& id) {
  auto st = conn.prepare(std::string(kEntryColumns) + " WHERE id = ?1");
  if (!st) return std::unexpected(wb_error("Wörterbuch lesen: {}", st.error()));
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(wb_error("Wörterbuch lesen: {}", row.error()));
  if (!*row) return std::unexpected(CommandError::msg("Wörterbuch lesen: Query returned no rows"));
  auto e = entry_from_row(*st);
  if (!e) return std::unexpected(wb_error("Wörterbuch lesen: {}", e.error()));
  return std::move(*e);
}

// Where a stored rule applies, in the form sync_woerterbuch_regex takes; case_id is empty when the
// row has no ref_id.
struct RuleScope {
  std::string scope;
  std::optional<std::string> case_id;
};

// Takes the scope from the stored row, so callers that only know an id rebuild the right word
// lists. The account is part of the lookup, which makes this the ownership check for switching and
// deleting as well.
std::expected<RuleScope, CommandError> woerterbuch_entry_scope(Connection& conn, const std::string& id,
                                                               const std::string& user_id) {
  auto st = conn.prepare("SELECT scope, ref_id FROM woerterbuch_entries WHERE id = ?1 AND user_id = ?2");
  if (!st) return std::unexpected(wb_error("Wörterbuch: {}", st.error()));
  st->bind(1, id).bind(2, user_id);
  auto row = st->step();
  if (!row) return std::unexpected(wb_error("Wörterbuch: {}", row.error()));
  if (!*row) return std::unexpected(CommandError::msg("Wörterbuch: Eintrag nicht gefunden."));
  RowReader r(*st);
  RuleScope s{r.text("scope"), r.opt_text("ref_id")};
  if (r.error()) return std::unexpected(wb_error("Wörterbuch: {}", *r.error()));
  return s;
}

// Covers U+0000 to U+001F and U+007F to U+009F, so tab and line break count as control characters
// too.
bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Control characters are looked for in the untrimmed input, so a trailing line break is refused
// rather than trimmed away. Length is counted in code points after trimming: " ab " has 2 and
// passes, "a " has 1 and fails, and an umlaut counts once although UTF-8 stores it in two bytes.
bool valid_begriff(const std::string& begriff) {
  for (char32_t cp : text::to_u32(begriff)) {
    if (is_control(cp)) return false;
  }
  size_t n = text::scalar_count(text::trim_white_space(begriff));
  return n >= 2 && n <= 160;
}

}  // namespace

// Optional fields that are not set leave their key out instead of writing null.
void write_woerterbuch_entry(json::Writer& w, const WoerterbuchEntry& e) {
  w.begin_object();
  w.key("id").string(e.id);
  w.key("scope").string(e.scope);
  if (e.ref_id) w.key("refId").string(*e.ref_id);
  w.key("action").string(e.action);
  w.key("begriff").string(e.begriff);
  w.key("normValue").string(e.norm_value);
  w.key("sensitivityType").string(e.sensitivity_type);
  if (e.label) w.key("label").string(*e.label);
  if (e.role) w.key("role").string(*e.role);
  w.key("active").boolean(e.active);
  w.key("origin").string(e.origin);
  if (e.note) w.key("note").string(*e.note);
  w.key("hits").i64(e.hits);
  w.key("createdAt").i64(e.created_at);
  w.key("updatedAt").i64(e.updated_at);
  w.end_object();
}

std::string woerterbuch_rule_id(const std::string& user_id, const std::string& scope,
                                const std::optional<std::string>& case_id, const std::string& norm_value,
                                int64_t created_at) {
  std::string input = user_id + scope + case_id.value_or("") + norm_value;
  auto t = static_cast<uint64_t>(created_at);
  // Appends the lowest byte first, whatever the machine's byte order, so the same inputs give the
  // same id everywhere. A time of 0x0102 adds the bytes 02 01 and then six zero bytes.
  for (int i = 0; i < 8; ++i) input.push_back(static_cast<char>((t >> (8 * i)) & 0xFF));
  return "wb-" + sha256_hex(input);
}

// The closing colon ends the account id, so the prefix for account "u1", "wb-kanzlei:u1:", does
// not match rows of "u12". An unknown scope, or "fall" without a case, gives an empty prefix,
// which sync_woerterbuch_regex turns into an error.
std::string woerterbuch_regex_prefix(const std::string& user_id, const std::string& scope,
                                     const std::optional<std::string>& case_id) {
  if (scope == "kanzlei") return format("wb-kanzlei:{}:", user_id);
  if (scope == "fall" && case_id) return format("wb-fall-{}:{}:", *case_id, user_id);
  return {};
}

std::expected<std::vector<WoerterbuchEntry>, CommandError> list_woerterbuch(Connection& conn,
                                                                            const std::string& user_id,
                                                                            const WoerterbuchFilter& filter) {
  // Placeholders are numbered only for filters that are set, and the binding below walks the
  // filters in the same order. With only ref_id set, it becomes ?2 in both places. A new filter
  // has to be added at the same position in both.
  std::string sql = std::string(kEntryColumns) + " WHERE user_id = ?1";
  int next = 2;
  if (filter.scope) sql += format(" AND scope = ?{}", next++);
  if (filter.ref_id) sql += format(" AND ref_id = ?{}", next++);
  if (filter.active_only) sql += " AND active = 1";
  sql += " ORDER BY scope, begriff COLLATE NOCASE";
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(wb_error("Wörterbuch lesen: {}", st.error()));
  st->bind(1, user_id);
  int idx = 2;
  if (filter.scope) st->bind(idx++, *filter.scope);
  if (filter.ref_id) st->bind(idx++, *filter.ref_id);
  std::vector<WoerterbuchEntry> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(wb_error("Wörterbuch lesen: {}", row.error()));
    if (!*row) break;
    auto e = entry_from_row(*st);
    if (!e) return std::unexpected(wb_error("Wörterbuch lesen: {}", e.error()));
    out.push_back(std::move(*e));
  }
  return out;
}

// Drops all derived rows of the scope and writes them anew, so a renamed, retyped or switched-off
// term leaves nothing behind. It opens no transaction itself; the writers in this file call it
// inside theirs, so the delete and the inserts take effect together.
std::expected<void, CommandError> sync_woerterbuch_regex(Connection& conn, const std::string& user_id,
                                                         const std::string& scope,
                                                         const std::optional<std::string>& case_id) {
  std::string prefix = woerterbuch_regex_prefix(user_id, scope, case_id);
  // Must stay ahead of the DELETE: with an empty prefix, substr would yield an empty string for
  // each id and the comparison would match the whole table.
  if (prefix.empty()) return std::unexpected(CommandError::msg("Wörterbuch: ungültiger Bereich."));
  // An exact prefix comparison: LIKE would read "_" and "%" in account and case ids as
  // wildcards and could remove another account's rows.
  {
    auto st = conn.prepare("DELETE FROM custom_regex WHERE substr(id, 1, length(?1)) = ?1");
    if (!st) return std::unexpected(wb_error("Wörterbuch sync: {}", st.error()));
    st->bind(1, prefix);
    if (auto r = st->run(); !r) return std::unexpected(wb_error("Wörterbuch sync: {}", r.error()));
  }
  // Groups the terms by sensitivity type, because each type becomes one custom_regex row. Within a
  // type the terms keep the order of the query.
  std::map<std::string, std::vector<std::string>> by_type;
  {
    // COALESCE lets a missing case match a null ref_id; in SQL, NULL = NULL is not true, so a
    // plain comparison would find no office-wide rule.
    auto st = conn.prepare(
        "SELECT sensitivity_type, begriff FROM woerterbuch_entries WHERE user_id = ?1 AND scope = ?2 AND "
        "COALESCE(ref_id,'') = COALESCE(?3,'') AND action = 'immer' AND active = 1 ORDER BY begriff COLLATE NOCASE");
    if (!st) return std::unexpected(wb_error("Wörterbuch sync: {}", st.error()));
    st->bind(1, user_id).bind(2, scope).bind(3, case_id);
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(wb_error("Wörterbuch sync: {}", row.error()));
      if (!*row) break;
      by_type[st->column_text(0)].push_back(st->column_text(1));
    }
  }
  int64_t t = now_ms();
  // Anything other than "kanzlei" is "fall" at this point, since the prefix check has refused
  // other scopes.
  const char* name_pattern = scope == "kanzlei" ? "Wörterbuch (Kanzlei) — {}" : "Wörterbuch (Fall) — {}";
  // Prepared once and run once per type. If the scope has no active "immer" rule, the loop does
  // not run and the scope ends up without derived rows.
  auto st = conn.prepare(
      "INSERT INTO custom_regex (id, user_id, name, pattern, sensitivity_type, confidence, enabled, created_at, kind, "
      "entries_json) VALUES (?1, ?6, ?2, '', ?3, 0.95, 1, ?4, 'dictionary', ?5)");
  if (!st) return std::unexpected(wb_error("Wörterbuch sync: {}", st.error()));
  for (const auto& [type, terms] : by_type) {
    json::Writer w;
    w.begin_array();
    for (const auto& term : terms) w.string(term);
    w.end_array();
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    st->reset();
    // Prefix plus type is unique within the scope, and it lets the next sync find the row by its
    // prefix.
    st->bind(1, prefix + type).bind(2, format(name_pattern, type)).bind(3, type).bind(4, t).bind(5, w.str());
    st->bind(6, user_id);
    if (auto r = st->run(); !r) return std::unexpected(wb_error("Wörterbuch sync: {}", r.error()));
  }
  return {};
}

// Creates a rule, or edits one when an id is given. Input checks and the two lookups for existing
// rules run before the transaction opens, so a refusal has written nothing.
std::expected<WoerterbuchEntry, CommandError> upsert_woerterbuch_entry(Connection& conn, const std::string& user_id,
                                                                       const WoerterbuchInput& in) {
  if (in.scope != "kanzlei" && in.scope != "fall")
    return std::unexpected(CommandError::msg("Wörterbuch: unbekannter Bereich."));
  if (in.action != "immer" && in.action != "nie" && in.action != "pseudonym")
    return std::unexpected(CommandError::msg("Wörterbuch: unbekannte Aktion."));
  if (!valid_begriff(in.begriff))
    return std::unexpected(CommandError::msg("Wörterbuch: Begriff muss 2–160 Zeichen ohne Steuerzeichen sein."));
  // Stays empty for "kanzlei", so a ref_id sent along with an office-wide rule is ignored.
  std::optional<std::string> case_id;
  if (in.scope == "fall") {
    if (!in.ref_id || text::trim_white_space(*in.ref_id).empty())
      return std::unexpected(CommandError::msg("Wörterbuch: Einträge für einen Fall brauchen den Fall."));
    case_id = in.ref_id;
  }
  // The trimmed term is what gets stored for display and for the word lists, while the normalised
  // value decides whether two rules mean the same term.
  std::string begriff = text::trim_white_space(in.begriff);
  std::string norm = text::normalize_value(in.begriff);

  // Only "immer" and "nie" contradict each other, and this lookup exists to name the conflicting
  // rule in the message. The rule being edited is excluded by its id. Switched-off rules count as
  // well, since the query does not look at active. A clash involving "pseudonym" is left to the
  // next lookup, which ignores the action.
  if (in.action != "pseudonym") {
    const char* opposite = in.action == "immer" ? "nie" : "immer";
    auto st = conn.prepare(
        "SELECT id, begriff FROM woerterbuch_entries WHERE user_id = ?1 AND scope = ?2 AND COALESCE(ref_id,'') = "
        "COALESCE(?3,'') AND norm_value = ?4 AND action = ?5 AND id != COALESCE(?6,'')");
    if (!st) return std::unexpected(wb_error("Wörterbuch: {}", st.error()));
    st->bind(1, user_id).bind(2, in.scope).bind(3, case_id).bind(4, norm).bind(5, opposite).bind(6, in.id);
    auto row = st->step();
    if (!row) return std::unexpected(wb_error("Wörterbuch: {}", row.error()));
    if (*row) {
      return std::unexpected(CommandError::msg(
          format("Wörterbuch-Konflikt: „{}“ ist hier schon als „{}“ gespeichert („{}“, {}). Bitte eine der beiden "
                 "Regeln ändern.",
                 in.begriff, opposite, st->column_text(1), st->column_text(0))));
    }
  }
  {
    // The unique index would refuse a second rule for the same term with SQLite's own text.
    auto st = conn.prepare(
        "SELECT begriff FROM woerterbuch_entries WHERE user_id = ?1 AND scope = ?2 AND COALESCE(ref_id,'') = "
        "COALESCE(?3,'') AND norm_value = ?4 AND id != COALESCE(?5,'')");
    if (!st) return std::unexpected(wb_error("Wörterbuch: {}", st.error()));
    st->bind(1, user_id).bind(2, in.scope).bind(3, case_id).bind(4, norm).bind(5, in.id);
    auto row = st->step();
    if (!row) return std::unexpected(wb_error("Wörterbuch: {}", row.error()));
    if (*row)
      return std::unexpected(CommandError::msg(format(
          "Wörterbuch: Für „{}“ gibt es hier schon eine Regel („{}“).", in.begriff, st->column_text(0))));
  }
  // Read once, so a new rule's id, created_at and updated_at all rest on the same instant.
  int64_t now = now_ms();
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(wb_error("Wörterbuch speichern: {}", tx.error()));
  std::string id;
  // An empty id is treated like a missing one and creates a new rule.
  if (in.id && !in.id->empty()) {
    id = *in.id;
    // Leaves active, origin, hits and created_at alone, so editing a switched-off rule does not
    // switch it on. The id also stays, even though the values it was hashed from may change.
    auto st = conn.prepare(
        "UPDATE woerterbuch_entries SET scope=?2, ref_id=?3, action=?4, begriff=?5, norm_value=?6, "
        "sensitivity_type=?7, label=?8, role=?9, note=?10, updated_at=?11 WHERE id=?1 AND user_id=?12");
    if (!st) return std::unexpected(wb_error("Wörterbuch speichern: {}", st.error()));
    st->bind(1, id).bind(2, in.scope).bind(3, case_id).bind(4, in.action).bind(5, begriff).bind(6, norm);
    st->bind(7, in.sensitivity_type).bind(8, in.label).bind(9, in.role).bind(10, in.note).bind(11, now);
    st->bind(12, user_id);
    if (auto r = st->run(); !r) return std::unexpected(wb_error("Wörterbuch speichern: {}", r.error()));
    // Zero means that the id is unknown or belongs to another account. The count refers to the
    // latest write on the connection, so it has to be read before the sync runs its own
    // statements.
    if (conn.changes() == 0) return std::unexpected(CommandError::msg("Wörterbuch: Eintrag nicht gefunden."));
  } else {
    id = woerterbuch_rule_id(user_id, in.scope, case_id, norm, now);
    auto st = conn.prepare(
        "INSERT INTO woerterbuch_entries (id, user_id, scope, ref_id, action, begriff, norm_value, sensitivity_type, "
        "label, role, active, origin, note, hits, created_at, updated_at) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,1,'manuell',?11,0,?12,?12)");
    if (!st) return std::unexpected(wb_error("Wörterbuch speichern: {}", st.error()));
    st->bind(1, id).bind(2, user_id).bind(3, in.scope).bind(4, case_id).bind(5, in.action).bind(6, begriff);
    st->bind(7, norm).bind(8, in.sensitivity_type).bind(9, in.label).bind(10, in.role).bind(11, in.note);
    st->bind(12, now);
    if (auto r = st->run(); !r) return std::unexpected(wb_error("Wörterbuch speichern: {}", r.error()));
  }
  // Runs for each action, not just "immer": an edit that turns an "immer" rule into "nie" has to
  // take the term out of the word list.
  if (auto r = sync_woerterbuch_regex(conn, user_id, in.scope, case_id); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(wb_error("Wörterbuch speichern: {}", r.error()));
  // Reads the row back so the caller also gets the columns that were not part of the input, such
  // as hits and created_at.
  return read_woerterbuch_entry(conn, id);
}

std::expected<void, CommandError> set_woerterbuch_active(Connection& conn, const std::string& user_id,
                                                         const std::string& id, bool active) {
  int64_t now = now_ms();
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(wb_error("Wörterbuch: {}", tx.error()));
  {
    auto st =
        conn.prepare("UPDATE woerterbuch_entries SET active = ?3, updated_at = ?4 WHERE id = ?1 AND user_id = ?2");
    if (!st) return std::unexpected(wb_error("Wörterbuch: {}", st.error()));
    st->bind(1, id).bind(2, user_id).bind(3, int64_t{active ? 1 : 0}).bind(4, now);
    if (auto r = st->run(); !r) return std::unexpected(wb_error("Wörterbuch: {}", r.error()));
  }
  // An unknown or foreign id makes the UPDATE above touch no row without failing; this lookup is
  // what reports it as not found.
  auto scope = woerterbuch_entry_scope(conn, id, user_id);
  if (!scope) return std::unexpected(scope.error());
  if (auto r = sync_woerterbuch_regex(conn, user_id, scope->scope, scope->case_id); !r)
    return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(wb_error("Wörterbuch: {}", r.error()));
  return {};
}

std::expected<void, CommandError> delete_woerterbuch_entry(Connection& conn, const std::string& user_id,
                                                           const std::string& id) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(wb_error("Wörterbuch löschen: {}", tx.error()));
  // Has to come before the DELETE, because afterwards no row is left to tell which scope needs its
  // word lists rebuilt.
  auto scope = woerterbuch_entry_scope(conn, id, user_id);
  if (!scope) return std::unexpected(scope.error());
  {
    auto st = conn.prepare("DELETE FROM woerterbuch_entries WHERE id = ?1 AND user_id = ?2");
    if (!st) return std::unexpected(wb_error("Wörterbuch löschen: {}", st.error()));
    st->bind(1, id).bind(2, user_id);
    if (auto r = st->run(); !r) return std::unexpected(wb_error("Wörterbuch löschen: {}", r.error()));
  }
  if (auto r = sync_woerterbuch_regex(conn, user_id, scope->scope, scope->case_id); !r)
    return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(wb_error("Wörterbuch löschen: {}", r.error()));
  return {};
}

}  // namespace tw::db
