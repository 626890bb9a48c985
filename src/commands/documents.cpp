// Commands of the library's documents. Every command reads the account first and acts
// only on its documents: another account's row behaves exactly like a missing one.
#include "db/documents.hpp"

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"
#include "db/account.hpp"

namespace tw {

namespace json {
template <>
struct Decode<db::NewDocument> {
  static void read(Reader& r, db::NewDocument& v) {
    using D = db::NewDocument;
    // Maps the camelCase keys of the front end to the members, such as originalPath to
    // original_path. Renaming a key here changes what create_document accepts.
    static constexpr Field<D> kFields[] = {
        field<&D::id>("id"),
        field<&D::original_path>("originalPath"),
        field<&D::original_hash>("originalHash", Presence::Defaulted),
        field<&D::name>("name"),
        field<&D::page_count>("pageCount"),
        field<&D::status>("status", Presence::Defaulted),
        field<&D::folder_id>("folderId", Presence::Defaulted),
    };
    read_struct(r, v, "DocumentInput", kFields);
  }
};

// The argument of update_document_fields: any JSON object, members kept in order.
struct JsonObject {
  // A type of its own lets the decoder refuse anything but an object, which a bare Value would let
  // through.
  Value value;
};
template <>
struct Decode<JsonObject> {
  static void read(Reader& r, JsonObject& v) {
    // Peeking does not consume the value, so read_any still sees the whole object afterwards.
    if (r.peek() != Kind::Object) r.fail_invalid_type("a map");
    v.value = r.read_any();
  }
};
}  // namespace json

namespace {

using namespace commands;

// Without a signed-in account this is an error, unlike the other commands here, which answer null
// or an empty list. Arguments are decoded first, so a malformed input is reported even when nobody
// is signed in.
CommandReply create_document(Call& call) {
  auto input = call.arg<db::NewDocument>("input");
  auto user = db::require_current_user(call.ctx().scope);
  if (!user) return reply_error(user.error());
  auto doc = db::with_lock(call.db(), [&](db::Connection& conn) { return db::create_document(conn, *user, input); });
  if (!doc) return reply_error(doc.error());
  return reply_record(*doc, db::write_document);
}

CommandReply get_document(Call& call) {
  auto id = call.arg<std::string>("id");
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  // The result has two layers: the outer one carries a database failure, the inner one is empty
  // when the account has no such document. The first becomes an error, the second null.
  auto doc = db::with_lock(call.db(), [&](db::Connection& conn) { return db::find_document(conn, *user, id); });
  if (!doc) return reply_error(doc.error());
  if (!*doc) return reply_null();
  return reply_record(**doc, db::write_document);
}

CommandReply list_documents(Call& call) {
  auto folder_id = call.arg<std::optional<std::string>>("folderId");
  auto user = db::current_user_id(call.ctx().scope);
  // Answered before the database is looked up, so a signed-out caller gets an empty list even
  // while no connection exists.
  if (!user) return reply_json("[]");
  // Hands a missing database back as a value, so it is answered as a coded error; call.db() would
  // throw and end in a plain string.
  auto shared = managed_db(call);
  if (!shared) return reply_error(shared.error());
  auto docs = db::with_lock(**shared, [&](db::Connection& conn) { return db::list_documents(conn, *user, folder_id); });
  if (!docs) return reply_error(docs.error());
  return reply_array(*docs, db::write_document);
}

CommandReply touch_document(Call& call) {
  auto id = call.arg<std::string>("id");
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  return reply_done(
      db::with_lock(call.db(), [&](db::Connection& conn) { return db::touch_document(conn, *user, id); }));
}

// The reply is null whether or not a row changed, so the caller cannot tell a missing document
// from an updated one. The status text is passed on as given, without a check in this handler.
CommandReply set_document_status(Call& call) {
  auto id = call.arg<std::string>("id");
  auto status = call.arg<std::string>("status");
  auto message = call.arg<std::optional<std::string>>("errorMessage");
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  auto changed = db::with_lock(
      call.db(), [&](db::Connection& conn) { return db::write_document_status(conn, *user, id, status, message); });
  if (!changed) return reply_error(changed.error());
  // Sent after with_lock has returned, and skipped when no change was reported, so listeners are
  // not told about a write that did not happen.
  if (*changed) db::emit_document_changed(call.ctx().events(), id);
  return reply_null();
}

// The account is checked before the fields are interpreted: a signed-out caller gets null even for
// fields that would otherwise be refused.
CommandReply update_document_fields(Call& call) {
  auto id = call.arg<std::string>("id");
  auto fields = call.arg<json::JsonObject>("fields").value;
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  // Worked out before the lock is taken, so refused fields cost no database access. An empty
  // result means there is nothing to write, and the command ends with null and no event.
  auto update = db::document_field_update(fields);
  if (!update) return reply_error(update.error());
  if (!*update) return reply_null();
  auto changed = db::with_lock(
      call.db(), [&](db::Connection& conn) { return db::apply_document_field_update(conn, *user, id, **update); });
  if (!changed) return reply_error(changed.error());
  if (*changed) db::emit_document_changed(call.ctx().events(), id);
  return reply_null();
}

CommandReply delete_document(Call& call) {
  auto id = call.arg<std::string>("id");
  auto user = db::current_user_id(call.ctx().scope);
  // Signed out, the deletion is a no-op that answers null, not an error.
  if (!user) return reply_null();
  return reply_done(
      db::with_lock(call.db(), [&](db::Connection& conn) { return db::delete_document(conn, *user, id); }));
}

}  // namespace

// Window rows run inside dispatch_command and hold up its caller until their database step is
// done; the list is the one row here sent to the pool. Each name must stand in the command table,
// or set aborts the process.
void register_documents_commands(CommandRegistry& r) {
  r.set("create_document", RunsOn::Window, create_document);
  r.set("get_document", RunsOn::Window, get_document);
  r.set("list_documents", RunsOn::Task, list_documents);
  r.set("touch_document", RunsOn::Window, touch_document);
  r.set("set_document_status", RunsOn::Window, set_document_status);
  r.set("update_document_fields", RunsOn::Window, update_document_fields);
  r.set("delete_document", RunsOn::Window, delete_document);
}

}  // namespace tw
