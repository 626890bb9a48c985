#include "platform/file_manager_entry.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_io.hpp"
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
    log::warn("[context-menu] update-desktop-database not started: {}", IoError::from_errno(rc).display);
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
  for (char c : text::lossy_utf8(program)) {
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
        format("Fehler beim Anlegen des Ordners {}: {}", applications_dir.string(), IoError::from_error_code(ec).display));
  // Replaced as a whole: a file manager never parses half an entry. Readable like any
  // other desktop entry of the user.
  if (auto w = replace_file_contents(applications_dir / kDesktopEntryFileName, desktop_entry_text(program), 0644); !w)
    return std::unexpected(format("Fehler beim Schreiben des Dateimanager-Eintrags: {}", w.error().display));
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
