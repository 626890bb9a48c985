#include "db/data_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "base/error.hpp"
#include "base/app_identity.hpp"
#include "base/format.hpp"

namespace tw::db {

namespace {
// Held locked by the one process that works on a data folder.
constexpr const char* kDataDirLockFileName = "tarnwerk.lock";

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

std::expected<void, std::string> own_data_dir(const std::filesystem::path& dir) {
  // Folders this process owns. Their lock descriptors stay open until the process ends,
  // when the system releases the lock, also after a kill.
  static std::mutex mutex;
  static std::set<std::string> owned;
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(dir, ec);
  if (ec) canonical = dir;
  std::lock_guard lock(mutex);
  if (owned.contains(canonical.string())) return {};
  const std::filesystem::path file = canonical / kDataDirLockFileName;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return std::unexpected(format("Datenordner nicht sperrbar ({}): {}", canonical.string(), std::strerror(errno)));
  }
  // flock, not fcntl: a record lock would vanish when any other descriptor of the same
  // file is closed in this process.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return std::unexpected(
          format("Der Datenordner {} wird bereits von einem anderen Tarnwerk-Prozess verwendet. Bitte diesen "
                 "zuerst beenden.",
                 canonical.string()));
    }
    return std::unexpected(format("Datenordner nicht sperrbar ({}): {}", canonical.string(), std::strerror(err)));
  }
  owned.insert(canonical.string());
  return {};
}

}  // namespace tw::db
