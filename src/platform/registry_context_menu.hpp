// The context-menu entries of the Windows Explorer, kept in the current user's part of
// the registry and written through the `reg` program. This platform's file manager uses
// the desktop entry (file_manager_entry.hpp); these rules stay here so that the entries
// a Windows build writes can be checked against the `reg` stand-in.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tw::platform {

// Quoted program path, one blank, quoted "%1": a path with blanks stays one argument.
std::string registry_command_line(std::string_view program);

// Label, icon and command under the all-files key and the .pdf association. Only a
// `reg` that cannot be started fails (for the all-files label or command); an exit
// status is never examined, and keys already written stay.
std::expected<void, std::string> register_registry_context_menu(std::string_view program);

// Deletes both keys; every outcome is ignored.
void unregister_registry_context_menu();

// True when `reg query` of the all-files key ends with status 0.
bool registry_context_menu_exists();

}  // namespace tw::platform
