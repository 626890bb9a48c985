/*
 * Gives the tests scratch folders, child processes, small PDFs and one-value database reads.
 * run_command is the base for the process helpers: run_invoke feeds a file of input lines to the
 * headless tool through it, invoke_ok wraps one command for run_invoke and picks out the answer,
 * and the keyring helpers use it to look for tools and to start this test binary again. Their
 * input files live in a TempDir local to the call, which is enough because run_command returns
 * only after the shell has ended.
 */
#include "support/test_support.hpp"

#include <sqlite3.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tw::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tw-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and path_ can
  // be set only after the call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which matters because an exception
  // leaving a destructor would end the test program.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path source_dir() { return TW_SOURCE_DIR; }
std::filesystem::path binary_dir() { return TW_BINARY_DIR; }

std::string run_command(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // The output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits for it.
  int rc = pclose(p);
  // A shell that exits with 3 gives 3; one ended by a signal has no exit code and gives -1.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened adds nothing here, so it reads the same as an empty one.
  ss << f.rdbuf();
  return ss.str();
}

std::string pdf_from_objects(const std::vector<std::string>& objs, const std::string& trailer_extra) {
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // The offset is taken before the object is appended. The header is 9 bytes, so object 1 starts
    // at 9; with the body "<<>>" it takes 20 bytes and object 2 starts at 29.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The count includes the free entry 0 that heads the table, so three objects give "0 4", and
  // /Size in the trailer is 4 as well.
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes, because readers find entries by
    // multiplication; the space before the newline makes up the last byte.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R" + trailer_extra + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::vector<std::string> run_invoke(const std::filesystem::path& data_dir, const std::vector<std::string>& lines,
                                    const std::vector<std::string>& extra_args) {
  TempDir tmp;
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  write_file(tmp / "in.jsonl", input);
  std::string cmd = "VX_DATA_DIR='" + data_dir.string() + "' '" + (binary_dir() / "tools" / "vx-invoke").string() + "'";
  for (const auto& a : extra_args) cmd += " " + a;
  // Standard error is dropped so that log lines cannot mix with the answers. The exit status is
  // not asked for either, so a caller judges the run by its output lines alone.
  cmd += " < '" + (tmp / "in.jsonl").string() + "' 2>/dev/null";
  std::string out = run_command(cmd);
  std::vector<std::string> result;
  std::istringstream ss(out);
  std::string line;
  while (std::getline(ss, line)) result.push_back(line);
  return result;
}

std::string query_text(SharedDb& db, const std::string& sql) {
  // Declared before the statement and the row, the lock is released after both are gone, so no
  // other user of the connection gets in between.
  auto lock = db.lock_ignoring_poison();
  auto st = lock->prepare(sql);
  // SQL that does not prepare comes back in angle brackets, so a failed comparison shows the
  // statement instead of an empty string.
  if (!st) return "<" + sql + ">";
  auto row = st->step();
  if (!row || !*row) return "";
  return st->column_is_null(0) ? "NULL" : st->column_text(0);
}

std::string query_file(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The running program may hold a lock on the file; SQLite then retries for up to two seconds
    // before the read gives up and the answer stays empty.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      auto* text = sqlite3_column_text(st, 0);
      // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied
      // first.
      out = text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(st);
  }
  // A failed open can still leave a handle to release, so the close stands outside the success
  // branch; closing a null handle does nothing.
  sqlite3_close(db);
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the deadline catches a change during the final sleep, and means that even
  // a zero limit calls `done` once.
  return done();
}

json::Value invoke_ok(const std::filesystem::path& data_dir, const std::string& cmd, json::Value args) {
  json::Value line = json::Value::object();
  line["cmd"] = cmd;
  line["args"] = std::move(args);
  json::Value answer;
  for (const auto& l : run_invoke(data_dir, {json::dump(line)})) {
    auto v = json::parse(l);
    // Lines that do not parse are passed over like events. If no answer remains, the result stays
    // null without a test failure raised here.
    if (!v || v->contains("event")) continue;
    EXPECT_TRUE(v->contains("ok")) << l;
    if (v->contains("ok")) answer = (*v)["ok"];
  }
  return answer;
}

bool keyring_session_tools_present() {
  int status = 0;
  run_command("command -v dbus-run-session >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1",
              &status);
  return status == 0;
}

std::string run_in_keyring_session(const std::string& filter, int timeout_seconds, int* status) {
  TempDir home;
  std::filesystem::create_directories(home / "run");
  // A runtime directory has to be closed to other users, and the mode from create_directories
  // depends on the umask.
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  // The link is resolved here, in the test process; inside the script /proc/self/exe would name
  // another program.
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto script = home / "session.sh";
  // The daemon prints variable assignments, which eval brings into this shell so that the test
  // program inherits them. The final exec replaces the shell, so the test program's exit status
  // becomes that of the script.
  write_file(script, "export HOME='" + home.path().string() + "' XDG_RUNTIME_DIR='" + (home / "run").string() +
                         "' XDG_DATA_HOME='" + (home / "share").string() +
                         "'\n"
                         // GLib keeps its type system and bus connection for the life of the
                         // process, which LeakSanitizer would report at exit.
                         "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n"
                         "eval \"$(printf 'test' | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null\n"
                         "TW_SECRET_SESSION=1 exec '" +
                         self + "' --gtest_filter='" + filter + "'\n");
  // On overrun timeout ends the session and reports 124, which tells a hang from an ordinary test
  // failure.
  return run_command("timeout " + std::to_string(timeout_seconds) + " dbus-run-session -- sh '" + script.string() +
                         "' 2>&1",
                     status);
}

}  // namespace tw::test
