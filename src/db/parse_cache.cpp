/*
 * Stores a document's parse result as JSON text, one row per document, and reads it back. Both
 * directions check the account through the documents table. The functions that take a
 * SharedConnection lock it themselves; the one that takes a Connection doesn't, so its caller must
 * already hold the lock.
 */
#include "db/parse_cache.hpp"

#include "base/clock.hpp"

namespace tw {

std::expected<void, CommandError> store_parse_result(db::SharedConnection& db, std::string_view document_id,
                                                     std::string_view user_id, const ParseResult& result) {
  // Written before the lock: long documents give long texts.
  return store_parse_json(db, document_id, user_id, parse_result_json(result));
}

std::expected<void, CommandError> store_parse_json(db::SharedConnection& db, std::string_view document_id,
                                                   std::string_view user_id, std::string_view text) {
  auto lock = db::lock_for_command(db);
  if (!lock) return std::unexpected(lock.error());
  db::Connection& conn = **lock;

  auto owner = conn.prepare("SELECT 1 FROM documents WHERE id = ? AND user_id = ?");
  if (!owner) return {};
  owner->bind(1, document_id).bind(2, user_id);
  auto owned = owner->step();
  if (!owned || !*owned) return {};

  // A second parse replaces the text and renews created_at, which moves the document to the newest
  // end for the trim below.
  auto upsert = conn.prepare(
      "INSERT INTO parse_cache (document_id, parse_json, created_at) VALUES (?,?,?) "
      "ON CONFLICT(document_id) DO UPDATE SET parse_json = excluded.parse_json, created_at = excluded.created_at");
  if (!upsert) return std::unexpected(db::db_error(upsert.error()));
  upsert->bind(1, document_id).bind(2, text).bind(3, now_ms());
  if (auto ok = upsert->run(); !ok) return std::unexpected(db::db_error(ok.error()));

  // Runs after the upsert so that the new row counts towards the limit.
  auto trim = conn.prepare(
      "DELETE FROM parse_cache WHERE document_id NOT IN "
      "(SELECT document_id FROM parse_cache ORDER BY created_at DESC LIMIT ?1)");
  if (!trim) return std::unexpected(db::db_error(trim.error()));
  trim->bind(1, kParseCacheLimit);
  if (auto ok = trim->run(); !ok) return std::unexpected(db::db_error(ok.error()));
  return {};
}

std::expected<std::optional<std::string>, CommandError> cached_parse_json(db::SharedConnection& db,
                                                                          std::string_view document_id,
                                                                          std::string_view user_id) {
  auto lock = db::lock_for_command(db);
  if (!lock) return std::unexpected(lock.error());
  // The lock is a local and stays held until the inner call has returned. Only a failed lock is an
  // error here; a failed query looks like nothing cached.
  return cached_parse_json(**lock, document_id, user_id);
}

std::optional<std::string> cached_parse_json(db::Connection& conn, std::string_view document_id,
                                             std::string_view user_id) {
  // The inner join also hides a text whose document row no longer exists.
  auto st = conn.prepare(
      "SELECT c.parse_json FROM parse_cache c JOIN documents d ON d.id = c.document_id "
      "WHERE c.document_id = ? AND d.user_id = ?");
  if (!st) return std::nullopt;
  st->bind(1, document_id).bind(2, user_id);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->column_opt_text(0);
}

}  // namespace tw
