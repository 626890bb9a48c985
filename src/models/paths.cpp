#include "models/paths.hpp"

#include <array>
#include <system_error>

#include "base/app_identity.hpp"
#include "platform/environment.hpp"

namespace tw::models {

namespace fs = std::filesystem;

namespace {

using platform::unicode_env;

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

}  // namespace

std::optional<fs::path> models_dir() {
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
  for (const auto& c : candidates) {
    for (const char* entry : {"xlmr_pii", "gliner", "ner", "paddle"}) {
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
  for (const auto& base : {models_dir(), resources_dir()}) {
    if (!base) continue;
    fs::path p = *base / fs::path(relative);
    if (exists_following_links(p)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_model_path_sized(std::string_view relative, std::uint64_t expected_size) {
  for (const auto& base : {models_dir(), resources_dir()}) {
    if (!base) continue;
    fs::path p = *base / fs::path(relative);
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(p, ec))) continue;
    auto size = fs::file_size(p, ec);
    if (!ec && size == expected_size) return p;
  }
  return std::nullopt;
}

}  // namespace tw::models
