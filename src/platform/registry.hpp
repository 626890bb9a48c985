// The registry, reached through the platform's `reg` program as a child process.
//
// On this platform `reg` is our own stand-in (tools/reg) over INI-style files; it
// prints what the Windows tool prints, so callers parse its output the same way.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

struct RegOutput {
  int exit_status = -1;  // -1 when the program ended by a signal
  std::string standard_output;
  std::string standard_error;
};

// VX_REG when set (used alone); else "reg" beside the running program; else the
// build's own tools folder.
std::filesystem::path reg_program();

// Starts `reg` with `args` (no shell, no standard input, both outputs captured) and
// waits for it. The error is the operating system's text when it cannot be started.
std::expected<RegOutput, std::string> run_reg(const std::vector<std::string>& args);

// "query", key, "/v", value name; nothing when `reg` cannot be started.
std::optional<RegOutput> reg_query(std::string_view key, std::string_view value_name);

}  // namespace tw::platform
