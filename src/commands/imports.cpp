// Commands of the import family: normalize_document (a picked or dropped file in, the
// path of a PDF to work on out) and delete_normalized_import (the converted copy goes
// with its library document).
#include <exception>

#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "db/data_dir.hpp"
#include "db/documents.hpp"
#include "imports/normalize.hpp"

namespace tw {

namespace {

std::expected<std::filesystem::path, CommandError> import_folder() {
  auto dir = db::data_dir();
  if (!dir) return std::unexpected(CommandError::msg(format("App-Datenordner: {}", dir.error())));
  return imports::import_folder_of(*dir);
}

CommandReply normalize_document(Call& call) {
  auto path = call.arg<std::string>("path");
  auto folder = import_folder();
  if (!folder) return reply_error(folder.error());
  try {
    auto result = imports::normalize_import(path, *folder);
    if (!result) return reply_error(result.error());
    return reply_json(imports::normalize_result_json(*result));
  } catch (const std::exception& e) {
    // Out of memory and the like end this import, not the program.
    return reply_error(CommandError::msg(format("Import-Aufgabe: {}", e.what())));
  }
}

CommandReply delete_normalized_import(Call& call) {
  auto path = call.arg<std::string>("path");
  auto folder = import_folder();
  if (!folder) return reply_error(folder.error());
  SharedDb& shared = call.db();
  auto documents_at = [&](const std::string& p) -> std::expected<int64_t, CommandError> {
    auto lock = db::lock_for_command(shared);
    if (!lock) return std::unexpected(lock.error());
    return db::count_documents_at_path(**lock, p);
  };
  auto deleted = imports::delete_normalized_file(path, *folder, documents_at);
  if (!deleted) return reply_error(deleted.error());
  return reply_json(*deleted ? "true" : "false");
}

}  // namespace

void register_import_commands(CommandRegistry& r) {
  r.set("normalize_document", RunsOn::Task, normalize_document);
  r.set("delete_normalized_import", RunsOn::Window, delete_normalized_import);
}

}  // namespace tw
