/*
 * Writes, deletes and looks up the Explorer menu keys by running `reg` once per value or key.
 * Registration covers the all-files key first and the .pdf key second, each with a label, an icon
 * and a `command` subkey. The all-files label and command alone decide whether it reports an
 * error.
 */
#include "platform/registry_context_menu.hpp"

#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "platform/registry.hpp"

namespace tw::platform {

namespace {

constexpr std::string_view kAllFilesKey = "HKCU\\Software\\Classes\\*\\shell\\Tarnwerk";
constexpr std::string_view kPdfKey = "HKCU\\Software\\Classes\\SystemFileAssociations\\.pdf\\shell\\Tarnwerk";
constexpr std::string_view kLabel = "Schwärzen mit Tarnwerk";

// Builds for example `add KEY /ve /d DATA /f`, where `/ve` addresses the key's default value. `/f`
// overwrites without asking, which matters because the child has no input to answer from.
std::expected<RegOutput, std::string> reg_add(std::string_view key, std::vector<std::string> value_args,
                                              std::string_view data) {
  std::vector<std::string> args{"add", std::string(key)};
  args.insert(args.end(), value_args.begin(), value_args.end());
  args.insert(args.end(), {"/d", std::string(data), "/f"});
  return run_reg(args);
}

}  // namespace

std::string registry_command_line(std::string_view program) { return format("\"{}\" \"%1\"", text::lossy_utf8(program)); }

std::expected<void, std::string> register_registry_context_menu(std::string_view program_path) {
  std::string program = text::lossy_utf8(program_path);
  std::string command_line = registry_command_line(program);
  std::string all_files_command = format("{}\\command", kAllFilesKey);
  // If `reg` cannot be started here, the function returns before any other key is attempted.
  if (auto r = reg_add(kAllFilesKey, {"/ve"}, kLabel); !r)
    return std::unexpected(format("Fehler beim Registrieren des Hauptschlüssels: {}", r.error()));
  (void)reg_add(kAllFilesKey, {"/v", "Icon"}, program);
  if (auto r = reg_add(all_files_command, {"/ve"}, command_line); !r)
    return std::unexpected(format("Fehler beim Registrieren des Befehls: {}", r.error()));
  (void)reg_add(kPdfKey, {"/ve"}, kLabel);
  (void)reg_add(kPdfKey, {"/v", "Icon"}, program);
  (void)reg_add(format("{}\\command", kPdfKey), {"/ve"}, command_line);
  return {};
}

void unregister_registry_context_menu() {
  (void)run_reg({"delete", std::string(kAllFilesKey), "/f"});
  (void)run_reg({"delete", std::string(kPdfKey), "/f"});
}

bool registry_context_menu_exists() {
  // Looks at the all-files key alone, so a leftover .pdf key does not count as registered.
  auto r = run_reg({"query", std::string(kAllFilesKey)});
  return r && r->exit_status == 0;
}

}  // namespace tw::platform
