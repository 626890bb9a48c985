// Commands of the context-menu family: the file manager's "Schwärzen mit Tarnwerk" entry.
// Their errors are plain texts, which the front end shows unchanged.
#include <cerrno>
#include <cstring>

#include "base/format.hpp"
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "platform/environment.hpp"
#include "platform/file_manager_entry.hpp"

namespace tw {
namespace {

constexpr std::string_view kNoApplicationsDir =
    "Der Anwendungsordner des Benutzers ist unbekannt (weder XDG_DATA_HOME noch HOME gesetzt).";

// Needs both the program's path and the user's applications folder before anything is registered;
// the first one missing ends the command with its own text.
CommandReply register_context_menu(Call&) {
  auto program = platform::program_path();
  // No system call has failed here, so the text is built from ENOENT by hand, in the form "message
  // (os error number)".
  if (!program) return reply_plain_error(format("{} (os error {})", std::strerror(ENOENT), ENOENT));
  auto dir = platform::user_applications_dir();
  if (!dir) return reply_plain_error(kNoApplicationsDir);
  if (auto r = platform::register_file_manager_entry(*program, *dir); !r) return reply_plain_error(r.error());
  return reply_null();
}

// Always answers null: an unknown folder means there is nothing to remove, and no result of the
// removal is reported.
CommandReply unregister_context_menu(Call&) {
  if (auto dir = platform::user_applications_dir()) platform::unregister_file_manager_entry(*dir);
  return reply_null();
}

CommandReply context_menu_status(Call&) {
  auto dir = platform::user_applications_dir();
  // An unknown folder counts as "not registered" rather than as an error.
  return reply_json(dir && platform::file_manager_entry_exists(*dir) ? "true" : "false");
}

}  // namespace

void register_context_menu_commands(CommandRegistry& r) {
  r.set("register_windows_context_menu", RunsOn::Task, register_context_menu);
  r.set("unregister_windows_context_menu", RunsOn::Task, unregister_context_menu);
  r.set("get_windows_context_menu_status", RunsOn::Task, context_menu_status);
}

}  // namespace tw
