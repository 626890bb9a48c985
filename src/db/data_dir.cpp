#include "db/data_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "base/error.hpp"
#include "base/app_identity.hpp"

namespace tw::db {

namespace {
// The folder holds client data: only its owner may enter it, the protection a
// per-user application-data folder gives by default elsewhere.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& p) {
  std::error_code ec;
  bool existed = std::filesystem::exists(p, ec);
  std::filesystem::create_directories(p, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec).display);
  if (!existed) ::chmod(p.c_str(), 0700);
  return {};
}
}  // namespace

std::expected<std::filesystem::path, std::string> data_dir() {
  if (const char* v = std::getenv("VX_DATA_DIR"); v && *v) {
    std::filesystem::path p(v);
    if (auto r = create_private_dirs(p); !r) return std::unexpected(r.error());
    return p;
  }
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::filesystem::path(h) / ".local" / "share";
  } else {
    return std::unexpected(std::string("unknown path"));
  }
  return base / kAppIdentifier;
}

CommandError data_dir_not_found() { return CommandError::msg("Datenverzeichnis nicht gefunden"); }

std::expected<std::filesystem::path, CommandError> database_path() {
  auto dir = data_dir();
  if (!dir) return std::unexpected(data_dir_not_found());
  return *dir / kDatabaseFileName;
}

}  // namespace tw::db
