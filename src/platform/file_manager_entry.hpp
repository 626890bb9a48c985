// The "Schwärzen mit Tarnwerk" entry of the file manager's context menu.
//
// On this platform the entry is a hidden desktop entry in the user's applications
// folder that names the importable document types; file managers offer it under
// "Open with" for those types. Registering never touches `mimeapps.list`, so the
// user's default applications stay as they are.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

inline constexpr std::string_view kDesktopEntryFileName = "de.tarnwerk.studio-redact.desktop";
inline constexpr std::string_view kFileManagerEntryLabel = "Schwärzen mit Tarnwerk";

// $XDG_DATA_HOME/applications, else ~/.local/share/applications; nothing when neither
// variable names an absolute folder.
std::optional<std::filesystem::path> user_applications_dir();

// One `Exec` argument holding `program`, quoted and escaped by the desktop-entry rules
// (the argument quoting first, then the string-value escapes). Bytes that are not
// UTF-8 become U+FFFD, since a desktop entry is UTF-8 text.
std::string desktop_exec_program(std::string_view program);

// The whole entry for `program`.
std::string desktop_entry_text(const std::filesystem::path& program);

// Writes the entry into `applications_dir` (created when missing) in place of any older
// one and refreshes the folder's MIME cache. The error is German text for the user.
std::expected<void, std::string> register_file_manager_entry(const std::filesystem::path& program,
                                                             const std::filesystem::path& applications_dir);

// Removes the entry (a missing one included) and refreshes the MIME cache.
void unregister_file_manager_entry(const std::filesystem::path& applications_dir);

// The entry counts as present when its file exists.
bool file_manager_entry_exists(const std::filesystem::path& applications_dir);

}  // namespace tw::platform
