/*
 * Puts files in place for the worker without overwriting any, and looks after its temporary
 * staging folders. A move asks unique_output_path for a name and then lets the kernel refuse it if
 * it was taken meanwhile, falling back from rename to hard link to copy. Staging folders carry the
 * process id in their name, which is how sweep_stale_staging matches a leftover to its dead owner.
 */
#include "worker/file_moves.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "worker/auto_export.hpp"

namespace tw::worker {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingPrefix = "tw-stage-";

fs::path temp_root() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : base;
}

std::string errno_text(int err) { return IoError::from_errno(err).display; }

// Copies `from` into a new file at `to`; EEXIST when the name is taken (nothing
// written then). The copy is synced before it counts.
int copy_exclusive(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return errno;
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (out.get() < 0) return errno;
  char buf[64 * 1024];
  int err = 0;
  while (true) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if (!write_all(out.get(), std::string_view(buf, static_cast<size_t>(n)))) {
      err = errno;
      break;
    }
  }
  if (!err && ::fsync(out.get()) != 0) err = errno;
  if (!out.close() && !err) err = errno ? errno : EIO;
  // A broken copy is deleted, so a failed move leaves just the source. EEXIST tells the caller
  // that the name is taken and makes it try again, so a late one is turned into EIO.
  if (err) {
    ::unlink(to.c_str());
    return err == EEXIST ? EIO : err;
  }
  return 0;
}

}  // namespace

std::expected<fs::path, std::string> move_without_replacing(const fs::path& from, const fs::path& wanted) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // With a.pdf taken the name is a_1.pdf; if that one appears before the rename, EEXIST brings
    // the loop back here and a_2.pdf is chosen.
    auto dest = unique_output_path(wanted);
    if (!dest) return std::unexpected(format("kein freier Name für {}", wanted.string()));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, dest->c_str(), RENAME_NOREPLACE) == 0) return *dest;
    int err = errno;
    if (err == EEXIST) continue;  // appeared after the name was chosen
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the no-replace rename: a hard link refuses a taken name too.
      if (::link(from.c_str(), dest->c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) return std::unexpected(errno_text(errno));
        return *dest;
      }
      err = errno;
      if (err == EEXIST) continue;
      // EXDEV and EPERM mean that a hard link cannot be made here, so the copy below takes over;
      // other errors end the move.
      if (err != EXDEV && err != EPERM) return std::unexpected(errno_text(err));
    } else if (err != EXDEV) {
      return std::unexpected(errno_text(err));
    }
    int copied = copy_exclusive(from, *dest);
    if (copied == EEXIST) continue;
    if (copied != 0) return std::unexpected(errno_text(copied));
    if (::unlink(from.c_str()) != 0) return std::unexpected(errno_text(errno));
    return *dest;
  }
  return std::unexpected(format("kein freier Name für {}", wanted.string()));
}

StagingDir::StagingDir() {
  std::string pattern = (temp_root() / format("{}{}-XXXXXX", kStagingPrefix, ::getpid())).string();
  // mkdtemp replaces the X characters in place and creates the folder. When it fails path_ stays
  // empty, and the destructor then removes nothing.
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

StagingDir::~StagingDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void sweep_stale_staging() {
  std::error_code ec;
  const uid_t me = ::getuid();
  for (fs::directory_iterator it(temp_root(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(kStagingPrefix)) continue;
    // For tw-stage-1234-aB3xYz the rest is 1234-aB3xYz, and the digits before the dash give
    // process 1234.
    std::string_view rest = std::string_view(name).substr(kStagingPrefix.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) continue;
    auto pid = text::parse_unsigned_decimal(rest.substr(0, dash));
    // kill treats 0 and negative numbers as process groups, and a larger value would not fit a
    // positive pid_t.
    if (!pid || *pid == 0 || *pid > 0x7fffffff) continue;
    struct stat st{};
    // lstat does not follow links, so a link with a matching name is left alone.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    const auto owner = static_cast<pid_t>(*pid);
    if (owner == ::getpid()) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

bool write_private_file(const fs::path& p, const std::string& bytes) {
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  bool ok = write_all(fd.get(), bytes);
  // Closing can report a write error too, so both results count.
  return fd.close() && ok;
}

}  // namespace tw::worker
