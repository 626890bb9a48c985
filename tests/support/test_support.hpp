// Shared helpers for the test suites: private temporary folders and the headless tool.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace tw::test {

// A fresh folder (mkdtemp, mode 0700) removed with its content when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path source_dir();
std::filesystem::path binary_dir();

// Runs vx-invoke with the given input lines and VX_DATA_DIR; answers its output lines.
std::vector<std::string> run_invoke(const std::filesystem::path& data_dir, const std::vector<std::string>& lines,
                                    const std::vector<std::string>& extra_args = {});

// Runs one command through vx-invoke and answers its "ok" value (null when there is
// none); event lines are skipped, any other answer fails the calling test.
json::Value invoke_ok(const std::filesystem::path& data_dir, const std::string& cmd, json::Value args);

// Runs a shell command; answers its standard output (exit code in *status if given).
std::string run_command(const std::string& command, int* status = nullptr);

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);

}  // namespace tw::test
