// Commands of the local store: settings, the current account, documents, folders, the
// audit log, review suggestions, user patterns, dictionary rules, detection options,
// retention purge and the local wipe. The cores live in db/; these are the adapters.
//
// Every scoped command reads the account before it locks the connection (the two locks
// never nest) and filters every statement on it, so another account's row behaves
// exactly like a missing one.
#include <filesystem>
#include <limits>

#include "commands/dispatcher.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "commands/db_steps.hpp"
#include "commands/families.hpp"
#include "db/account.hpp"
#include "db/audit.hpp"
#include "db/custom_regex.hpp"
#include "db/data_dir.hpp"
#include "db/detect_options.hpp"
#include "db/documents.hpp"
#include "db/maintenance.hpp"
#include "db/row_reader.hpp"
#include "db/settings.hpp"
#include "db/shared.hpp"
#include "db/suggestions.hpp"
#include "db/woerterbuch.hpp"
#include "detect/regex_cache.hpp"
#include "models/paths.hpp"

namespace tw {
namespace {

using namespace commands;

// A settings row read as text, with the error wording of a typed column read.
std::optional<CommandError> text_columns(const db::Statement& row, std::initializer_list<std::string_view> names) {
  // The running index addresses the row and `names` together, so the names must be listed in the
  // order of the SELECT. With {"key", "value"} and an integer stored in the second column, the
  // error names index 1 and "value".
  int col = 0;
  for (std::string_view name : names) {
    // SQL NULL has its own storage class, so it is refused here just like a number or a blob.
    if (row.column_type(col) != SQLITE_TEXT)
      return db_error_to_command_error(format("Invalid column type {} at index: {}, name: {}",
                                              db::storage_class_name(row.column_type(col)), col, name));
    ++col;
  }
  // No error means that each listed column holds text, which lets the callers use column_text
  // without a further test.
  return std::nullopt;
}

// Task commands look the connection up themselves and word its absence.
std::expected<db::SharedConnection*, CommandError> managed_db(Call& call) {
  if (!call.ctx().db) return std::unexpected(CommandError::msg("Datenbank nicht initialisiert"));
  // The pointer is borrowed: the context keeps ownership, and callers dereference it just for the
  // length of their own call.
  return call.ctx().db.get();
}

// ---------------------------------------------------------------------------
// Settings

CommandReply set_setting(Call& call) {
  auto key = call.arg<std::string>("key");
  auto value = call.arg<std::string>("value");
  // write_setting returns the db layer's own result; step_of turns it into a command step with the
  // db_error wording, so that reply_done can answer it.
  return reply_done(with_lock(
      call.db(), [&](db::Connection& conn) { return step_of(db::write_setting(conn, key, value), db::db_error); }));
}

// A key that was never stored answers JSON null and counts as success. An error means that the
// connection, the statement or the column type failed.
CommandReply get_setting(Call& call) {
  auto key = call.arg<std::string>("key");
  auto shared = managed_db(call);
  if (!shared) return reply_error(shared.error());
  return reply_json_step(with_lock(**shared, [&](db::Connection& conn) -> Step<std::string> {
    auto st = prepared(conn, "SELECT value FROM settings WHERE key = ?", db::db_error, key);
    if (!st) return std::unexpected(st.error());
    // Two levels of result: the outer one says whether stepping the statement worked, the inner
    // bool whether there was a row at all.
    auto row = next_row(*st, db::db_error);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::string("null");
    if (auto e = text_columns(*st, {"value"})) return std::unexpected(*e);
    // The value is answered as a JSON string whatever it contains: a stored text true comes back
    // as "true" in quotes, not as a boolean, and the caller has to parse it.
    return json::quote(st->column_text(0));
  }));
}

// Builds one JSON object straight from the rows, a member for each setting. The query has no ORDER
// BY, so callers must not rely on the order of the members.
CommandReply get_all_settings(Call& call) {
  auto shared = managed_db(call);
  if (!shared) return reply_error(shared.error());
  return reply_json_step(with_lock(**shared, [&](db::Connection& conn) -> Step<std::string> {
    auto st = prepared(conn, "SELECT key, value FROM settings", db::db_error);
    if (!st) return std::unexpected(st.error());
    json::Writer w;
    w.begin_object();
    // A row with a non-text column ends the walk with an error. The half-written object is then
    // dropped instead of being answered with some settings left out.
    auto done = for_each_row(*st, db::db_error, [&](db::Statement& row) -> Step<void> {
      if (auto e = text_columns(row, {"key", "value"})) return std::unexpected(*e);
      w.key(row.column_text(0)).string(row.column_text(1));
      return {};
    });
    if (!done) return std::unexpected(done.error());
    w.end_object();
    return w.take();
  }));
}

// ---------------------------------------------------------------------------
// Account

// Rows written before accounts existed go to the first account that is set. The four
// updates run in one transaction: a half-done adoption would split one library
// between accounts.
void adopt_ownerless_rows(db::Connection& conn, const std::string& user_id) {
  // The early returns below leave before commit, so the updates made up to that point are not
  // committed. Nothing is reported to the caller.
  auto tx = db::Transaction::begin(conn);
  if (!tx) return;
  // SQL cannot bind a table name as a parameter, so it is formatted into the statement. That works
  // because the names are these fixed literals and not input.
  for (const char* table : {"documents", "folders", "audit_logs", "custom_regex"}) {
    // The IS NULL filter makes this repeatable: once the rows have an owner, a later call, also
    // one for a different account, finds nothing left to take over.
    auto st = conn.prepare(format("UPDATE {} SET user_id = ? WHERE user_id IS NULL", table));
    if (!st) return;
    st->bind(1, user_id);
    if (!st->run()) return;
  }
  (void)tx->commit();
}

// Switching the scope is the part that takes effect at once; the database work after it is best
// effort. Failures there are dropped and the reply is null either way.
CommandReply set_current_user(Call& call) {
  auto user_id = call.arg<std::string>("userId");
  auto& shared = call.db();
  // Set before the connection is locked, in keeping with the rule that the two locks never nest.
  db::set_scope_user(call.ctx().scope, user_id);
  auto lock = shared.lock();
  // Without the lock the account is still the current one for later commands, but adoption, the
  // remembered last_user_id and the requeue are skipped for this call.
  if (!lock) return reply_null();
  adopt_ownerless_rows(**lock, user_id);
  (void)db::write_setting(**lock, "last_user_id", user_id);
  (void)db::requeue_interrupted_jobs(**lock, user_id);
  return reply_null();
}

// Forgets who is signed in, not what they own: the scope is emptied and the last_user_id setting
// is deleted, while the account's rows stay as they are and show up again once the same id is set.
CommandReply clear_current_user(Call& call) {
  auto& shared = call.db();
  db::set_scope_user(call.ctx().scope, std::nullopt);
  auto lock = shared.lock();
  if (!lock) return reply_null();
  (void)(*lock)->exec("DELETE FROM settings WHERE key = 'last_user_id'");
  return reply_null();
}

// ---------------------------------------------------------------------------
// Documents

struct DocumentInput {
  // The caller chooses the id; create_document uses it both for the insert and for reading the row
  // back.
  std::string id;
  std::string original_path;
  // Left empty, this is bound as SQL NULL, and so is folder_id.
  std::optional<std::string> original_hash;
  std::string name;
  int64_t page_count = 0;
  // An absent status becomes "review" in create_document, so it is not stored as NULL.
  std::optional<std::string> status;
  std::optional<std::string> folder_id;
};

}  // namespace

namespace json {
// A template can be specialised only in a namespace that encloses it, which is why the unnamed
// namespace is closed above and opened again after these decoders.
template <>
struct Decode<DocumentInput> {
  static void read(Reader& r, DocumentInput& v) {
    // The table ties the camelCase names of the request to the members. Renaming a member leaves
    // the request format alone, whereas changing a string here breaks the callers. The three
    // std::optional members are the ones marked Defaulted.
    static constexpr Field<DocumentInput> kFields[] = {
        field<&DocumentInput::id>("id"),
        field<&DocumentInput::original_path>("originalPath"),
        field<&DocumentInput::original_hash>("originalHash", Presence::Defaulted),
        field<&DocumentInput::name>("name"),
        field<&DocumentInput::page_count>("pageCount"),
        field<&DocumentInput::status>("status", Presence::Defaulted),
        field<&DocumentInput::folder_id>("folderId", Presence::Defaulted),
    };
    read_struct(r, v, "DocumentInput", kFields);
  }
};

// The argument of update_document_fields: any JSON object, members kept in order.
struct JsonObject {
  // Owns the decoded tree. update_document_fields moves it into a local and keeps pointers into
  // it, so that local has to outlive the binding of the values.
  Value value;
};
template <>
struct Decode<JsonObject> {
  static void read(Reader& r, JsonObject& v) {
    // The kind is tested before anything is read, so an array or a plain value is rejected as an
    // argument error and update_document_fields can iterate over keys without checking again.
    if (r.peek() != Kind::Object) r.fail_invalid_type("a map");
    v.value = r.read_any();
  }
};
}  // namespace json

namespace {

// The result has two levels: the outer one carries a database failure, the inner optional is empty
// when there is no current account, no such id, or the row belongs to someone else. Callers cannot
// tell these three apart.
Step<std::optional<db::DocumentRecord>> load_document(Call& call, const std::string& id) {
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return std::nullopt;
  return with_lock(call.db(), [&](db::Connection& conn) {
    return query_first(conn, "SELECT * FROM documents WHERE id = ? AND user_id = ?", db::db_error,
                       db::document_from_row, id, *user);
  });
}

// Shared by create_document and get_document, so both answer a document in the same shape.
CommandReply document_reply(const db::DocumentRecord& d) {
  json::Writer w;
  db::write_document(w, d);
  return reply_json(w.take());
}

// Inserts the row and then reads it back, so the reply shows what the table holds and not merely
// what was sent. Unlike the reading commands, it answers an error when no account is set.
CommandReply create_document(Call& call) {
  auto input = call.arg<DocumentInput>("input");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  // One timestamp serves all three time columns. As last_opened_at is filled too, a new document
  // goes to the top of list_documents without having been opened.
  int64_t t = now_ms();
  std::string status = input.status.value_or("review");
  auto inserted = with_lock(call.db(), [&](db::Connection& conn) {
    return execute(conn,
                   "INSERT INTO documents (id, original_path, original_hash, name, page_count, status, folder_id, "
                   "user_id, created_at, updated_at, last_opened_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                   db::db_error, input.id, input.original_path, input.original_hash, input.name, input.page_count,
                   status, input.folder_id, *user, t, t, t);
  });
  if (!inserted) return reply_error(inserted.error());
  // The insert has released the connection by now, and load_document reads the account again and
  // takes a second lock.
  auto doc = load_document(call, input.id);
  if (!doc) return reply_error(doc.error());
  // Reached when the row was deleted or the account changed between the two locks; there is then
  // no document to answer.
  if (!*doc) return reply_error(CommandError::msg("insert vanished"));
  return document_reply(**doc);
}

// A missing document is answered as null, not as an error; errors are left for failures of the
// database.
CommandReply get_document(Call& call) {
  auto id = call.arg<std::string>("id");
  auto doc = load_document(call, id);
  if (!doc) return reply_error(doc.error());
  if (!*doc) return reply_null();
  return document_reply(**doc);
}

CommandReply list_documents(Call& call) {
  auto folder_id = call.arg<std::optional<std::string>>("folderId");
  auto user = db::current_user_id(call.ctx().scope);
  // Answered before the connection is looked up, so without an account the list is empty even when
  // no database is open.
  if (!user) return reply_json("[]");
  auto shared = managed_db(call);
  if (!shared) return reply_error(shared.error());
  return reply_json_step(with_lock(**shared, [&](db::Connection& conn) {
    // A document without an opening time is sorted by its creation time. One created at 500 and
    // never opened therefore lands between documents opened at 600 and at 400.
    constexpr std::string_view kOrder = " ORDER BY COALESCE(last_opened_at, created_at) DESC";
    // Without a folder id the query returns all of the account's documents, including those inside
    // folders, and not just the ones without a folder.
    if (folder_id)
      return query_array(conn, format("SELECT * FROM documents WHERE user_id = ? AND folder_id = ?{}", kOrder),
                         db::db_error, db::document_from_row, db::write_document, *user, *folder_id);
    return query_array(conn, format("SELECT * FROM documents WHERE user_id = ?{}", kOrder), db::db_error,
                       db::document_from_row, db::write_document, *user);
  }));
}

// An id that matches no row of the account updates nothing and is still answered as done. No
// change event is sent from here, unlike in the two commands that follow.
CommandReply touch_document(Call& call) {
  auto id = call.arg<std::string>("id");
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  return reply_done(with_lock(call.db(), [&](db::Connection& conn) {
    int64_t opened = now_ms();
    int64_t updated = now_ms();
    return execute(conn, "UPDATE documents SET last_opened_at = ?, updated_at = ? WHERE id = ? AND user_id = ?",
                   db::db_error, opened, updated, id, *user);
  }));
}

// The optional message goes to write_document_status together with the status, in one call under
// one lock.
CommandReply set_document_status(Call& call) {
  auto id = call.arg<std::string>("id");
  auto status = call.arg<std::string>("status");
  auto message = call.arg<std::optional<std::string>>("errorMessage");
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  auto changed = with_lock(
      call.db(), [&](db::Connection& conn) { return db::write_document_status(conn, *user, id, status, message); });
  if (!changed) return reply_error(changed.error());
  // Sent after with_lock has returned, when the connection is free again, and just when the write
  // reported a change; an unknown id stays silent.
  if (*changed) db::emit_document_changed(call.ctx().events(), id);
  return reply_null();
}

// One field that a caller may change: its JSON name, the column behind it, and whether the column
// takes whole numbers.
struct FieldColumn {
  std::string_view key;
  std::string_view column;
  bool integer;
};

// This is the full list of columns a caller can set. The key from the request is merely compared
// with it, and what goes into the SQL is the column literal from here. Names such as id, user_id
// or created_at are not in the list and are refused as unknown.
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
int bind_field_values(db::Statement& st, const std::vector<const json::Value*>& values) {
  // SQLite numbers its parameters from 1, not from 0.
  int idx = 1;
  // The order of the tests matters: the unsigned case stands before the general integer case,
  // which would match unsigned values as well. Booleans are stored as 1 or 0, and an array or
  // object ends up in the last branch as its JSON text.
  for (const json::Value* v : values) {
    if (v->is_null())
      st.bind(idx, nullptr);
    else if (v->is_boolean())
      st.bind(idx, int64_t{v->get<bool>() ? 1 : 0});
    else if (v->is_number_unsigned()) {
      // SQLite integers are signed 64-bit. 9223372036854775807 still fits and is bound as an
      // integer; 9223372036854775808 does not and is bound as a double. Count columns do not get
      // this far with such a value, because update_document_fields refuses it first.
      uint64_t u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        st.bind(idx, static_cast<double>(u));
      else
        st.bind(idx, static_cast<int64_t>(u));
    } else if (v->is_number_integer())
      st.bind(idx, v->get<int64_t>());
    else if (v->is_number_float())
      st.bind(idx, v->get<double>());
    else if (v->is_string())
      st.bind(idx, v->get_ref<const std::string&>());
    else
      st.bind(idx, json::dump(*v));
    // A null uses up a parameter like any other value, so the index moves on in each round.
    ++idx;
  }
  // With two values bound to 1 and 2 the answer is 3, where the caller continues with its own
  // parameters.
  return idx;
}

// Changes any subset of the listed columns in one UPDATE. The loop checks all fields and builds
// the statement before the connection is touched, so a single bad field means that nothing is
// written.
CommandReply update_document_fields(Call& call) {
  auto id = call.arg<std::string>("id");
  auto fields = call.arg<json::JsonObject>("fields").value;
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  // Without this an empty object would still produce a valid statement, one that changes nothing
  // but updated_at.
  if (fields.empty()) return reply_null();

  std::string assignments;
  // Points into `fields` instead of copying; `fields` must stay alive and unchanged until the
  // values are bound.
  std::vector<const json::Value*> values;
  for (const auto& [key, value] : fields.items()) {
    const FieldColumn* column = nullptr;
    for (const auto& c : kDocumentFieldColumns) {
      if (c.key == key) column = &c;
    }
    // One unknown key rejects the whole request, including fields that already passed.
    if (!column) return reply_error(CommandError::msg(format("unbekanntes Feld: {}", key)));
    // A fraction or a text in a count column would make every later read of the
    // document (and the whole library listing) fail, so it is refused before writing.
    bool whole = value.is_number_integer() &&
                 !(value.is_number_unsigned() &&
                   value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    // For pageCount, 3 passes, while 3.5, "3" and also 3.0 are refused, since a number written
    // with a fraction is parsed as a float. true is accepted and stored as 1, null is bound as
    // NULL.
    if (column->integer && !(whole || value.is_boolean() || value.is_null()))
      return reply_error(CommandError::msg(format("ungültiger Wert für Feld: {}", key)));
    if (!assignments.empty()) assignments += ", ";
    assignments += column->column;
    assignments += " = ?";
    // Pushed in the same round as its "= ?", which keeps the values in step with the placeholders.
    values.push_back(&value);
  }
  // Appended after the loop, so it has a comma in front of it; the loop is known to have added at
  // least one assignment because empty input has already returned.
  assignments += ", updated_at = ?";
  int64_t t = now_ms();
  // For the members name and pageCount this gives SET name = ?, page_count = ?, updated_at = ? and
  // then the two conditions, five placeholders in all.
  std::string sql = format("UPDATE documents SET {} WHERE id = ? AND user_id = ?", assignments);

  return reply_done(with_lock(call.db(), [&](db::Connection& conn) -> Step<void> {
    auto st = prepared(conn, sql, db::db_error);
    if (!st) return std::unexpected(st.error());
    int idx = bind_field_values(*st, values);
    // Follows the placeholder order of the statement. With two fields idx is 3, so the time goes
    // to 3, the id to 4 and the account to 5.
    st->bind(idx, t).bind(idx + 1, id).bind(idx + 2, *user);
    if (auto r = step_of(st->run(), db::db_error); !r) return r;
    // changes() counts the rows of the UPDATE just run. It is 0 for a missing id or another
    // account's document, and then no event is sent although the reply is still done.
    if (conn.changes() > 0) db::emit_document_changed(call.ctx().events(), id);
    return {};
  }));
}

// Deletes the account's row with the given id from `table` (a fixed table name);
// without an account, or for another account's row, nothing happens.
CommandReply delete_own_row(Call& call, std::string_view table) {
  auto id = call.arg<std::string>("id");
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  return reply_done(with_lock(call.db(), [&](db::Connection& conn) {
    // The account is part of the condition itself, so no separate ownership query is needed before
    // the delete.
    return execute(conn, format("DELETE FROM {} WHERE id = ? AND user_id = ?", table), db::db_error, id, *user);
  }));
}

// The row is the one thing deleted by this statement; what happens to rows that refer to it
// depends on the table definitions.
CommandReply delete_document(Call& call) { return delete_own_row(call, "documents"); }

// ---------------------------------------------------------------------------
// Folders

struct FolderRow {
  // Used in both directions: list_folders fills it from a row, create_folder fills it from the
  // arguments.
  std::string id;
  std::string name;
  // Empty for a folder without a parent; stored as NULL.
  std::optional<std::string> parent_id;
  int64_t created_at = 0;
};

// Columns are fetched by name, so the SELECT * of list_folders does not depend on their order in
// the table.
db::DbResult<FolderRow> folder_from_row(const db::Statement& row) {
  db::RowReader r(row);
  FolderRow f;
  f.id = r.text("id");
  f.name = r.text("name");
  f.parent_id = r.opt_text("parent_id");
  f.created_at = r.integer("created_at");
  // The reader remembers a failed read, so one test after the last column covers all four; before
  // it, the members must not be relied on.
  if (r.error()) return std::unexpected(*r.error());
  return f;
}

// The one place that defines the JSON of a folder, so a listed folder and a newly created one look
// alike.
void write_folder(json::Writer& w, const FolderRow& f) {
  w.begin_object();
  w.key("id").string(f.id).key("name").string(f.name).key("parentId").opt_string(f.parent_id);
  w.key("createdAt").i64(f.created_at);
  w.end_object();
}

CommandReply list_folders(Call& call) {
  auto user = db::current_user_id(call.ctx().scope);
  // No account means no folders, which is an empty list and not an error; create_folder, by
  // contrast, refuses.
  if (!user) return reply_json("[]");
  return reply_json_step(with_lock(call.db(), [&](db::Connection& conn) {
    // NOCASE folds ASCII letters only: umlauts compare by their UTF-8 bytes.
    return query_array(conn, "SELECT * FROM folders WHERE user_id = ? ORDER BY name COLLATE NOCASE ASC", db::db_error,
                       folder_from_row, write_folder, *user);
  }));
}

CommandReply create_folder(Call& call) {
  auto name = call.arg<std::string>("name");
  auto parent_id = call.arg<std::optional<std::string>>("parentId");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  // Id and time are fixed here, once, and the same record is inserted and answered. That is why no
  // read-back is needed as in create_document.
  const FolderRow folder{new_record_id(), name, parent_id, now_ms()};
  auto inserted = with_lock(call.db(), [&](db::Connection& conn) {
    return execute(conn, "INSERT INTO folders (id, name, parent_id, user_id, created_at) VALUES (?,?,?,?,?)",
                   db::db_error, folder.id, folder.name, folder.parent_id, *user, folder.created_at);
  });
  if (!inserted) return reply_error(inserted.error());
  json::Writer w;
  write_folder(w, folder);
  return reply_json(w.take());
}

// The case rows and the folder go together or not at all: a deletion stopped half-way
// would leave a folder whose case mapping is already gone.
CommandReply delete_folder(Call& call) {
  auto id = call.arg<std::string>("id");
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  return reply_done(with_lock(call.db(), [&](db::Connection& conn) -> Step<void> {
    // This check carries the account rule for the whole deletion. The case tables below are
    // cleared by case_id alone, so without it the id of another account's folder would lose its
    // case rows even though the folder itself stayed.
    auto exists = query_first(
        conn, "SELECT 1 FROM folders WHERE id = ? AND user_id = ?", db::db_error,
        [](const db::Statement&) -> db::DbResult<bool> { return true; }, id, *user);
    if (!exists) return std::unexpected(exists.error());
    // Nothing to delete is a success, the same answer that delete_own_row gives.
    if (!*exists) return {};
    // Immediate takes SQLite's write lock at the start, so the transaction does not find out
    // half-way through that another writer is holding it.
    return in_transaction(conn, db::Transaction::Kind::Immediate, db::db_error, [&]() -> Step<void> {
      for (const char* table : {"case_pseudonyms", "case_aliases"}) {
        // The folder's id is also the case_id of these rows. A failure returned here leaves
        // in_transaction with an error instead of going on to the folder.
        if (auto r = execute(conn, format("DELETE FROM {} WHERE case_id = ?", table), db::db_error, id); !r) return r;
      }
      return execute(conn, "DELETE FROM folders WHERE id = ? AND user_id = ?", db::db_error, id, *user);
    });
  }));
}

// ---------------------------------------------------------------------------
// Audit log

CommandReply append_audit(Call& call) {
  auto document_id = call.arg<std::optional<std::string>>("documentId");
  auto action = call.arg<std::string>("action");
  auto detail = call.arg<std::optional<std::string>>("detail");
  auto user = db::current_user_id(call.ctx().scope);
  // Without an account no event is recorded, and the caller gets the number 0 in place of an id.
  if (!user) return reply_json("0");
  auto id = with_lock(call.db(), [&](db::Connection& conn) {
    return db::append_audit_event(conn, *user, document_id, action, detail);
  });
  if (!id) return reply_error(id.error());
  // The id is answered as a bare JSON number.
  return reply_json(std::to_string(*id));
}

CommandReply list_audit(Call& call) {
  auto document_id = call.arg<std::optional<std::string>>("documentId");
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_json("[]");
  // The entries are collected under the lock; turning them into JSON happens after it has been
  // released. load_suggestions works the same way.
  auto entries = with_lock(call.db(), [&](db::Connection& conn) { return db::list_audit(conn, *user, document_id); });
  if (!entries) return reply_error(entries.error());
  return reply_array(*entries, db::write_audit_entry);
}

CommandReply verify_audit_chain(Call& call) {
  auto document_id = call.arg<std::optional<std::string>>("documentId");
  auto user = db::current_user_id(call.ctx().scope);
  // Without an account no chain is read, and this default-constructed report is what gets
  // answered.
  db::AuditChainReport report;
  if (user) {
    auto r =
        with_lock(call.db(), [&](db::Connection& conn) { return db::verify_audit_chain(conn, *user, document_id); });
    if (!r) return reply_error(r.error());
    // Moved out of the result, which is not used again.
    report = std::move(*r);
  }
  json::Writer w;
  db::write_audit_chain_report(w, report);
  return reply_json(w.take());
}

// ---------------------------------------------------------------------------
// Review suggestions (not scoped: they act on the document id they are given)

CommandReply save_suggestions(Call& call) {
  // Both arguments are decoded before the lock is taken, so a malformed list is refused without
  // touching what is stored.
  auto document_id = call.arg<std::string>("documentId");
  auto list = call.arg<std::vector<db::SuggestionPersist>>("suggestions");
  return reply_done(with_lock(call.db(), [&](db::Connection& conn) {
    return db::replace_suggestions(conn, document_id, list, db::StoredDecision::Replace);
  }));
}

CommandReply load_suggestions(Call& call) {
  auto document_id = call.arg<std::string>("documentId");
  auto list = with_lock(call.db(), [&](db::Connection& conn) { return db::load_suggestions(conn, document_id); });
  if (!list) return reply_error(list.error());
  return reply_array(*list, db::write_suggestion);
}

// ---------------------------------------------------------------------------
// User patterns and word lists

Step<std::optional<db::CustomRegex>> read_custom_regex(db::Connection& conn, const std::string& id,
                                                       const std::string& user) {
  // Both upserts read their row back through this. Because it filters on the account, an id held
  // by someone else comes back empty, and that is how they notice that the upsert left the row
  // alone.
  return query_first(conn, "SELECT * FROM custom_regex WHERE id = ? AND user_id = ?", db::db_error,
                     db::custom_regex_from_row, id, user);
}

// Patterns and dictionaries are kept in the same table and answered through this same function.
CommandReply custom_regex_reply(const db::CustomRegex& c) {
  json::Writer w;
  db::write_custom_regex(w, c);
  return reply_json(w.take());
}

// Inserts a new row or replaces the content of the account's own row; a row of
// another account (or of none) with the same id is left alone.
constexpr const char* kUpsertCustomRegex =
    "INSERT INTO custom_regex (id, name, pattern, sensitivity_type, confidence, enabled, user_id, created_at, kind, "
    "entries_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, pattern = excluded.pattern, "
    "sensitivity_type = excluded.sensitivity_type, confidence = excluded.confidence, enabled = excluded.enabled, "
    "kind = excluded.kind, entries_json = excluded.entries_json WHERE custom_regex.user_id = excluded.user_id";

// The values of one upsert. Confidence and enabled have no default, so whoever fills the struct
// has to set them before it is written.
struct CustomRegexWrite {
  std::string id;
  std::string name;
  // Stays an empty string for a dictionary.
  std::string pattern;
  std::string sensitivity_type;
  double confidence;
  bool enabled;
  // Either "regex" or "dictionary", set by the command and not taken from the caller.
  std::string kind;
  // The word list as a JSON array; left empty for a regex, which stores NULL and so also clears
  // the list of a dictionary that had the same id.
  std::optional<std::string> entries_json;
};

Step<void> write_custom_regex_row(db::Connection& conn, const CustomRegexWrite& c, const std::string& user,
                                  int64_t now) {
  // The arguments must stay in the order of ?1 to ?10. `now` matters for a new row only, since the
  // conflict branch does not touch created_at. Skipping another account's row is no SQL error, so
  // success here does not prove that anything was written; callers have to read the row back.
  return execute(conn, kUpsertCustomRegex, db::db_error, c.id, c.name, c.pattern, c.sensitivity_type, c.confidence,
                 int64_t{c.enabled ? 1 : 0}, user, now, c.kind, c.entries_json);
}

CommandReply list_custom_regex(Call& call) {
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_json("[]");
  return reply_json_step(with_lock(call.db(), [&](db::Connection& conn) {
    // Newest first by creation. Editing an entry does not move it, because an upsert keeps the
    // original created_at.
    return query_array(conn, "SELECT * FROM custom_regex WHERE user_id = ? ORDER BY created_at DESC", db::db_error,
                       db::custom_regex_from_row, db::write_custom_regex, *user);
  }));
}

CommandReply upsert_custom_regex(Call& call) {
  CustomRegexWrite c;
  c.id = call.arg<std::string>("id");
  c.name = call.arg<std::string>("name");
  c.pattern = call.arg<std::string>("pattern");
  c.sensitivity_type = call.arg<std::string>("sensitivityType");
  c.confidence = call.arg<double>("confidence");
  c.enabled = call.arg<bool>("enabled");
  // Fixed here, so saving a pattern under the id of the account's own dictionary turns that row
  // into a regex.
  c.kind = "regex";
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  // The same compile detection uses, so every stored pattern also runs there.
  if (auto compiled = detect::compile_user_regex(c.pattern); !compiled)
    return reply_error(CommandError::msg(format("Ungültiger Regulärer Ausdruck: {}", compiled.error())));
  int64_t now = now_ms();
  auto written =
      with_lock(call.db(), [&](db::Connection& conn) { return write_custom_regex_row(conn, c, *user, now); });
  if (!written) return reply_error(written.error());
  // A second lock after the one for the write. The row is read back because a successful write may
  // have changed nothing.
  auto row = with_lock(call.db(), [&](db::Connection& conn) { return read_custom_regex(conn, c.id, *user); });
  if (!row) return reply_error(row.error());
  // The id belongs to another account or to none, or the row was deleted between the two locks.
  if (!*row) return reply_error(CommandError::msg("custom_regex vanished after upsert"));
  return custom_regex_reply(**row);
}

// Covers the C0 controls, DEL and the C1 controls. Tab (0x09) and line feed (0x0A) are therefore
// refused, while the no-break space (0xA0) passes.
bool is_word_list_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// The sibling of upsert_custom_regex for word lists: same table and same statement, but the
// entries are checked in place of a pattern, and they are stored as JSON.
CommandReply upsert_dictionary(Call& call) {
  CustomRegexWrite c;
  c.id = call.arg<std::string>("id");
  c.name = call.arg<std::string>("name");
  c.sensitivity_type = call.arg<std::string>("sensitivityType");
  c.confidence = call.arg<double>("confidence");
  auto entries = call.arg<std::vector<std::string>>("entries");
  c.enabled = call.arg<bool>("enabled");
  c.kind = "dictionary";
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  // 1 and 2000 entries are both accepted; 0 and 2001 are refused.
  if (entries.empty() || entries.size() > 2000)
    return reply_error(CommandError::msg("Wörterbuch muss zwischen 1 und 2.000 Einträge enthalten."));
  for (const auto& e : entries) {
    // Counts code points, not bytes. "ä" takes two bytes but counts as 1 and is too short; "Öl"
    // takes three bytes, counts as 2 and is accepted.
    size_t n = text::scalar_count(e);
    bool bad = n < 2 || n > 160;
    // Once set, `bad` stays set, so a single control character anywhere rejects the entry, and
    // with it the whole list.
    for (char32_t cp : text::to_u32(e)) bad = bad || is_word_list_control(cp);
    if (bad) return reply_error(CommandError::msg("Wörterbuch enthält ungültige Einträge."));
  }
  // Entries are written in the order given, duplicates included; nothing is trimmed or merged.
  json::Writer list;
  list.begin_array();
  for (const auto& e : entries) list.string(e);
  list.end_array();
  c.entries_json = list.take();
  int64_t now = now_ms();
  // Write and read-back share one lock here, so no other user of this connection can get in
  // between them.
  auto row = with_lock(call.db(), [&](db::Connection& conn) -> Step<std::optional<db::CustomRegex>> {
    if (auto r = write_custom_regex_row(conn, c, *user, now); !r) return std::unexpected(r.error());
    return read_custom_regex(conn, c.id, *user);
  });
  if (!row) return reply_error(row.error());
  // With both steps under one lock, an empty result points to a row with this id that the conflict
  // clause skipped because it is not the account's own.
  if (!*row) return reply_error(CommandError::msg("dictionary vanished after upsert"));
  return custom_regex_reply(**row);
}

CommandReply delete_custom_regex(Call& call) { return delete_own_row(call, "custom_regex"); }

// ---------------------------------------------------------------------------
// Dictionary rules

CommandReply list_woerterbuch(Call& call) {
  db::WoerterbuchFilter filter;
  filter.scope = call.arg<std::optional<std::string>>("wbScope");
  filter.ref_id = call.arg<std::optional<std::string>>("refId");
  // Absent and null both count as false, which leaves the listing unrestricted by activity.
  filter.active_only = call.arg<std::optional<bool>>("activeOnly").value_or(false);
  // Here a missing account is an error, while the folder, document and pattern lists answer an
  // empty array.
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  auto entries = with_lock(call.db(), [&](db::Connection& conn) { return db::list_woerterbuch(conn, *user, filter); });
  if (!entries) return reply_error(entries.error());
  return reply_array(*entries, db::write_woerterbuch_entry);
}

CommandReply upsert_woerterbuch_entry(Call& call) {
  db::WoerterbuchInput in;
  // Optional, unlike the id of the other upserts here; the entry returned by the db function is
  // what tells the caller the id in use.
  in.id = call.arg<std::optional<std::string>>("id");
  in.scope = call.arg<std::string>("wbScope");
  in.ref_id = call.arg<std::optional<std::string>>("refId");
  in.action = call.arg<std::string>("action");
  in.begriff = call.arg<std::string>("begriff");
  in.sensitivity_type = call.arg<std::string>("sensitivityType");
  in.label = call.arg<std::optional<std::string>>("label");
  in.role = call.arg<std::optional<std::string>>("role");
  in.note = call.arg<std::optional<std::string>>("note");
  // Checked after the arguments have been decoded, so a malformed request is reported as such even
  // when nobody is signed in.
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  auto entry =
      with_lock(call.db(), [&](db::Connection& conn) { return db::upsert_woerterbuch_entry(conn, *user, in); });
  if (!entry) return reply_error(entry.error());
  json::Writer w;
  db::write_woerterbuch_entry(w, *entry);
  return reply_json(w.take());
}

CommandReply set_woerterbuch_active(Call& call) {
  auto id = call.arg<std::string>("id");
  auto active = call.arg<bool>("active");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  return reply_done(
      with_lock(call.db(), [&](db::Connection& conn) { return db::set_woerterbuch_active(conn, *user, id, active); }));
}

CommandReply delete_woerterbuch_entry(Call& call) {
  auto id = call.arg<std::string>("id");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  return reply_done(
      with_lock(call.db(), [&](db::Connection& conn) { return db::delete_woerterbuch_entry(conn, *user, id); }));
}

// ---------------------------------------------------------------------------
// Detection options

CommandReply build_detect_options(Call& call) {
  auto case_id = call.arg<std::optional<std::string>>("caseId");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  // Options are read and turned into JSON inside the lock, so the text reflects one state of the
  // settings.
  return reply_json_step(with_lock(call.db(), [&](db::Connection& conn) -> Step<std::string> {
    return detect::detect_options_json(db::detect_options_from_settings(conn, *user, case_id));
  }));
}

// ---------------------------------------------------------------------------
// Retention purge and local wipe

void write_purge_result(json::Writer& w, const db::PurgeResult& r) {
  // The caller gets the counts together with the number of days that was applied, which it may not
  // know when the stored setting was used.
  w.begin_object();
  w.key("documents").u64(r.documents);
  w.key("auditLogs").u64(r.audit_logs);
  w.key("retentionDays").i64(r.retention_days);
  w.key("skipped").boolean(r.skipped);
  w.end_object();
}

CommandReply purge_old_data(Call& call) {
  auto days_arg = call.arg<std::optional<int64_t>>("retentionDays");
  auto user = db::current_user_id(call.ctx().scope);
  db::PurgeResult result;
  // A purge without an account deletes nothing and says so through `skipped`. It repeats the
  // requested number of days, or 0 if none was given.
  if (!user) {
    result.retention_days = days_arg.value_or(0);
    result.skipped = true;
  } else {
    auto r = with_lock(call.db(), [&](db::Connection& conn) {
      // An explicit argument wins over the setting, and an explicit 0 counts as given. The setting
      // is read under the same lock as the purge, so it cannot change through this connection
      // between the two.
      int64_t days = days_arg ? *days_arg : db::stored_retention_days(conn);
      return db::purge_old_data(conn, *user, days);
    });
    if (!r) return reply_error(r.error());
    result = *r;
  }
  json::Writer w;
  write_purge_result(w, result);
  return reply_json(w.take());
}

// Removes a file or folder; a missing one is no failure.
void remove_path(const std::filesystem::path& p, std::vector<std::string>& problems) {
  std::error_code ec;
  // The error_code overload reports a failed removal through `ec` instead of throwing, so the
  // caller can go on with the next path. For a path that does not exist it removes nothing and
  // leaves `ec` clear.
  std::filesystem::remove_all(p, ec);
  // Names just the last part of the path: a failure on the log reads "debug.log: " followed by the
  // system's text.
  if (ec) problems.push_back(format("{}: {}", p.filename().string(), IoError::from_error_code(ec).display));
}

// Everything the program keeps about the user's documents outside the database goes
// too: the debug log names files, and the converted imports are copies of documents.
// A part that could not be removed is reported rather than answered as success.
CommandReply reset_database(Call& call, bool include_models) {
  std::vector<std::string> problems;
  // The tables come first. If this step fails outright, the function returns before files or the
  // current account are touched.
  auto reset = with_lock(call.db(), [](db::Connection& conn) { return db::reset_tables(conn); });
  if (!reset) return reply_error(reset.error());
  // The reset can also succeed with a remark. That text is collected, and the remaining steps
  // still run.
  if (*reset) problems.push_back(**reset);
  // The account's rows are gone, so later commands must see no current account until one is set
  // again.
  db::set_scope_user(call.ctx().scope, std::nullopt);
  if (auto dir = db::data_dir()) {
    remove_path(*dir / "debug.log", problems);
    remove_path(*dir / "normalized-imports", problems);
  } else {
    // Without the directory neither path can be built, so its error is reported in place of the
    // two removals.
    problems.push_back(dir.error());
  }
  // Models are removed on request only; otherwise they stay in place after a wipe.
  if (include_models) {
    if (auto models = models::models_dir()) remove_path(*models, problems);
  }
  // An error at this point does not mean that nothing happened: whatever could be removed is gone
  // and is not brought back.
  if (!problems.empty()) {
    std::string joined;
    // The separator is left out before the first part, so two problems read "a; b".
    for (const auto& p : problems) joined += (joined.empty() ? "" : "; ") + p;
    return reply_error(CommandError::msg(format("Lokale Daten nur teilweise gelöscht: {}", joined)));
  }
  return reply_null();
}

CommandReply wipe_local_data(Call& call) {
  auto include_models = call.arg<bool>("includeModels");
  // An ArgumentError is passed on as it is, and its handler has to stay in front of the general
  // one to get the chance. Other standard exceptions become an error reply; remove_all, for one,
  // can still throw when memory runs out.
  try {
    return reset_database(call, include_models);
  } catch (const ArgumentError&) {
    throw;
  } catch (const std::exception& e) {
    return reply_error(CommandError::msg(format("Reset join: {}", e.what())));
  }
}

}  // namespace

// Makes the commands reachable: the functions have internal linkage, so this table is their way
// out of the file. The strings are the names callers use, and a new command needs its line here.
// Helpers such as delete_own_row and reset_database are not registered, since they take extra
// parameters.
void register_store_commands(CommandRegistry& r) {
  r.set("set_setting", set_setting);
  r.set("get_setting", get_setting);
  r.set("get_all_settings", get_all_settings);
  r.set("set_current_user", set_current_user);
  r.set("clear_current_user", clear_current_user);
  r.set("create_document", create_document);
  r.set("get_document", get_document);
  r.set("list_documents", list_documents);
  r.set("touch_document", touch_document);
  r.set("set_document_status", set_document_status);
  r.set("update_document_fields", update_document_fields);
  r.set("delete_document", delete_document);
  r.set("list_folders", list_folders);
  r.set("create_folder", create_folder);
  r.set("delete_folder", delete_folder);
  r.set("append_audit", append_audit);
  r.set("list_audit", list_audit);
  r.set("verify_audit_chain", verify_audit_chain);
  r.set("save_suggestions", save_suggestions);
  r.set("load_suggestions", load_suggestions);
  r.set("list_custom_regex", list_custom_regex);
  r.set("upsert_custom_regex", upsert_custom_regex);
  r.set("upsert_dictionary", upsert_dictionary);
  r.set("delete_custom_regex", delete_custom_regex);
  r.set("list_woerterbuch", list_woerterbuch);
  r.set("upsert_woerterbuch_entry", upsert_woerterbuch_entry);
  r.set("set_woerterbuch_active", set_woerterbuch_active);
  r.set("delete_woerterbuch_entry", delete_woerterbuch_entry);
  r.set("build_detect_options", build_detect_options);
  r.set("purge_old_data", purge_old_data);
  r.set("wipe_local_data", wipe_local_data);
}

}  // namespace tw
