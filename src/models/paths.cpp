/*
 * Turns a relative model path into a file on disk by trying the user's models directory and then
 * the folder shipped beside the program. The path is checked as text before it is joined to either
 * base. Nothing is cached, and file system errors count as a candidate that does not match.
 */
#include "models/paths.hpp"

#include <array>
#include <system_error>
#include <vector>

#include "base/app_identity.hpp"
#include "platform/environment.hpp"

namespace tw::models {

namespace fs = std::filesystem;

namespace {

using platform::unicode_env;

// status follows links, so a link whose target is gone counts as missing.
bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Drops the empty step a trailing separator leaves ("/m/models/").
std::vector<fs::path> steps(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& s : p) {
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

}  // namespace

bool is_model_relative_path(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  if (relative.find('\\') != std::string_view::npos || relative.find('\0') != std::string_view::npos) return false;
  // Whole steps are compared: "a/../b" is refused at its second step, while "a..b" passes. `at`
  // moves past each slash and ends beyond the size.
  size_t at = 0;
  while (at <= relative.size()) {
    size_t slash = relative.find('/', at);
    if (slash == std::string_view::npos) slash = relative.size();
    if (relative.substr(at, slash - at) == "..") return false;
    at = slash + 1;
  }
  return true;
}

// A comparison of text only: links and ".." steps are not resolved.
bool path_is_inside(const fs::path& dir, const fs::path& path) {
  if (dir.empty()) return path.is_relative();
  auto d = steps(dir);
  auto p = steps(path);
  if (p.size() < d.size()) return false;
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] != p[i]) return false;
  }
  return true;
}

std::optional<fs::path> models_dir() {
  // A set but empty variable still counts and gives an empty path, so models are then looked up
  // relative to the working directory.
  if (auto v = unicode_env("VX_MODELS_DIR")) return fs::path(*v);
  // The per-user data folder, not VX_DATA_DIR: the models of a user stay shared
  // between data folders.
  if (auto x = unicode_env("XDG_DATA_HOME"); x && !x->empty() && x->front() == '/')
    return fs::path(*x) / kAppIdentifier / "models";
  if (auto h = unicode_env("HOME"); h && !h->empty())
    return fs::path(*h) / ".local" / "share" / kAppIdentifier / "models";
  return std::nullopt;
}

std::optional<fs::path> find_resources_dir(const fs::path& program_dir) {
  const std::array<fs::path, 3> candidates = {program_dir / "resources" / "models", program_dir / "resources",
                                              program_dir / "models"};
  // The folder order decides, not the entry order: any one entry in resources/models wins over
  // everything in resources.
  for (const auto& c : candidates) {
    for (const char* entry : {"xlmr_pii", "gliner", "ner", "paddle", "ocr"}) {
      if (exists_following_links(c / entry)) return c;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> resources_dir() {
  auto dir = platform::program_dir();
  if (!dir) return std::nullopt;
  return find_resources_dir(*dir);
}

std::optional<fs::path> resolve_model_path(std::string_view relative) {
  if (!is_model_relative_path(relative)) return std::nullopt;
  for (const auto& base : {models_dir(), resources_dir()}) {
    if (!base) continue;
    fs::path p = *base / fs::path(relative);
    if (exists_following_links(p)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_model_path_sized(std::string_view relative, std::uint64_t expected_size) {
  if (!is_model_relative_path(relative)) return std::nullopt;
  for (const auto& base : {models_dir(), resources_dir()}) {
    if (!base) continue;
    fs::path p = *base / fs::path(relative);
    std::error_code ec;
    // A candidate of the wrong kind or size is passed over, so an incomplete file in the user's
    // directory does not hide a good shipped one.
    if (!fs::is_regular_file(fs::status(p, ec))) continue;
    auto size = fs::file_size(p, ec);
    if (!ec && size == expected_size) return p;
  }
  return std::nullopt;
}

}  // namespace tw::models
