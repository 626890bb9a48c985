// Where the user's data lives.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace tw::db {

// VX_DATA_DIR when set (created with its parents); otherwise $XDG_DATA_HOME/<app-id>
// or ~/.local/share/<app-id>, which is not created here. The error is a display text.
std::expected<std::filesystem::path, std::string> data_dir();

// "Datenverzeichnis nicht gefunden", for callers that have no better wording.
CommandError data_dir_not_found();

// The database file inside the data folder; `data_dir_not_found` without a folder.
std::expected<std::filesystem::path, CommandError> database_path();

// Makes this process the one owner of the data folder for the rest of its life: an
// exclusive lock on a file inside it. Two processes on one folder would each count the
// other's running jobs as interrupted and run them again. Taking it again in the same
// process succeeds; another process holding it gives a German message naming the folder.
std::expected<void, std::string> own_data_dir(const std::filesystem::path& dir);

}  // namespace tw::db
