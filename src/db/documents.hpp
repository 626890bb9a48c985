// The document record as stored and as the front end sees it, the account's document
// operations, and the small ones the document commands share with the job pipeline.
//
// Every operation is scoped to one account: another account's row behaves exactly like
// a missing one. The caller holds the connection's lock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/events.hpp"
#include "base/json.hpp"
#include "db/connection.hpp"

namespace tw::db {

struct DocumentRecord {
  std::string id;
  std::string original_path;
  std::optional<std::string> original_hash;
  std::string name;
  int64_t page_count = 0;
  std::string status;
  std::optional<std::string> verification_status;
  int64_t accepted_count = 0;
  int64_t rejected_count = 0;
  int64_t manual_count = 0;
  std::optional<std::string> folder_id;
  std::optional<std::string> error_message;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> last_opened_at;
};

// One row of "SELECT * FROM documents", columns taken by name with strict storage
// classes (a NULL in a required column or a real in an integer column is an error).
DbResult<DocumentRecord> document_from_row(const Statement& row);

// The JSON object with the keys in the record's fixed order.
void write_document(json::Writer& w, const DocumentRecord& d);

// A document as the front end adds it; status defaults to "review".
struct NewDocument {
  std::string id;
  std::string original_path;
  std::optional<std::string> original_hash;
  std::string name;
  int64_t page_count = 0;
  std::optional<std::string> status;
  std::optional<std::string> folder_id;
};

// Inserts the document, created, updated and opened now, and answers the stored row.
std::expected<DocumentRecord, CommandError> create_document(Connection& conn, const std::string& user_id,
                                                            const NewDocument& doc);

std::expected<std::optional<DocumentRecord>, CommandError> find_document(Connection& conn, const std::string& user_id,
                                                                         const std::string& id);

// The account's documents (of one folder when given), last used first.
std::expected<std::vector<DocumentRecord>, CommandError> list_documents(Connection& conn, const std::string& user_id,
                                                                        const std::optional<std::string>& folder_id);

// Marks the document as opened now.
std::expected<void, CommandError> touch_document(Connection& conn, const std::string& user_id, const std::string& id);

std::expected<void, CommandError> delete_document(Connection& conn, const std::string& user_id,
                                                  const std::string& id);

// Where a document belongs: its folder (its case) and its name.
struct DocumentPlace {
  std::optional<std::string> folder_id;
  std::string name;
};
DbResult<std::optional<DocumentPlace>> document_place(Connection& conn, const std::string& user_id,
                                                      const std::string& id);

// Puts the account's document into a folder.
DbResult<void> assign_document_folder(Connection& conn, const std::string& user_id, const std::string& id,
                                      const std::string& folder_id);

// A checked set of column assignments from the front end's field object.
struct DocumentFieldUpdate {
  std::string assignments;  // "col = ?, …, updated_at = ?"
  json::Value values;       // one value per assigned field, in order
};

// Checks the field object (keys in the front end's spelling) before anything is
// written: an unknown key or a value a count column cannot hold is refused with its
// key named. None when the object is empty.
std::expected<std::optional<DocumentFieldUpdate>, CommandError> document_field_update(const json::Value& fields);

// Applies a checked update to the account's document; answers whether a row changed.
std::expected<bool, CommandError> apply_document_field_update(Connection& conn, const std::string& user_id,
                                                              const std::string& id, const DocumentFieldUpdate& update);

// Sets status and error text (absent clears it) of the account's document; answers
// whether a row changed. The caller holds the connection's lock and decides whether
// to emit.
std::expected<bool, CommandError> write_document_status(Connection& conn, std::string_view user_id,
                                                        std::string_view document_id, std::string_view status,
                                                        const std::optional<std::string>& error_message);

// Moves a job to a stage; a given error or output path replaces the stored one, an
// absent one keeps it. The caller holds the connection's lock.
std::expected<void, CommandError> update_job_stage(Connection& conn, std::string_view job_id, std::string_view stage,
                                                   const std::optional<std::string>& error,
                                                   const std::optional<std::string>& output_path);

// "document-changed" with the id as a JSON string.
void emit_document_changed(EventSink& events, std::string_view document_id);

// True when any document of the library (any account) was imported from `path`; a
// failing read answers false.
bool is_library_path(Connection& conn, std::string_view path);

// How many documents of the library (any account) point at `path`; a converted import
// is shared by every document made from the same bytes.
std::expected<int64_t, CommandError> count_documents_at_path(Connection& conn, std::string_view path);

}  // namespace tw::db
