/*
 * Reads and writes the documents table, and moves jobs between stages. Whole records are decoded
 * by document_from_row, so a column it cannot take fails single lookups and listings alike. Edits
 * from the front end take two steps: document_field_update turns the field object into checked SQL
 * assignments with matching values, and apply_document_field_update binds and runs them. The
 * operations on an account's documents carry the user id in their SQL, while the job update goes
 * by job id and the two path lookups span all accounts.
 */
#include "db/documents.hpp"

#include <limits>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "db/row_reader.hpp"
#include "db/shared.hpp"
#include "db/steps.hpp"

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
  // The reader's error is looked at once, after the last column, so a newly added column has to be
  // read above this check. On an error the partly filled record is dropped.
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
  // The key is already written, so both branches must write a value. A document that was never
  // opened gets null, since 0 would read as a real time.
  if (d.last_opened_at)
    w.i64(*d.last_opened_at);
  else
    w.null();
  w.end_object();
}

std::expected<DocumentRecord, CommandError> create_document(Connection& conn, const std::string& user_id,
                                                            const NewDocument& doc) {
  // One clock reading serves all three time columns, so a new document starts with equal created,
  // updated and opened times.
  int64_t t = now_ms();
  std::string status = doc.status.value_or("review");
  auto inserted =
      execute(conn,
              "INSERT INTO documents (id, original_path, original_hash, name, page_count, status, folder_id, "
              "user_id, created_at, updated_at, last_opened_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
              db_error, doc.id, doc.original_path, doc.original_hash, doc.name, doc.page_count, status, doc.folder_id,
              user_id, t, t, t);
  if (!inserted) return std::unexpected(inserted.error());
  // The answer comes from the stored row, not from the input, so it has passed the same decoding
  // as later reads. An error from here on does not mean that nothing was written: the insert has
  // already run.
  auto stored = find_document(conn, user_id, doc.id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(CommandError::msg("insert vanished"));
  return std::move(**stored);
}

// An empty optional means the account has no such row; an error means the read or the decoding
// failed. Callers have to test both levels, as create_document does.
std::expected<std::optional<DocumentRecord>, CommandError> find_document(Connection& conn, const std::string& user_id,
                                                                         const std::string& id) {
  return query_first(conn, "SELECT * FROM documents WHERE id = ? AND user_id = ?", db_error, document_from_row, id,
                     user_id);
}

std::expected<std::vector<DocumentRecord>, CommandError> list_documents(Connection& conn, const std::string& user_id,
                                                                        const std::optional<std::string>& folder_id) {
  // A document never opened is ranked by its creation time: created at 500, it stands between
  // documents opened at 600 and at 400. The leading blank separates the clause from the query text
  // it is appended to.
  constexpr std::string_view kOrder = " ORDER BY COALESCE(last_opened_at, created_at) DESC";
  if (folder_id)
    return query_records(conn, format("SELECT * FROM documents WHERE user_id = ? AND folder_id = ?{}", kOrder),
                         db_error, document_from_row, user_id, *folder_id);
  return query_records(conn, format("SELECT * FROM documents WHERE user_id = ?{}", kOrder), db_error,
                       document_from_row, user_id);
}

// Succeeds even when no row matches, so success does not prove that the document exists. The two
// times come from separate clock readings and can differ slightly.
std::expected<void, CommandError> touch_document(Connection& conn, const std::string& user_id, const std::string& id) {
  int64_t opened = now_ms();
  int64_t updated = now_ms();
  return execute(conn, "UPDATE documents SET last_opened_at = ?, updated_at = ? WHERE id = ? AND user_id = ?",
                 db_error, opened, updated, id, user_id);
}

// Deleting an unknown id, or the same id twice, succeeds; the number of removed rows is not
// reported.
std::expected<void, CommandError> delete_document(Connection& conn, const std::string& user_id,
                                                  const std::string& id) {
  return execute(conn, "DELETE FROM documents WHERE id = ? AND user_id = ?", db_error, id, user_id);
}

DbResult<std::optional<DocumentPlace>> document_place(Connection& conn, const std::string& user_id,
                                                      const std::string& id) {
  auto st = prepare_bound(conn, "SELECT folder_id, name FROM documents WHERE id = ?1 AND user_id = ?2", id, user_id);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<DocumentPlace>{};
  // Columns are taken by position here, so these indexes must follow the order of the SELECT list.
  return std::optional<DocumentPlace>{DocumentPlace{st->column_opt_text(0), st->column_text(1)}};
}

// Leaves updated_at as it is, unlike the field update, and does not report whether a row matched.
// The folder id is written without checking here that the folder belongs to the account.
DbResult<void> assign_document_folder(Connection& conn, const std::string& user_id, const std::string& id,
                                      const std::string& folder_id) {
  auto st = prepare_bound(conn, "UPDATE documents SET folder_id = ?1 WHERE id = ?2 AND user_id = ?3", folder_id, id,
                          user_id);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

namespace {

struct FieldColumn {
  std::string_view key;
  std::string_view column;
  bool integer;
};

// This table decides what the front end may assign. Column names are pasted into the SQL text and
// cannot be bound as parameters, so they are taken from here and never from the incoming key. The
// id, the owner and the time columns are not listed, so an attempt to set "createdAt" is refused
// as an unknown field.
constexpr FieldColumn kDocumentFieldColumns[] = {
    {"status", "status", false},
    {"verificationStatus", "verification_status", false},
    {"acceptedCount", "accepted_count", true},
    {"rejectedCount", "rejected_count", true},
    {"manualCount", "manual_count", true},
    {"folderId", "folder_id", false},
    {"errorMessage", "error_message", false},
    {"pageCount", "page_count", true},
    {"originalPath", "original_path", false},
    {"originalHash", "original_hash", false},
    {"name", "name", false},
};

// JSON values into the SQL storage classes the document columns take, bound from ?1;
// answers the next free parameter index.
int bind_field_values(Statement& st, const json::Value& values) {
  // Parameter indexes start at 1 and follow the order of the values. Arrays and objects, which
  // have no storage class of their own, are bound as their JSON text.
  int idx = 1;
  for (const json::Value& v : values) {
    if (v.is_null())
      st.bind(idx, nullptr);
    else if (v.is_boolean())
      st.bind(idx, int64_t{v.get<bool>() ? 1 : 0});
    else if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      // A value above the int64 maximum would turn negative in the cast, so 9223372036854775808 is
      // bound as a double instead. The unsigned test has to come before the general integer test,
      // which is true for unsigned values too.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        st.bind(idx, static_cast<double>(u));
      else
        st.bind(idx, static_cast<int64_t>(u));
    } else if (v.is_number_integer())
      st.bind(idx, v.get<int64_t>());
    else if (v.is_number_float())
      st.bind(idx, v.get<double>());
    else if (v.is_string())
      st.bind(idx, v.get_ref<const std::string&>());
    else
      st.bind(idx, json::dump(v));
    ++idx;
  }
  // After two values this is 3, so the caller binds updated_at at 3, the id at 4 and the user id
  // at 5.
  return idx;
}

}  // namespace

std::expected<std::optional<DocumentFieldUpdate>, CommandError> document_field_update(const json::Value& fields) {
  // Without this return the assignments would consist only of ", updated_at = ?", which is not
  // valid SQL. JSON null counts as empty as well.
  if (fields.empty()) return std::nullopt;
  DocumentFieldUpdate update;
  update.values = json::Value::array();
  for (const auto& [key, value] : fields.items()) {
    const FieldColumn* column = nullptr;
    for (const auto& c : kDocumentFieldColumns) {
      if (c.key == key) column = &c;
    }
    if (!column) return std::unexpected(CommandError::msg(format("unbekanntes Feld: {}", key)));
    // A fraction or a text in a count column would make every later read of the
    // document (and the whole library listing) fail, so it is refused before writing.
    bool whole = value.is_number_integer() &&
                 !(value.is_number_unsigned() &&
                   value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    // For a count column 3 passes, while 2.5, 3.0 and "3" are refused. A boolean passes because
    // bind_field_values stores it as 1 or 0.
    if (column->integer && !(whole || value.is_boolean() || value.is_null()))
      return std::unexpected(CommandError::msg(format("ungültiger Wert für Feld: {}", key)));
    // Text and values grow together: the n-th "?" belongs to the n-th value. Visiting status and
    // then name gives "status = ?, name = ?" with two values; the "?" for updated_at added after
    // the loop has no entry in the array and is bound separately.
    if (!update.assignments.empty()) update.assignments += ", ";
    update.assignments += column->column;
    update.assignments += " = ?";
    update.values.push_back(value);
  }
  update.assignments += ", updated_at = ?";
  return update;
}

std::expected<bool, CommandError> apply_document_field_update(Connection& conn, const std::string& user_id,
                                                              const std::string& id,
                                                              const DocumentFieldUpdate& update) {
  int64_t t = now_ms();
  auto st = prepared(conn, format("UPDATE documents SET {} WHERE id = ? AND user_id = ?", update.assignments), db_error);
  if (!st) return std::unexpected(st.error());
  int idx = bind_field_values(*st, update.values);
  // The order matches the statement: the "?" of updated_at closes the assignments, then come the
  // two of the WHERE clause.
  st->bind(idx, t).bind(idx + 1, id).bind(idx + 2, user_id);
  if (auto r = step_of(st->run(), db_error); !r) return std::unexpected(r.error());
  // The count belongs to the last statement run on the connection, so nothing may run between the
  // update and this line. A matched row counts even if it already held the same values; false
  // means that the account has no such document.
  return conn.changes() > 0;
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
  // COALESCE keeps the stored column when its parameter is NULL. A job that stored the error "x"
  // therefore still carries it after moving on without an error, and an absent value cannot clear
  // it. An unknown job id changes nothing and still succeeds.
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
  // The first test is for a failed read, the second for a found row. Since false covers both
  // failure and absence, a caller that must tell them apart needs count_documents_at_path, which
  // returns the error.
  return row && *row;
}

std::expected<int64_t, CommandError> count_documents_at_path(Connection& conn, std::string_view path) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM documents WHERE original_path = ?1");
  if (!stmt) return std::unexpected(db_error(stmt.error()));
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::unexpected(db_error(row.error()));
  // COUNT(*) yields a row even when nothing matches, so the 0 normally comes from the column and
  // not from the fallback.
  return *row ? stmt->column_int(0) : 0;
}

void emit_document_changed(EventSink& events, std::string_view document_id) {
  events.emit("document-changed", json::quote(document_id));
}

}  // namespace tw::db
