// What the process learns about itself from the operating system: environment
// variables as Unicode text, the running program file, its first argument.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// The variable's value when it is set and valid UTF-8 (an empty value counts as set).
std::optional<std::string> unicode_env(const char* name);

// The full path of the running program file and its folder.
std::optional<std::filesystem::path> program_path();
std::optional<std::filesystem::path> program_dir();

// The first command-line argument after the program path, if there is one.
std::optional<std::string> first_process_argument();

}  // namespace tw::platform
