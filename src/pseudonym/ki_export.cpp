/*
 * Produces the pseudonymised text of one document. The steps build on each other: find or make the
 * case, read the confirmed findings and the cached page text, give each finding a row in the case,
 * then read the rows back and build the replacement pairs from them. Early failures return before
 * any number is taken, so a document without findings or text uses up none.
 */
#include "pseudonym/ki_export.hpp"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "db/case_store.hpp"
#include "db/documents.hpp"
#include "db/folders.hpp"
#include "db/parse_cache.hpp"
#include "db/steps.hpp"
#include "db/suggestions.hpp"
#include "parse/parse_result.hpp"
#include "pseudonym/case_pseudonyms.hpp"
#include "pseudonym/restore.hpp"
#include "pseudonym/tokens.hpp"

namespace tw::pseudonym {

namespace {

using U = std::unexpected<CommandError>;

// Pages are separated by an empty line, with none before the first or after the last. Pages
// without text therefore yield only line breaks, which is why the caller tests for white space and
// not for an empty string.
std::string join_page_texts(const ParseResult& result) {
  std::string out;
  for (size_t i = 0; i < result.pages.size(); ++i) {
    if (i) out += "\n\n";
    out += result.pages[i].text;
  }
  return out;
}

// True for an empty string as well, so a missing cache entry, an unreadable one and a document of
// blank pages all lead to the same refusal.
bool only_white_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size())
    if (!text::is_white_space(text::next_code_point(s, i))) return false;
  return true;
}

// Counts code points, not bytes, so a name is never cut inside a UTF-8 sequence: the first 2 of
// "Müller" are the 3 bytes of "Mü". A shorter string comes back whole.
std::string first_scalars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) text::next_code_point(s, i);
  return std::string(s.substr(0, i));
}

// The document's case: its folder, or a new case named after the document.
std::expected<std::string, CommandError> case_of_document(db::Connection& conn, const std::string& user_id,
                                                          const std::string& document_id,
                                                          const db::DocumentPlace& doc) {
  // An existing folder is the case. A document that got its own case in an earlier export is found
  // here on the next one, so its numbering carries on instead of starting over.
  if (doc.folder_id) return *doc.folder_id;
  std::string case_id = format("fall-{}", new_record_id());
  db::Folder folder{case_id, format("Fall {}", first_scalars(doc.name, 40)), std::nullopt, now_ms()};
  if (auto r = db::insert_folder(conn, user_id, folder); !r) return U(db::worded("Fall anlegen")(r.error()));
  if (auto r = db::assign_document_folder(conn, user_id, document_id, case_id); !r)
    return U(db::worded("Fall zuordnen")(r.error()));
  return case_id;
}

}  // namespace

std::expected<KiExport, CommandError> ki_export_text(const std::optional<std::string>& user, const std::string& db_path,
                                                     const std::string& document_id) {
  if (!user) return U(CommandError::msg(kNoSessionMessage));
  auto conn = db::Connection::open(db_path);
  if (!conn) return U(CommandError::msg(format("Datenbank öffnen: {}", conn.error().message)));
  // Another connection may hold the write lock; waiting up to 10 seconds (10000 ms) lets this one
  // queue behind it instead of failing at once.
  if (auto r = conn->busy_timeout(10000); !r)
    return U(CommandError::msg(format("Datenbank gesperrt: {}", r.error().message)));

  // A document that cannot be read counts as missing.
  const CommandError not_found = CommandError::msg("Dokument nicht gefunden.");
  auto doc = db::document_place(*conn, *user, document_id);
  if (!doc || !*doc) return U(not_found);
  auto case_id = case_of_document(*conn, *user, document_id, **doc);
  if (!case_id) return U(case_id.error());

  auto confirmed = db::confirmed_values(*conn, *user, document_id);
  if (!confirmed) return U(db::worded("Vorschläge lesen")(confirmed.error()));
  if (confirmed->empty())
    return U(
        CommandError::msg("Noch keine bestätigten Vorschläge — bitte zuerst in der Prüfung entscheiden "
                          "(unentschiedene Stellen sind sichtbare Daten)."));

  std::string page_text;
  if (auto cached = cached_parse_json(*conn, document_id, *user)) {
    if (auto parsed = read_parse_result_json(*cached)) page_text = join_page_texts(*parsed);
  }
  if (only_white_space(page_text))
    return U(
        CommandError::msg("Kein Text vorhanden (Parsing-Cache fehlt oder das Dokument hat keine Textebene) — "
                          "bitte zuerst verarbeiten."));

  auto store = db::open_case_store(db_path, *case_id);
  if (!store) return U(store.error());
  // Findings repeat within a document, so each pair of type and normalised value goes through the
  // lookup once. The same text under two types counts as two values.
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& [type, detected] : *confirmed) {
    if (!seen.emplace(type, text::normalize_value(detected)).second) continue;
    // Only the failure matters here; the replacement text is taken from the rows read back below.
    // An error on a later finding leaves the rows of the earlier ones in place, and a new run
    // finds them again.
    auto r = case_pseudonym_lookup(*store, type, detected, pseudonym_label(type), (*doc)->name);
    if (!r) return U(r.error());
  }
  auto rows = load_case_pseudonyms(*store);
  if (!rows) return U(rows.error());
  std::map<std::pair<std::string, std::string>, std::string> labels;
  // The stored original is a display form with its letter case kept, so it is normalised to match
  // the keys used for findings and aliases.
  for (const auto& row : *rows)
    labels[{row.sensitivity_type, text::normalize_value(row.original)}] = row.custom_label.value_or(row.token);

  std::vector<ReplacementPair> values, aliases;
  // Uses every confirmed spelling, without the filter above, because the text may hold several
  // written forms of one value. A finding that is itself an alias may have no row of its own and
  // is skipped here; the alias list below covers it.
  for (const auto& [type, detected] : *confirmed)
    if (auto it = labels.find({type, text::normalize_value(detected)}); it != labels.end())
      values.emplace_back(detected, it->second);
  auto stored_aliases = db::case_aliases(store->conn, *case_id, db::AliasOrder::Key);
  if (!stored_aliases) return U(db::worded("Aliase lesen")(stored_aliases.error()));
  // Takes the aliases of the whole case, not just those found in this document, as long as their
  // canonical value has a row. An empty alias would give the replacement nothing to search for and
  // is left out.
  for (const auto& a : *stored_aliases)
    if (auto it = labels.find({a.sensitivity_type, a.canonical_norm}); it != labels.end() && !a.alias_norm.empty())
      aliases.emplace_back(a.alias_norm, it->second);

  auto [out_text, replaced] = replace_confirmed_values(std::move(page_text), values, aliases);
  // The count covers all rows of the case, including those from other documents, so it can exceed
  // the number of values replaced here.
  return KiExport{std::move(*case_id), std::move(out_text), replaced, rows->size()};
}

}  // namespace tw::pseudonym
