#include "platform/file_manager_entry.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/environment.hpp"

extern char** environ;

namespace tw::platform {

namespace fs = std::filesystem;

namespace {

// The types the import turns into PDF, and PDF itself.
constexpr std::string_view kImportableMimeTypes =
    "application/pdf;image/tiff;image/jpeg;image/png;message/rfc822;application/vnd.ms-outlook;"
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document;"
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet;";

std::string os_error_text(int err) { return format("{} (os error {})", std::strerror(err), err); }

// Valid UTF-8 stays; every invalid byte becomes U+FFFD.
std::string as_utf8(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) text::append_utf8(out, text::next_code_point(s, i));
  return out;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A private file beside the target, renamed over it once complete: a failed write
// leaves the older entry (or none), never half an entry a file manager would parse.
std::expected<void, int> write_file_atomically(const fs::path& target, std::string_view bytes) {
  std::string temp = (target.parent_path() / ".tw-entry-XXXXXX").string();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  auto fail = [&](int err) -> std::expected<void, int> {
    ::unlink(temp.c_str());
    return std::unexpected(err);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<size_t>(n);
  }
  // Readable like any other desktop entry of the user; mkostemp made it 0600.
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

// update-desktop-database rebuilds mimeinfo.cache, which some file managers read
// instead of scanning the folder. Without the tool the entry still works for those
// that scan, so its absence is only logged.
void refresh_mime_cache(const fs::path& applications_dir) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "update-desktop-database";
  std::string dir = applications_dir.string();
  std::vector<char*> argv{program.data(), dir.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log::warn("[context-menu] update-desktop-database not started: {}", os_error_text(rc));
    return;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    log::warn("[context-menu] update-desktop-database failed for {}", dir);
}

}  // namespace

std::optional<fs::path> user_applications_dir() {
  if (auto v = unicode_env("XDG_DATA_HOME"); v && !v->empty() && fs::path(*v).is_absolute())
    return fs::path(*v) / "applications";
  if (auto home = unicode_env("HOME"); home && !home->empty() && fs::path(*home).is_absolute())
    return fs::path(*home) / ".local" / "share" / "applications";
  return std::nullopt;
}

std::string desktop_exec_program(std::string_view program) {
  // Inside a quoted argument `"`, `` ` ``, `$` and `\` take a backslash; `%` is a field
  // code everywhere and is doubled.
  std::string quoted = "\"";
  for (char c : as_utf8(program)) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The value is then a string value, whose own escapes apply on top.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string desktop_entry_text(const fs::path& program) {
  return format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.4\n"
      "Name={}\n"
      "Exec={} %f\n"
      "MimeType={}\n"
      "NoDisplay=true\n"
      "Terminal=false\n",
      kFileManagerEntryLabel, desktop_exec_program(program.string()), kImportableMimeTypes);
}

std::expected<void, std::string> register_file_manager_entry(const fs::path& program,
                                                             const fs::path& applications_dir) {
  std::error_code ec;
  fs::create_directories(applications_dir, ec);
  if (ec)
    return std::unexpected(
        format("Fehler beim Anlegen des Ordners {}: {}", applications_dir.string(), os_error_text(ec.value())));
  if (auto w = write_file_atomically(applications_dir / kDesktopEntryFileName, desktop_entry_text(program)); !w)
    return std::unexpected(format("Fehler beim Schreiben des Dateimanager-Eintrags: {}", os_error_text(w.error())));
  refresh_mime_cache(applications_dir);
  return {};
}

void unregister_file_manager_entry(const fs::path& applications_dir) {
  std::error_code ec;
  fs::remove(applications_dir / kDesktopEntryFileName, ec);
  if (ec) log::warn("[context-menu] entry not removed: {}", ec.message());
  if (fs::is_directory(applications_dir, ec)) refresh_mime_cache(applications_dir);
}

bool file_manager_entry_exists(const fs::path& applications_dir) {
  std::error_code ec;
  return fs::is_regular_file(applications_dir / kDesktopEntryFileName, ec);
}

}  // namespace tw::platform
