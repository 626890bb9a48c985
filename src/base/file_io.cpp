/*
 * Reads and replaces whole files through POSIX descriptors and reports failures as IoError values.
 * The path-based readers open the file and hand the descriptor to read_fd_bytes, which checks type
 * and size before it reads; they differ in how they open and what they accept. A replacement is
 * staged in the target's own directory, because rename works only within one file system. errno is
 * saved right after a failing call, since the cleanup that follows can overwrite it.
 */
#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tw {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The member becomes -1 before the call, so the destructor cannot close the same number again once
// the system has reused it. On an empty object this returns false with EBADF.
bool UniqueFd::close() { return ::close(std::exchange(fd_, -1)) == 0; }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than offered; the loop goes on with the remainder.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string staged_file_pattern(const std::filesystem::path& dir, std::string_view name) {
  // The staged name carries the destination's name only to be recognisable; mkostemp's
  // letters make it unique. A destination name near the file system's limit must still
  // get a staged file, so the borrowed part is shortened, never inside a UTF-8 sequence.
  constexpr std::string_view kSuffix = ".tw-XXXXXX";
  long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;
  // Leaves space for the leading dot and the 10-byte suffix: a limit of 255 gives 255 - 10 - 1 =
  // 244 bytes for the borrowed name.
  const size_t room = static_cast<size_t>(limit) > kSuffix.size() + 1 ? static_cast<size_t>(limit) - kSuffix.size() - 1 : 0;
  size_t keep = std::min(name.size(), room);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string staged = ".";
  staged += name.substr(0, keep);
  staged += kSuffix;
  return (dir / staged).string();
}

std::expected<void, IoError> replace_file_contents(const std::filesystem::path& target, std::string_view bytes,
                                                   mode_t mode) {
  namespace fs = std::filesystem;
  // An empty path gives ENOENT; one that ends in a slash, such as "out/", gives EISDIR.
  if (!target.has_filename()) return std::unexpected(IoError::from_errno(target.empty() ? ENOENT : EISDIR));
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp = staged_file_pattern(dir, target.filename().string());
  // mkostemp replaces the X letters inside temp, so from here on temp names the real file. It is
  // created with mode 0600, which is why that mode needs no fchmod below.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  int err = 0;
  if (!write_all(fd.get(), bytes) || (mode != 0600 && ::fchmod(fd.get(), mode) != 0) || ::fsync(fd.get()) != 0)
    err = errno;
  // Closes after a failed write as well, but the first error is the one reported.
  if (!fd.close() && err == 0) err = errno;
  // Comes last, so the target's name moves to the new file only once its bytes are synced and
  // closed without error.
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(IoError::from_errno(err));
  }
  return {};
}

std::expected<std::string, IoError> read_fd_bytes(int fd, size_t max_bytes, bool regular_only) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (regular_only && !S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  std::string bytes;
  if (S_ISREG(st.st_mode)) {
    // Refuses by the reported size before any memory is reserved. The loop checks again, because a
    // file can grow meanwhile and a pipe or device has no usable size here.
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return std::unexpected(IoError::from_errno(EFBIG));
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) return std::unexpected(IoError::from_errno(EFBIG));
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path, size_t max_bytes) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return std::unexpected(IoError::from_errno(errno));
  // Devices and FIFOs are accepted here, and opening a FIFO can wait for a writer; a directory is
  // still refused with EISDIR.
  return read_fd_bytes(f.get(), max_bytes, false);
}

IoError not_a_regular_file_error() {
  // This code is neither not_found() nor permission_denied(), so a conversion to CommandError
  // keeps the German text.
  return IoError{std::make_error_code(std::errc::invalid_argument),
                 "keine gewöhnliche Datei (Ordner, Gerät, FIFO oder Socket) — nicht gelesen"};
}

std::expected<std::string, IoError> read_document_bytes(const std::filesystem::path& path) {
  // Non-blocking, so that opening a FIFO without a writer returns at once; a regular
  // file reads the same either way.
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (f.get() < 0) {
    // A socket cannot be opened at all.
    if (errno == ENXIO) return std::unexpected(not_a_regular_file_error());
    return std::unexpected(IoError::from_errno(errno));
  }
  auto bytes = read_fd_bytes(f.get(), kMaxDocumentBytes, true);
  // Only the display text is replaced; the code stays file_too_large, so callers can still test
  // for it.
  if (!bytes && bytes.error().code == std::errc::file_too_large)
    return std::unexpected(IoError{bytes.error().code, "Datei ist größer als das Limit von 1 GB — nicht gelesen"});
  return bytes;
}

}  // namespace tw
