// Whole-file reads and replacements, and the owned file descriptor they use: the one
// place the back end does either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "base/error.hpp"

namespace tw {

// An open file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result; closing can be where a write fails.
  bool close();

 private:
  int fd_;
};

// Writes all of `bytes`, resuming after interruptions; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

// The mkostemp pattern of a hidden file beside a destination named `name` in `dir`,
// ending ".tw-XXXXXX" (not the destination's extension, so no watcher takes it for one).
std::string staged_file_pattern(const std::filesystem::path& dir, std::string_view name);

// Replaces `target` with `bytes` through a private temporary file beside it (O_EXCL, so
// nobody can slip in a file or a link), synced and renamed over the target: a failure
// leaves the old contents, never half a file. The new file gets `mode`.
std::expected<void, IoError> replace_file_contents(const std::filesystem::path& target, std::string_view bytes,
                                                   mode_t mode = 0600);

// The file's bytes. A file larger than `max_bytes` is refused with EFBIG before it is
// read, so a caller's cap also bounds memory; a growing file is cut at the cap + 1 and
// refused the same way.
std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path,
                                                    size_t max_bytes = std::numeric_limits<size_t>::max());

// The rest of an open file, by the same rules as read_file_bytes; with `regular_only`
// anything but a regular file is refused with not_a_regular_file_error().
std::expected<std::string, IoError> read_fd_bytes(int fd, size_t max_bytes, bool regular_only);

// Largest document any step takes in (1 GiB); exactly this size is still accepted.
inline constexpr uint64_t kMaxDocumentBytes = 1'073'741'824;

// A document a user or caller names: a regular file of at most kMaxDocumentBytes. A
// folder, device, FIFO or socket is refused without waiting for it (/dev/zero would fill the
// memory, a FIFO never end), with a German text in the error's display.
std::expected<std::string, IoError> read_document_bytes(const std::filesystem::path& path);
IoError not_a_regular_file_error();

}  // namespace tw
