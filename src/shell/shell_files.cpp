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
#include "base/format.hpp"
#include "base/text.hpp"
#include "db/data_dir.hpp"
#include "platform/environment.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result; closing can be where a write fails.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (text::is_valid_utf8(s)) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size();) text::append_utf8(out, text::next_code_point(s, i));
  return out;
}

// The text after the last "." of the final component; none without a ".", or when
// the only "." is the name's first character.
std::optional<std::string_view> file_extension(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::expected<void, IoError> replace_file_contents(const fs::path& target, std::string_view bytes) {
  if (!target.has_filename()) return std::unexpected(IoError::from_errno(target.empty() ? ENOENT : EISDIR));
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp = (dir / ("." + target.filename().string() + ".tw-XXXXXX")).string();
  // mkostemp: O_EXCL and mode 0600, so nobody else can slip in a file or a link.
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  int err = 0;
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) err = errno;
  if (!fd.close() && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(IoError::from_errno(err));
  }
  return {};
}

void append_debug_log(std::string_view line) {
  auto dir = db::data_dir();
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  fs::path path = *dir / "debug.log";
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kDebugLogCapBytes) {
    Fd trunc(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600));
  }
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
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
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::nullopt;
  return path;
}

bool is_importable_extension(std::string_view text) {
  size_t dot = text.find_last_of('.');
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
    auto st = fs::status(p, ec);
    if (ec || !fs::exists(st)) continue;
    if (fs::is_directory(st)) {
      stack.emplace_back(fs::path(p), 0);
    } else if (auto ext = file_extension(p); ext && is_importable_extension(*ext)) {
      out.push_back(p);
    }
  }

  size_t visited = 0;
  bool stop = false;
  while (!stack.empty() && out.size() < limits.max_paths && !stop) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth > limits.max_depth) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end && !stop; it.increment(ec)) {
      if (ec) break;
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
        out.push_back(lossy_utf8((dir / name).string()));
      }
    }
  }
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
