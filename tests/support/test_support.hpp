// Shared helpers for the test suites: private temporary folders and the headless tool.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/shared.hpp"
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

// A complete PDF of the given object bodies, numbered from 1 (object 1 the catalog), with
// its cross-reference table; `trailer_extra` goes into the trailer after /Root.
std::string pdf_from_objects(const std::vector<std::string>& objs, const std::string& trailer_extra = "");

// The first column of the first row of `sql` as text ("NULL" for a null, "" without a
// row), on the shared connection or on a database file opened read-only beside a
// running program.
std::string query_text(SharedDb& db, const std::string& sql);
std::string query_file(const std::filesystem::path& db_path, const std::string& sql);

// Polls `done` until it holds or `limit` has passed; answers its last value.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The Secret Service tests run their inner tests inside a private D-Bus session with an
// unlocked gnome-keyring. Whether both tools are installed (otherwise the outer test skips):
bool keyring_session_tools_present();
// Runs this test program again with `--gtest_filter=<filter>` inside such a session (a
// private HOME, runtime and data folder; TW_SECRET_SESSION=1); answers its output and
// sets its exit status.
std::string run_in_keyring_session(const std::string& filter, int timeout_seconds, int* status);

}  // namespace tw::test
