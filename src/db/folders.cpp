/*
 * Stores, lists, renames and deletes an account's folders and writes them as JSON. Listing decodes
 * each row through folder_from_row, so one unreadable row fails the whole list. Deletion is the
 * one operation that spans several tables: it checks ownership first and then removes the case
 * rows and the folder in one transaction.
 */
#include "db/folders.hpp"

#include "db/row_reader.hpp"
#include "db/steps.hpp"

namespace tw::db {

namespace {

DbResult<Folder> folder_from_row(const Statement& row) {
  RowReader r(row);
  Folder f;
  f.id = r.text("id");
  f.name = r.text("name");
  f.parent_id = r.opt_text("parent_id");
  f.created_at = r.integer("created_at");
  if (r.error()) return std::unexpected(*r.error());
  return f;
}

}  // namespace

void write_folder(json::Writer& w, const Folder& f) {
  w.begin_object();
  w.key("id").string(f.id).key("name").string(f.name).key("parentId").opt_string(f.parent_id);
  w.key("createdAt").i64(f.created_at);
  w.end_object();
}

std::expected<std::vector<Folder>, CommandError> list_folders(Connection& conn, const std::string& user_id) {
  return query_records(conn, "SELECT * FROM folders WHERE user_id = ? ORDER BY name COLLATE NOCASE ASC", db_error,
                       folder_from_row, user_id);
}

// Id and creation time come from the caller, and the parent folder is not checked here.
DbResult<void> insert_folder(Connection& conn, const std::string& user_id, const Folder& f) {
  auto st = prepare_bound(conn, "INSERT INTO folders (id, name, parent_id, user_id, created_at) VALUES (?,?,?,?,?)",
                          f.id, f.name, f.parent_id, user_id, f.created_at);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

// Succeeds even if no row matches, so a caller cannot tell from the result whether the name
// changed.
DbResult<void> rename_folder(Connection& conn, const std::string& user_id, const std::string& id,
                             const std::string& name) {
  auto st = prepare_bound(conn, "UPDATE folders SET name = ? WHERE id = ? AND user_id = ?", name, id, user_id);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

// The case rows and the folder go together or not at all: a deletion stopped half-way
// would leave a folder whose case mapping is already gone.
std::expected<void, CommandError> delete_folder(Connection& conn, const std::string& user_id, const std::string& id) {
  // This check protects other accounts: the case tables are cleared by case id alone, so without
  // it a foreign folder's id would wipe that folder's pseudonyms and aliases. Only the existence
  // of a row matters, hence the constant true.
  auto exists = query_first(
      conn, "SELECT 1 FROM folders WHERE id = ? AND user_id = ?", db_error,
      [](const Statement&) -> DbResult<bool> { return true; }, id, user_id);
  if (!exists) return std::unexpected(exists.error());
  // A missing or foreign folder counts as success, so deleting twice is harmless.
  if (!*exists) return {};
  return in_transaction(conn, Transaction::Kind::Immediate, db_error, [&]() -> Step<void> {
    // Table names cannot be bound as parameters, so they come from this fixed list. A further
    // table keyed by case id has to be added here, or its rows would outlive the folder.
    for (const char* table : {"case_pseudonyms", "case_aliases"}) {
      if (auto r = execute(conn, format("DELETE FROM {} WHERE case_id = ?", table), db_error, id); !r) return r;
    }
    return execute(conn, "DELETE FROM folders WHERE id = ? AND user_id = ?", db_error, id, user_id);
  });
}

}  // namespace tw::db
