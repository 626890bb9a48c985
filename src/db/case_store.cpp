/*
 * Stores and looks up the pseudonyms, confirmed aliases and labels of a case. open_case_store sets
 * up a connection of its own, while the other functions run bound statements on the connection
 * they are given. An alias leads through canonical_norm to the norm_value of a pseudonym of the
 * same case and type. The join in aliased_case_pseudonym follows only one such step, which is why
 * confirm_case_alias also moves the aliases that pointed at the name it turns into an alias.
 * Database errors are passed up as DbError, except in the two label lookups at the end, where they
 * count as no label.
 */
#include "db/case_store.hpp"

#include "base/format.hpp"
#include "db/data_dir.hpp"
#include "db/steps.hpp"

namespace tw::db {

// A store is handed out only after both settings below have succeeded. The case id is kept as
// given and not looked up, so an unknown case shows only as empty results later.
std::expected<CaseStore, CommandError> open_case_store(const std::string& db_path, const std::string& case_id) {
  auto conn = Connection::open(db_path);
  if (!conn) return std::unexpected(CommandError::msg(format("Fall-Zuordnungsdatei öffnen: {}", conn.error().message)));
  // A case operation may wait behind the job worker's writes longer than a command.
  if (auto r = conn->busy_timeout(10000); !r)
    return std::unexpected(CommandError::msg(format("Fall-Datenbank gesperrt: {}", r.error().message)));
  // SQLite keeps this setting per connection, so having it on elsewhere does not help here. It has
  // no effect inside a transaction and so has to come before the first one.
  if (auto r = conn->exec("PRAGMA foreign_keys = ON;"); !r)
    return std::unexpected(CommandError::msg(format("Fall-Datenbank gesperrt: {}", r.error().message)));
  return CaseStore{case_id, std::move(*conn)};
}

// Uses the application's own database file; the overload above takes any path.
std::expected<CaseStore, CommandError> open_case_store(const std::string& case_id) {
  auto path = database_path();
  if (!path) return std::unexpected(path.error());
  return open_case_store(path->string(), case_id);
}

CommandError case_store_error(const DbError& e) { return CommandError::msg(format("Fall-Pseudonyme: {}", e.message)); }

namespace {

// Every row of `st` made into a record by `make`.
template <class T, class F>
DbResult<std::vector<T>> all_rows(Statement& st, F&& make) {
  // A failing step discards the records made so far, so the caller gets the complete list or an
  // error, and an empty list when nothing matched.
  std::vector<T> out;
  while (true) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back(make(st));
  }
}

// The first column of the first row as text, none without a row.
DbResult<std::optional<std::string>> first_text(Statement& st) {
  auto row = st.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>{st.column_text(0)};
}

}  // namespace

// Sorting by label and then by the number in seq puts 2 before 10, which sorting the tokens as
// text would not.
DbResult<std::vector<CasePseudonym>> case_pseudonyms(Connection& conn, std::string_view case_id) {
  auto st =
      prepare_bound(conn,
                    "SELECT token, sensitivity_type, display_value, case_id, custom_label, role FROM case_pseudonyms "
                    "WHERE case_id = ?1 ORDER BY label, seq",
                    case_id);
  if (!st) return std::unexpected(st.error());
  return all_rows<CasePseudonym>(*st, [](const Statement& row) {
    // Columns are read by position, so the select list, these indexes and the order of the
    // CasePseudonym fields must change together.
    return CasePseudonym{row.column_text(0), row.column_text(1),     row.column_text(2),
                         row.column_text(3), row.column_opt_text(4), row.column_opt_text(5)};
  });
}

// A column name cannot be bound as a parameter, so the sort order is put into the text, chosen
// from two fixed strings; the case id is still bound.
DbResult<std::vector<CaseAlias>> case_aliases(Connection& conn, std::string_view case_id, AliasOrder order) {
  auto st = prepare_bound(
      conn,
      format("SELECT case_id, sensitivity_type, alias_norm, canonical_norm, confirmed_at FROM case_aliases "
             "WHERE case_id = ?1 ORDER BY {}",
             order == AliasOrder::Confirmed ? "confirmed_at" : "sensitivity_type, alias_norm"),
      case_id);
  if (!st) return std::unexpected(st.error());
  return all_rows<CaseAlias>(*st, [](const Statement& row) {
    return CaseAlias{row.column_text(0), row.column_text(1), row.column_text(2), row.column_text(3), row.column_int(4)};
  });
}

// Answers the stored target as it is, without checking that a pseudonym exists for it. None means
// the name is not an alias.
DbResult<std::optional<std::string>> case_alias_target(Connection& conn, std::string_view case_id,
                                                       std::string_view sensitivity_type, std::string_view alias_norm) {
  auto st = prepare_bound(
      conn, "SELECT canonical_norm FROM case_aliases WHERE case_id = ?1 AND sensitivity_type = ?2 AND alias_norm = ?3",
      case_id, sensitivity_type, alias_norm);
  if (!st) return std::unexpected(st.error());
  return first_text(*st);
}

// Say A already points to B, and B is now confirmed as an alias of C. The insert stores B to C,
// then the update turns A to B into A to C, so both names reach C in one step. Without the update,
// A would lead to B, which is itself only an alias.
DbResult<void> confirm_case_alias(Connection& conn, std::string_view case_id, std::string_view sensitivity_type,
                                  std::string_view alias_norm, std::string_view canonical_norm, int64_t confirmed_at) {
  // Both statements belong together: the early returns below leave without a commit, so an alias
  // is not kept with its followers still pointing at the old name.
  auto tx = Transaction::begin(conn, Transaction::Kind::Deferred);
  if (!tx) return std::unexpected(tx.error());
  // On a key conflict the new row replaces the old one, so confirming an alias again changes its
  // target and its time.
  auto insert =
      prepare_bound(conn,
                    "INSERT OR REPLACE INTO case_aliases (case_id, sensitivity_type, alias_norm, canonical_norm, "
                    "confirmed_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                    case_id, sensitivity_type, alias_norm, canonical_norm, confirmed_at);
  if (!insert) return std::unexpected(insert.error());
  if (auto r = insert->run(); !r) return r;
  // Here ?3 is the alias, compared with canonical_norm: the rows hit are those that pointed at the
  // name just made an alias. Their confirmed_at stays as it was.
  auto repoint =
      prepare_bound(conn,
                    "UPDATE case_aliases SET canonical_norm = ?4 WHERE case_id = ?1 AND sensitivity_type = ?2 AND "
                    "canonical_norm = ?3",
                    case_id, sensitivity_type, alias_norm, canonical_norm);
  if (!repoint) return std::unexpected(repoint.error());
  if (auto r = repoint->run(); !r) return r;
  return tx->commit();
}

// Aliases moved by an earlier confirmation are not moved back: with A and B both pointing to C,
// removing B leaves A at C. Removing an unknown alias succeeds and changes nothing.
DbResult<void> remove_case_alias(Connection& conn, std::string_view case_id, std::string_view sensitivity_type,
                                 std::string_view alias_norm) {
  auto st =
      prepare_bound(conn, "DELETE FROM case_aliases WHERE case_id = ?1 AND sensitivity_type = ?2 AND alias_norm = ?3",
                    case_id, sensitivity_type, alias_norm);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

// Label and role are written together, and none is stored as NULL. A caller that wants to change
// just one must pass the current value of the other, or it is cleared.
DbResult<bool> set_case_label(Connection& conn, std::string_view case_id, std::string_view sensitivity_type,
                              std::string_view norm_value, const std::optional<std::string>& label,
                              const std::optional<std::string>& role) {
  auto tx = Transaction::begin(conn, Transaction::Kind::Deferred);
  if (!tx) return std::unexpected(tx.error());
  auto st = prepare_bound(conn,
                          "UPDATE case_pseudonyms SET custom_label = ?4, role = ?5 WHERE case_id = ?1 AND "
                          "sensitivity_type = ?2 AND norm_value = ?3",
                          case_id, sensitivity_type, norm_value, label, role);
  if (!st) return std::unexpected(st.error());
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  // Must follow the update directly, as another write would replace the count. SQLite counts
  // matched rows even if their values stay the same, so saving the same label twice answers true;
  // false means no such pseudonym.
  if (conn.changes() == 0) return false;
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return true;
}

// One above the highest number of this label within the case: 1, 2 and 5 give 6, so gaps are not
// filled, and a new label starts at 1. Nothing is reserved: until the pseudonym is inserted, a
// second call gives the same number.
DbResult<int64_t> next_case_pseudonym_number(Connection& conn, std::string_view case_id, std::string_view label) {
  auto st = prepare_bound(conn, "SELECT COALESCE(MAX(seq), 0) FROM case_pseudonyms WHERE case_id = ?1 AND label = ?2",
                          case_id, label);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return (*row ? st->column_int(0) : 0) + 1;
}

// A plain INSERT: a clash with a unique key comes back as an error instead of overwriting a token
// that may already stand in documents.
DbResult<void> insert_case_pseudonym(Connection& conn, const NewCasePseudonym& r) {
  auto st =
      prepare_bound(conn,
                    "INSERT INTO case_pseudonyms (case_id, sensitivity_type, norm_value, display_value, token, label, "
                    "seq, first_seen_document, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                    r.case_id, r.sensitivity_type, r.norm_value, r.display_value, r.token, r.label, r.seq,
                    r.first_seen_document, r.created_at);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

// Matches the normalised value itself and does not follow aliases; aliased_case_pseudonym does
// that.
DbResult<std::optional<std::string>> case_pseudonym_token(Connection& conn, std::string_view case_id,
                                                          std::string_view sensitivity_type,
                                                          std::string_view norm_value) {
  auto st = prepare_bound(
      conn, "SELECT token FROM case_pseudonyms WHERE case_id = ?1 AND sensitivity_type = ?2 AND norm_value = ?3",
      case_id, sensitivity_type, norm_value);
  if (!st) return std::unexpected(st.error());
  return first_text(*st);
}

// Takes effect only while the display value is still the normalised one. With "main street" stored
// as both, "Main Street" replaces the display value; a later "MAIN STREET" changes nothing, so the
// first differing form stays. Success does not tell whether a row changed.
DbResult<void> show_written_form(Connection& conn, std::string_view case_id, std::string_view sensitivity_type,
                                 std::string_view norm_value, std::string_view display_value) {
  auto st =
      prepare_bound(conn,
                    "UPDATE case_pseudonyms SET display_value = ?4 WHERE case_id = ?1 AND sensitivity_type = ?2 AND "
                    "norm_value = ?3 AND display_value = norm_value",
                    case_id, sensitivity_type, norm_value, display_value);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

// The join needs both rows, so none means either that the name is no alias or that its target has
// no pseudonym yet. The custom label is optional inside a found result.
DbResult<std::optional<AliasedPseudonym>> aliased_case_pseudonym(Connection& conn, std::string_view case_id,
                                                                 std::string_view sensitivity_type,
                                                                 std::string_view alias_norm) {
  auto st = prepare_bound(
      conn,
      "SELECT p.token, p.custom_label FROM case_aliases a JOIN case_pseudonyms p ON p.case_id = a.case_id "
      "AND p.sensitivity_type = a.sensitivity_type AND p.norm_value = a.canonical_norm WHERE a.case_id = "
      "?1 AND a.sensitivity_type = ?2 AND a.alias_norm = ?3",
      case_id, sensitivity_type, alias_norm);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<AliasedPseudonym>{};
  return std::optional<AliasedPseudonym>{AliasedPseudonym{st->column_text(0), st->column_opt_text(1)}};
}

// Of several active entries the one updated last decides. The sensitivity type plays no part, so
// one entry serves the value under every type.
std::optional<std::string> case_dictionary_label(Connection& conn, std::string_view case_id,
                                                 std::string_view norm_value) {
  auto st =
      prepare_bound(conn,
                    "SELECT label FROM woerterbuch_entries WHERE scope = 'fall' AND ref_id = ?1 AND action = "
                    "'pseudonym' AND norm_value = ?2 AND active = 1 AND label IS NOT NULL ORDER BY updated_at DESC "
                    "LIMIT 1",
                    case_id, norm_value);
  if (!st) return std::nullopt;
  auto label = first_text(*st);
  // A failed read is treated like a missing label, so the caller goes on without one.
  return label ? *label : std::nullopt;
}

// None covers three cases the caller cannot tell apart: a database error, no such pseudonym, and a
// pseudonym without a custom label.
std::optional<std::string> case_custom_label(Connection& conn, std::string_view case_id,
                                             std::string_view sensitivity_type, std::string_view norm_value) {
  auto st = prepare_bound(conn,
                          "SELECT custom_label FROM case_pseudonyms WHERE case_id = ?1 AND sensitivity_type = ?2 AND "
                          "norm_value = ?3",
                          case_id, sensitivity_type, norm_value);
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  // Read as optional, because the row can exist with a NULL label; that is why first_text is not
  // used here.
  return st->column_opt_text(0);
}

}  // namespace tw::db
