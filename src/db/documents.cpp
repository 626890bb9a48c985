#include "db/documents.hpp"

#include "base/clock.hpp"
#include "base/format.hpp"
#include "db/row_reader.hpp"
#include "db/shared.hpp"

namespace tw::db {

DbResult<DocumentRecord> document_from_row(const Statement& row) {
  RowReader r(row);
  DocumentRecord d;
  d.id = r.text("id");
  d.original_path = r.text("original_path");
  d.original_hash = r.opt_text("original_hash");
  d.name = r.text("name");
  d.page_count = r.integer("page_count");
  d.status = r.text("status");
  d.verification_status = r.opt_text("verification_status");
  d.accepted_count = r.integer("accepted_count");
  d.rejected_count = r.integer("rejected_count");
  d.manual_count = r.integer("manual_count");
  d.folder_id = r.opt_text("folder_id");
  d.error_message = r.opt_text("error_message");
  d.created_at = r.integer("created_at");
  d.updated_at = r.integer("updated_at");
  d.last_opened_at = r.opt_integer("last_opened_at");
  if (r.error()) return std::unexpected(*r.error());
  return d;
}

void write_document(json::Writer& w, const DocumentRecord& d) {
  w.begin_object();
  w.key("id").string(d.id);
  w.key("originalPath").string(d.original_path);
  w.key("originalHash").opt_string(d.original_hash);
  w.key("name").string(d.name);
  w.key("pageCount").i64(d.page_count);
  w.key("status").string(d.status);
  w.key("verificationStatus").opt_string(d.verification_status);
  w.key("acceptedCount").i64(d.accepted_count);
  w.key("rejectedCount").i64(d.rejected_count);
  w.key("manualCount").i64(d.manual_count);
  w.key("folderId").opt_string(d.folder_id);
  w.key("errorMessage").opt_string(d.error_message);
  w.key("createdAt").i64(d.created_at);
  w.key("updatedAt").i64(d.updated_at);
  w.key("lastOpenedAt");
  if (d.last_opened_at)
    w.i64(*d.last_opened_at);
  else
    w.null();
  w.end_object();
}

std::expected<bool, CommandError> write_document_status(Connection& conn, std::string_view user_id,
                                                        std::string_view document_id, std::string_view status,
                                                        const std::optional<std::string>& error_message) {
  int64_t t = now_ms();
  auto st =
      conn.prepare("UPDATE documents SET status = ?, error_message = ?, updated_at = ? WHERE id = ? AND user_id = ?");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, status).bind(2, error_message).bind(3, t).bind(4, document_id).bind(5, user_id);
  if (auto r = st->run(); !r) return std::unexpected(db_error(r.error()));
  return conn.changes() > 0;
}

std::expected<void, CommandError> update_job_stage(Connection& conn, std::string_view job_id, std::string_view stage,
                                                   const std::optional<std::string>& error,
                                                   const std::optional<std::string>& output_path) {
  int64_t t = now_ms();
  auto st = conn.prepare(
      "UPDATE jobs SET stage = ?, error = COALESCE(?, error), output_path = COALESCE(?, output_path), updated_at = ? "
      "WHERE id = ?");
  if (!st) return std::unexpected(db_error(st.error()));
  st->bind(1, stage).bind(2, error).bind(3, output_path).bind(4, t).bind(5, job_id);
  if (auto r = st->run(); !r) return std::unexpected(db_error(r.error()));
  return {};
}

bool is_library_path(Connection& conn, std::string_view path) {
  auto stmt = conn.prepare("SELECT 1 FROM documents WHERE original_path = ?1 LIMIT 1");
  if (!stmt) return false;
  stmt->bind(1, path);
  auto row = stmt->step();
  return row && *row;
}

std::expected<int64_t, CommandError> count_documents_at_path(Connection& conn, std::string_view path) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM documents WHERE original_path = ?1");
  if (!stmt) return std::unexpected(db_error(stmt.error()));
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::unexpected(db_error(row.error()));
  return *row ? stmt->column_int(0) : 0;
}

void emit_document_changed(EventSink& events, std::string_view document_id) {
  events.emit("document-changed", json::quote(document_id));
}

}  // namespace tw::db
