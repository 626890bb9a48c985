/*
 * Edits the alias links and labels of a case and reads them back. The editing functions share one
 * pattern: the value is normalised first, because the rows are addressed by the normalised form,
 * then one database call does the work and its failure is turned into a CommandError. Confirming a
 * link does more, as it follows the stored links before it writes.
 */
#include "pseudonym/case_mapping.hpp"

#include <set>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "db/shared.hpp"

namespace tw::pseudonym {

namespace {
using Unexpected = std::unexpected<CommandError>;
}  // namespace

// Reads both lists or answers an error: when the second read fails, the entries already fetched
// are dropped, so a caller never gets half a mapping.
std::expected<CaseMapping, CommandError> case_mapping(db::Connection& conn, const std::string& case_id) {
  auto entries = db::case_pseudonyms(conn, case_id);
  if (!entries) return Unexpected(db::db_error(entries.error()));
  auto aliases = db::case_aliases(conn, case_id, db::AliasOrder::Confirmed);
  if (!aliases) return Unexpected(db::db_error(aliases.error()));
  return CaseMapping{std::move(*entries), std::move(*aliases)};
}

std::expected<void, CommandError> confirm_case_alias(db::CaseStore& store, std::string_view sensitivity_type,
                                                     std::string_view alias_text, std::string_view canonical_text) {
  auto alias = text::normalize_value(alias_text);
  auto canonical = text::normalize_value(canonical_text);
  // Compared after normalising, so two spellings that differ only in what normalising removes
  // count as identical and are refused.
  if (alias == canonical)
    return Unexpected(CommandError::msg("Alias und kanonischer Wert sind identisch — keine Verbindung nötig."));

  // The walk starts with the alias already visited and follows the stored links from the canonical
  // value. With A -> B stored, confirming B as an alias of A visits B, then A, whose target is B
  // again, so the link is refused. A circle already in the store ends the walk the same way
  // instead of looping forever.
  std::set<std::string> visited{alias};
  std::string current = canonical;
  while (true) {
    if (visited.count(current))
      return Unexpected(
          CommandError::msg("Diese Verbindung würde einen Kreis erzeugen — Verbindung nicht gespeichert."));
    visited.insert(current);
    auto next = db::case_alias_target(store.conn, store.case_id, sensitivity_type, current);
    if (!next) return Unexpected(db::case_store_error(next.error()));
    // No further target means the end of the chain was reached without meeting the alias.
    if (!*next) break;
    current = std::move(**next);
  }
  if (auto r = db::confirm_case_alias(store.conn, store.case_id, sensitivity_type, alias, canonical, now_ms()); !r)
    return Unexpected(db::case_store_error(r.error()));
  return {};
}

std::expected<void, CommandError> remove_case_alias(db::CaseStore& store, std::string_view sensitivity_type,
                                                    std::string_view alias) {
  if (auto r = db::remove_case_alias(store.conn, store.case_id, sensitivity_type, text::normalize_value(alias)); !r)
    return Unexpected(db::case_store_error(r.error()));
  return {};
}

std::expected<void, CommandError> set_case_label(db::CaseStore& store, std::string_view sensitivity_type,
                                                 std::string_view value, const std::optional<std::string>& label,
                                                 const std::optional<std::string>& role) {
  auto found =
      db::set_case_label(store.conn, store.case_id, sensitivity_type, text::normalize_value(value), label, role);
  if (!found) return Unexpected(db::case_store_error(found.error()));
  // The call has two negative outcomes: an error when the store fails, and false when the case has
  // no row for this value.
  if (!*found)
    return Unexpected(
        CommandError::msg("Dieser Wert ist im Fall noch nicht zugeordnet — bitte zuerst exportieren oder erkennen."));
  return {};
}

}  // namespace tw::pseudonym
