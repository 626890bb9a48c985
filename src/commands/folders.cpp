// Commands of the account's folders (a folder is also a case).
#include "db/folders.hpp"

#include "base/clock.hpp"
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"
#include "db/account.hpp"

namespace tw {
namespace {

using namespace commands;

CommandReply list_folders(Call& call) {
  auto user = db::current_user_id(call.ctx().scope);
  // With nobody signed in the answer is an empty array, so the caller can treat it like an account
  // without folders.
  if (!user) return reply_json("[]");
  auto folders = db::with_lock(call.db(), [&](db::Connection& conn) { return db::list_folders(conn, *user); });
  if (!folders) return reply_error(folders.error());
  return reply_array(*folders, db::write_folder);
}

CommandReply create_folder(Call& call) {
  auto name = call.arg<std::string>("name");
  auto parent_id = call.arg<std::optional<std::string>>("parentId");
  // Creating needs an owner for the row, so a missing account is an error here, while the other
  // folder commands answer it quietly.
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  // Id and time are fixed before the insert, which lets the reply be written from this same object
  // without reading the row back. A missing parentId leaves parent_id empty.
  const db::Folder folder{new_record_id(), name, parent_id, now_ms()};
  auto inserted = db::with_lock(call.db(), [&](db::Connection& conn) {
    // step_of with db_error brings the insert's own result into the form that with_lock and
    // reply_error work with.
    return db::step_of(db::insert_folder(conn, *user, folder), db::db_error);
  });
  if (!inserted) return reply_error(inserted.error());
  return reply_record(folder, db::write_folder);
}

// The folder keeps its id, so the case's pseudonyms and aliases stay with it.
CommandReply rename_folder(Call& call) {
  auto id = call.arg<std::string>("id");
  auto name = call.arg<std::string>("name");
  auto user = db::current_user_id(call.ctx().scope);
  // Signed out, nothing is renamed and the answer is null.
  if (!user) return reply_null();
  return reply_done(db::with_lock(call.db(), [&](db::Connection& conn) {
    return db::step_of(db::rename_folder(conn, *user, id, name), db::db_error);
  }));
}

CommandReply delete_folder(Call& call) {
  auto id = call.arg<std::string>("id");
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  // Passed on without step_of, unlike insert and rename: delete_folder's result already fits
  // with_lock.
  return reply_done(db::with_lock(call.db(), [&](db::Connection& conn) { return db::delete_folder(conn, *user, id); }));
}

}  // namespace

// All four run on the window thread, inside the dispatch call, so their database work should stay
// short.
void register_folders_commands(CommandRegistry& r) {
  r.set("list_folders", RunsOn::Window, list_folders);
  r.set("create_folder", RunsOn::Window, create_folder);
  r.set("rename_folder", RunsOn::Window, rename_folder);
  r.set("delete_folder", RunsOn::Window, delete_folder);
}

}  // namespace tw
