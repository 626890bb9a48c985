// File work behind the shell's small commands: replacing a file whole, the rolling
// debug log, and turning dropped files and folders into importable documents.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"

namespace tw {


inline constexpr uint64_t kDebugLogCapBytes = 2'000'000;

// Appends "[<ms>] <line>\n" to "debug.log" in the data folder, emptying a log that has
// grown beyond the cap first. Never fails.
void append_debug_log(std::string_view line);
// Makes sure "debug.log" exists and answers its path.
std::optional<std::filesystem::path> debug_log_path();

// "pdf", "tif", "tiff", "msg", "eml", "jpg", "jpeg", "png", "docx", "xlsx" after the
// text's last ".", without regard to ASCII case.
bool is_importable_extension(std::string_view text);

struct ImportWalkLimits {
  size_t max_paths = 500;
  int max_depth = 7;
  // A walk stops after this many folder entries, importable or not, so a huge folder
  // without documents cannot hold the window.
  size_t max_entries_visited = 50'000;
};

// Given files that are importable stay as given; given folders are walked (hidden and
// "~$" entries skipped, links to folders not followed, depth 0 to 7) until 500 paths
// are collected. The answer is sorted byte-wise.
std::vector<std::string> expand_import_paths(const std::vector<std::string>& paths,
                                             const ImportWalkLimits& limits = {});

// The first process argument when it does not begin with "-" and names an existing
// file or folder.
std::optional<std::string> cli_file_arg(const std::optional<std::string>& first_argument);

}  // namespace tw
