/*
 * Writes an output under a temporary name and renames it over the target on commit, so the target
 * path never shows a half-written file. StagedOutput owns the temporary file until commit or
 * discard sets settled_; otherwise the destructor removes it. All writing must come before either
 * call, since both close the descriptor.
 */
#include "redact/staged_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/file_io.hpp"
#include "base/log.hpp"

namespace tw {

namespace fs = std::filesystem;

bool output_is_input(const fs::path& in_path, const fs::path& out_path) {
  std::error_code ec;
  // Catches links to the same file; an output that does not exist yet falls through to comparing
  // paths.
  if (fs::equivalent(in_path, out_path, ec) && !ec) return true;
  ec.clear();
  fs::path a = fs::weakly_canonical(fs::absolute(in_path, ec), ec);
  if (ec) return false;
  fs::path b = fs::weakly_canonical(fs::absolute(out_path, ec), ec);
  if (ec) return false;
  return a == b;
}

std::expected<StagedOutput, IoError> StagedOutput::create(const fs::path& out_path) {
  fs::path dir = out_path.parent_path();
  if (dir.empty()) dir = ".";
  // Not named *.pdf, so a watched folder does not take the unproven file in.
  std::string pattern = staged_file_pattern(dir, out_path.filename().string());
  // mkostemp fills in the name in place, so it needs a writable, terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkostemp opens with O_CREAT|O_EXCL (which never follows a link) and mode 0600.
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return StagedOutput(out_path, fs::path(buf.data()), fd);
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : out_path_(std::move(other.out_path_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(other.fd_),
      settled_(other.settled_) {
  // The moved-from object must neither close the descriptor nor remove the file.
  other.fd_ = -1;
  other.settled_ = true;
}

StagedOutput::~StagedOutput() {
  close_fd();
  if (!settled_) {
    if (auto r = discard(); !r) log::warn("[redact] could not remove staged output {}: {}", temp_path_.string(), r.error().display);
  }
}

void StagedOutput::close_fd() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<void, IoError> StagedOutput::write_all(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  // Starts afresh, so a second call replaces the earlier content.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return std::unexpected(IoError::from_errno(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // A write may be partial; the loop continues after the bytes taken.
    done += static_cast<size_t>(n);
  }
  // Forces the data to disk before a rename can expose it.
  if (::fsync(fd_) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> StagedOutput::commit() {
  close_fd();
  // On failure settled_ stays false, so the destructor still cleans up.
  if (::rename(temp_path_.c_str(), out_path_.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
  settled_ = true;
  return {};
}

std::expected<void, IoError> StagedOutput::discard() {
  close_fd();
  // A file already gone counts as discarded.
  if (::unlink(temp_path_.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
  settled_ = true;
  return {};
}

}  // namespace tw
