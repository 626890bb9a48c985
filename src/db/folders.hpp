// The account's folders. A folder is also a case: its pseudonyms and aliases live in
// the case tables under the folder's id. The caller holds the connection's lock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "db/connection.hpp"

namespace tw::db {

struct Folder {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  int64_t created_at = 0;
};

void write_folder(json::Writer& w, const Folder& f);

// By name, ASCII letters without case (NOCASE): umlauts compare by their UTF-8 bytes.
std::expected<std::vector<Folder>, CommandError> list_folders(Connection& conn, const std::string& user_id);

DbResult<void> insert_folder(Connection& conn, const std::string& user_id, const Folder& folder);

// Gives the folder a new name, stored as given like a new folder's; another account's
// folder or an unknown id is left as it is.
DbResult<void> rename_folder(Connection& conn, const std::string& user_id, const std::string& id,
                             const std::string& name);

// The folder with its case rows, all or nothing; another account's folder is left.
std::expected<void, CommandError> delete_folder(Connection& conn, const std::string& user_id, const std::string& id);

}  // namespace tw::db
