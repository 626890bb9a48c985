/*
 * Decides which paths the page may use, and reads files for it. Dialog answers fill a shared set
 * of granted paths; a request's path is looked up in that set and then in the library, and one
 * that qualifies by neither is refused before the file is read. Errors are JSON texts, so callers
 * can pass them on unchanged.
 */
#include "desktop/file_read.hpp"
#include <sodium.h>
#include <filesystem>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "db/documents.hpp"
#include "shell/shell_files.hpp"

namespace tw::desktop {

namespace {

constexpr size_t kMaxReadBytes = 512u * 1024u * 1024u;

// Without a database, or when its lock cannot be had, the answer is no and only the other grounds
// for access count.
bool in_library(AppContext& ctx, const std::string& path) {
  if (!ctx.db) return false;
  auto lock = ctx.db->lock();
  if (!lock) return false;
  return db::is_library_path(**lock, path);
}

bool is_debug_log(const std::string& path) {
  auto log = debug_log_path();
  return log && log->string() == path;
}

}  // namespace

void GrantedFiles::grant(const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.insert(path);
}

bool GrantedFiles::granted(const std::string& path) {
  std::lock_guard lock(mutex_);
  return paths_.contains(path);
}

// The parse does not throw: a cancelled dialog's null or malformed text is simply not a string and
// grants nothing.
void grant_dialog_answer(GrantedFiles& grants, const std::string& answer_json) {
  auto v = json::Value::parse(answer_json, nullptr, false);
  if (v.is_string()) grants.grant(v.get<std::string>());
}

ChosenPath chosen_path(AppContext& ctx, GrantedFiles& grants, const std::string& args_json, bool allow_debug_log) {
  auto args = json::Value::parse(args_json, nullptr, false);
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
    return {std::nullopt, json::quote("path required")};
  std::string path = args["path"].get<std::string>();
  // The grant set is asked first, so the database is locked only for paths it does not hold.
  if (!grants.granted(path) && !in_library(ctx, path) && !(allow_debug_log && is_debug_log(path))) {
    log::info("[shell] path refused: the user did not choose it");
    return {std::nullopt, json::quote("Datei wurde nicht vom Benutzer gewählt.")};
  }
  return {std::move(path), {}};
}

bool chosen_file_exists(const std::string& path) {
  std::error_code ec;
  // With the error code a failed lookup gives false instead of throwing; a directory gives false
  // too.
  return std::filesystem::is_regular_file(path, ec);
}

FileReadReply read_granted_file(AppContext& ctx, GrantedFiles& grants, const std::string& args_json) {
  auto args = json::Value::parse(args_json, nullptr, false);
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
    return {false, json::quote("read_file: path required")};
  const std::string path = args["path"].get<std::string>();
  if (!grants.granted(path) && !in_library(ctx, path)) {
    log::info("[shell] read_file refused for a path the user did not choose");
    return {false, json::quote("Datei wurde nicht vom Benutzer gewählt.")};
  }
  auto read = read_file_bytes(path, kMaxReadBytes);
  if (!read) return {false, json::quote("Datei konnte nicht gelesen werden.")};
  const std::string& bytes = *read;
  // The length includes the NUL the encoder writes: 3 bytes need 5 characters here, cut to 4
  // below.
  std::string b64(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.size() - 1);  // the terminating NUL
  return {true, json::quote(b64)};
}

}  // namespace tw::desktop
