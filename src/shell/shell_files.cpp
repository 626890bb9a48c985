/*
 * Keeps the capped debug log in the data folder and turns paths from outside into ones the program
 * can open. Import paths take two routes: given files are filtered straight into the result, while
 * given folders go on a stack that a depth-first walk works through under limits on results, depth
 * and entries visited. Unreadable paths are skipped rather than reported.
 */
#include "shell/shell_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/clock.hpp"
#include "base/file_io.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "db/data_dir.hpp"
#include "platform/environment.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// The text after the last "." of the final component; none without a ".", or when
// the only "." is the name's first character.
std::optional<std::string_view> file_extension(std::string_view path) {
  // Only the final component is searched, so a dot in a folder name does not count: "a.b/readme"
  // has no extension, "x.tar.gz" has "gz".
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

void append_debug_log(std::string_view line) {
  auto dir = db::data_dir();
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  fs::path path = *dir / "debug.log";
  struct stat st;
  // A log of exactly 2'000'000 bytes is kept, one byte more empties it. The check comes before the
  // append, so the last line may carry the file over the cap.
  if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kDebugLogCapBytes) {
    UniqueFd trunc(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600));
  }
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return;
  (void)write_all(fd.get(), format("[{}] {}\n", now_ms(), line));
}

std::optional<fs::path> debug_log_path() {
  auto dir = db::data_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::nullopt;
  fs::path path = *dir / "debug.log";
  // Opened for the sake of O_CREAT: a missing log is created, and without O_TRUNC an existing one
  // keeps its lines.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::nullopt;
  return path;
}

bool is_importable_extension(std::string_view text) {
  size_t dot = text.find_last_of('.');
  // Text without a dot is taken as the extension itself, so both "pdf" and "scan.PDF" match.
  std::string_view ext = dot == std::string_view::npos ? text : text.substr(dot + 1);
  if (ext.empty()) return false;
  std::string lower;
  for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  static constexpr std::array<std::string_view, 10> kTypes = {"pdf", "tif",  "tiff", "msg",  "eml",
                                                              "jpg", "jpeg", "png",  "docx", "xlsx"};
  return std::find(kTypes.begin(), kTypes.end(), lower) != kTypes.end();
}

std::vector<std::string> expand_import_paths(const std::vector<std::string>& paths, const ImportWalkLimits& limits) {
  std::vector<std::string> out;
  std::vector<std::pair<fs::path, int>> stack;
  for (const auto& p : paths) {
    std::error_code ec;
    // status follows links, so a link to a folder given directly is walked, unlike one found
    // during the walk.
    auto st = fs::status(p, ec);
    if (ec || !fs::exists(st)) continue;
    if (fs::is_directory(st)) {
      stack.emplace_back(fs::path(p), 0);
    } else if (auto ext = file_extension(p); ext && is_importable_extension(*ext)) {
      // Given files are added without a look at max_paths; once they reach it, the folders are not
      // walked.
      out.push_back(p);
    }
  }

  size_t visited = 0;
  bool stop = false;
  while (!stack.empty() && out.size() < limits.max_paths && !stop) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    // A given folder has depth 0. With max_depth 7, a folder at depth 8 is still pushed but
    // dropped here unopened.
    if (depth > limits.max_depth) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end && !stop; it.increment(ec)) {
      if (ec) break;
      // The count runs across all folders of one call and comes before the name filter, so hidden
      // entries use it up too.
      if (++visited > limits.max_entries_visited) {
        stop = true;
        break;
      }
      std::string name = it->path().filename().string();
      if (name.starts_with(".") || name.starts_with("~$")) continue;
      std::error_code tec;
      // The entry's own type: a link to a folder is not walked.
      auto type = it->symlink_status(tec).type();
      if (tec) continue;
      if (type == fs::file_type::directory) {
        stack.emplace_back(dir / name, depth + 1);
      } else if (is_importable_extension(name)) {
        if (out.size() >= limits.max_paths) {
          stop = true;
          break;
        }
        out.push_back(text::lossy_utf8((dir / name).string()));
      }
    }
  }
  // Directory order is unspecified; sorting gives the same set of paths the same order. Duplicates
  // stay.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> cli_file_arg(const std::optional<std::string>& first_argument) {
  if (!first_argument || first_argument->starts_with("-")) return std::nullopt;
  if (!text::is_valid_utf8(*first_argument)) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(fs::status(*first_argument, ec))) return std::nullopt;
  return first_argument;
}

}  // namespace tw
