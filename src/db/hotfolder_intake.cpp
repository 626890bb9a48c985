/*
 * Takes one file from a hot folder into the store as a document row, a processed-file row and a
 * queued job, all under a single immediate transaction. The duplicate check comes first, then the
 * folder lookup, then the writes. The commit stands last, so an early return before it leaves the
 * transaction uncommitted. The stored path can be changed later by a separate update that isn't
 * part of that transaction.
 */
#include "db/hotfolder_intake.hpp"

#include "base/clock.hpp"
#include "base/format.hpp"
#include "db/documents.hpp"
#include "db/jobs.hpp"
#include "db/steps.hpp"

namespace tw::db {

namespace {

CommandError intake_error(const DbError& e) { return CommandError::msg(format("Datenbankfehler: {}", e.message)); }

// Gives an empty optional when no case was asked for, the folder id when the name matches, and an
// error when a named case doesn't exist, so a misspelt case stops the intake instead of leaving
// the document unfiled. If several folders share the name, the one with the lowest rowid wins.
Step<std::optional<std::string>> case_folder(Connection& conn, const HotfolderIntake& in) {
  if (!in.case_name) return std::optional<std::string>{};
  auto found = query_first(
      conn, "SELECT id FROM folders WHERE user_id = ? AND name = ? ORDER BY rowid LIMIT 1", intake_error,
      [](const Statement& st) -> DbResult<std::string> { return st.column_text(0); }, in.user_id, *in.case_name);
  if (!found) return std::unexpected(found.error());
  if (!*found)
    return std::unexpected(CommandError::msg(
        format("Fall '{}' nicht gefunden — Dokument nicht importiert. Ordner '{}' in der Bibliothek anlegen oder "
               "'case' aus der Hotfolder-Konfiguration entfernen.",
               *in.case_name, *in.case_name)));
  return std::optional<std::string>(std::move(**found));
}

}  // namespace

std::expected<IntakeOutcome, CommandError> record_hotfolder_intake(Connection& conn, const HotfolderIntake& in) {
  // Immediate takes the write lock before the duplicate check reads, so a second connection can't
  // add the same hash between that read and the inserts below.
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(intake_error(tx.error()));

  auto seen = query_first(
      conn, "SELECT COUNT(*) FROM processed_files WHERE hash = ? AND user_id = ?", intake_error,
      [](const Statement& st) -> DbResult<int64_t> { return st.column_int(0); }, in.hash, in.user_id);
  if (!seen) return std::unexpected(seen.error());
  if (*seen && **seen > 0) return IntakeOutcome::Duplicate;

  auto folder = case_folder(conn, in);
  if (!folder) return std::unexpected(folder.error());

  const int64_t t = now_ms();
  if (auto r = execute(conn,
                       "INSERT INTO documents (id, original_path, original_hash, name, page_count, status, folder_id, "
                       "user_id, created_at, updated_at, last_opened_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                       intake_error, in.document_id, in.original_path, in.hash, in.name, int64_t{0},
                       std::string("uploaded"), *folder, in.user_id, t, t, t);
      !r)
    return std::unexpected(r.error());
  // The row is read back only as a check: an error from document_from_row ends the intake here,
  // before the commit.
  auto stored = query_first(conn, "SELECT * FROM documents WHERE id = ? AND user_id = ?", intake_error,
                            document_from_row, in.document_id, in.user_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(CommandError::msg("insert vanished"));

  if (auto r = execute(conn,
                       "INSERT OR REPLACE INTO processed_files (hash, document_id, hotfolder_id, original_name, "
                       "user_id, processed_at) VALUES (?,?,?,?,?,?)",
                       intake_error, in.hash, in.document_id, in.hotfolder_id, in.name, in.user_id, now_ms());
      !r)
    return std::unexpected(r.error());

  JobInput job{in.job_id, in.document_id, "hotfolder", in.hotfolder_id, in.modus};
  // insert_job runs on the same connection and so joins this transaction; another connection can't
  // see the job before its document is there too.
  if (auto r = insert_job(conn, job, in.user_id); !r) return std::unexpected(r.error());
  if (auto c = tx->commit(); !c) return std::unexpected(intake_error(c.error()));
  return IntakeOutcome::Created;
}

std::expected<void, CommandError> move_document_path(Connection& conn, const std::string& user_id,
                                                     const std::string& document_id, const std::string& new_path) {
  return execute(conn, "UPDATE documents SET original_path = ?, updated_at = ? WHERE id = ? AND user_id = ?",
                 db_error, new_path, now_ms(), document_id, user_id);
}

}  // namespace tw::db
