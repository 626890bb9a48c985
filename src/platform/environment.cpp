/*
 * Reads environment variables and Linux's /proc/self entries, and reports whatever cannot be read
 * or used as an empty optional.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <system_error>

#include "base/file_io.hpp"
#include "base/text.hpp"

namespace tw::platform {

std::optional<std::string> unicode_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied at once, since a later change to the environment may invalidate the pointer.
  std::string s(v);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::filesystem::path> program_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> program_dir() {
  auto exe = program_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<std::string> first_process_argument() {
  auto read = read_file_bytes("/proc/self/cmdline");
  if (!read) return std::nullopt;
  const std::string& all = *read;
  size_t end_of_program = all.find('\0');
  // Arguments are separated by null bytes. For "prog\0a.pdf\0" the first null is at 4, the
  // argument starts at 5 and ends at 10, giving "a.pdf"; "prog\0" alone has size 5 and yields
  // nothing.
  if (end_of_program == std::string::npos || end_of_program + 1 >= all.size()) return std::nullopt;
  size_t start = end_of_program + 1;
  size_t end = all.find('\0', start);
  return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace tw::platform
