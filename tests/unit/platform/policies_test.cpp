// Machine policies: the parsing rules on verbatim Windows output, the registry program
// of this platform, and the command end to end.
#include "platform/policies.hpp"

#include <gtest/gtest.h>

#include "unit/shell/shell_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using platform::RegOutput;
using test::TempDir;

// Exit status 0 and no error text. The rows that need a failing program build RegOutput by hand,
// since a non-zero status voids the output even when it holds a well-formed value.
RegOutput ok_output(std::string text) { return RegOutput{0, std::move(text), ""}; }

// What the Windows tool prints for one value: CRLF lines, four-blank separators.
std::string windows_query(const std::string& name, const std::string& type, const std::string& data) {
  // With empty data the line ends in the blanks after the type, so a parser finds no third word
  // and yields no value.
  return "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Fennek\\Tarnwerk\r\n    " + name + "    " + type + "    " + data +
         "\r\n\r\n";
}

// The type must be exactly REG_SZ, so the expandable and multi-string types give nothing rather
// than unexpanded text. When the output holds several matches the first one wins.
TEST(PolicyRules, TextValues) {
  struct Case {
    RegOutput output;
    std::optional<std::string> value;
  } cases[] = {
      {ok_output(windows_query("AutoUpdateMode", "REG_SZ", "silent")), "silent"},
      {ok_output(windows_query("HotFolderPath", "REG_SZ", "D:\\Eingang\\Scans")), "D:\\Eingang\\Scans"},
      // Only the first blank-separated word of the data is taken.
      {ok_output(windows_query("HotFolderPath", "REG_SZ", "C:\\Program Files\\Eingang")), "C:\\Program"},
      {ok_output(windows_query("AutoUpdateMode", "REG_EXPAND_SZ", "%APPDATA%")), std::nullopt},
      {ok_output(windows_query("AutoUpdateMode", "REG_MULTI_SZ", "a\\0b")), std::nullopt},
      {ok_output(windows_query("AutoUpdateMode", "REG_SZ", "")), std::nullopt},
      // Bytes of the console code page that are not UTF-8 come back replaced.
      {ok_output(windows_query("HotFolderPath", "REG_SZ", "D:\\B\xfcro")), "D:\\B\xEF\xBF\xBDro"},
      {RegOutput{1, windows_query("AutoUpdateMode", "REG_SZ", "silent"), ""}, std::nullopt},
      {RegOutput{1, "", "ERROR: The system was unable to find the specified registry key or value.\r\n"}, std::nullopt},
      {ok_output("AutoUpdateMode REG_SZ first\nAutoUpdateMode REG_SZ second\n"), "first"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::reg_sz_value(c.output), c.value) << c.output.standard_output;
}

// The data is read as a hexadecimal number of at most 32 bits, and everything but zero is true:
// 0x10 is 16, hence true, while 0x100000000 needs 33 bits and gives no value. The prefix must have
// a small x but may be repeated, a plus sign is accepted, and a prefix without digits is no
// number.
TEST(PolicyRules, DwordValues) {
  struct Case {
    RegOutput output;
    std::optional<bool> value;
  } cases[] = {
      {ok_output(windows_query("BlockModelDownload", "REG_DWORD", "0x1")), true},
      {ok_output(windows_query("BlockModelDownload", "REG_DWORD", "0x0")), false},
      {ok_output(windows_query("BlockModelDownload", "REG_DWORD", "0x10")), true},
      {ok_output(windows_query("BlockModelDownload", "REG_DWORD", "0x0x0xffffffff")), true},
      {ok_output(windows_query("BlockModelDownload", "REG_DWORD", "0X1")), std::nullopt},
      {ok_output(windows_query("BlockModelDownload", "REG_DWORD", "0x+0")), false},
      {ok_output(windows_query("BlockModelDownload", "REG_DWORD", "0x100000000")), std::nullopt},
      {ok_output(windows_query("BlockModelDownload", "REG_DWORD", "0x")), std::nullopt},
      {ok_output(windows_query("BlockModelDownload", "REG_SZ", "1")), std::nullopt},
      {RegOutput{1, windows_query("BlockModelDownload", "REG_DWORD", "0x1"), ""}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::reg_dword_flag(c.output), c.value) << c.output.standard_output;
}

// Points both registry hives at files inside the temporary folder, so the machine's own settings
// play no part. Neither file exists at first; a test that needs machine policies creates the "etc"
// folder and the file itself.
class RegistryFiles : public ::testing::Test {
 protected:
  TempDir t;
  // Must stay below the folder member: members are initialised in order of declaration, and these
  // paths are built from it.
  std::map<std::string, std::string> env = {{"VX_REG_MACHINE", (t / "etc" / "registry.ini").string()},
                                            {"VX_REG_USER", (t / "config" / "registry.ini").string()}};

  // Runs the registry program of the build with the test's files.
  std::string reg(const std::string& args, int* status = nullptr) {
    // The variables are given to the child through env, so the test process keeps its own
    // environment. Their values are quoted here, but args goes to the shell as it is, and callers
    // must quote keys themselves. Error text is merged into the returned output.
    std::string cmd = "env";
    for (const auto& [k, v] : env) cmd += " " + k + "=" + test::shell_quote(v);
    cmd += " " + test::shell_quote((test::binary_dir() / "tools" / "reg").string()) + " " + args + " 2>&1";
    return test::run_command(cmd, status);
  }
};

TEST_F(RegistryFiles, StandInPrintsWhatTheWindowsToolPrints) {
  int status = -1;
  // The single quotes belong to the shell command; without them the shell would eat the
  // backslashes.
  std::string key = "'HKLM\\SOFTWARE\\Policies\\Fennek\\Tarnwerk'";
  // The number is given in decimal here and comes back in hexadecimal, just as the short HKLM
  // comes back as the full hive name.
  reg("add " + key + " /v BlockModelDownload /t REG_DWORD /d 1 /f", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reg("query " + key + " /v BlockModelDownload", &status),
            windows_query("BlockModelDownload", "REG_DWORD", "0x1"));
  EXPECT_EQ(status, 0);
  // Key and value names compare without regard to case; the key is echoed as given.
  EXPECT_EQ(reg("query 'HKEY_LOCAL_MACHINE\\software\\policies\\fennek\\tarnwerk' /v blockmodeldownload", &status),
            "\r\nHKEY_LOCAL_MACHINE\\software\\policies\\fennek\\tarnwerk\r\n"
            "    BlockModelDownload    REG_DWORD    0x1\r\n\r\n");

  // A missing value under an existing key gives the error text and status 1, the same pair that
  // the parsing rules turn into "no value".
  EXPECT_EQ(reg("query " + key + " /v HotFolderPath", &status),
            "ERROR: The system was unable to find the specified registry key or value.\r\n");
  EXPECT_EQ(status, 1);
  // A missing key and, below, an unknown hive name fail with the same status as a missing value.
  reg("query 'HKLM\\SOFTWARE\\Anders'", &status);
  EXPECT_EQ(status, 1);
  reg("query 'HKXX\\SOFTWARE' /v x", &status);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(fs::exists(t / "config"));  // the user hive was never touched

  // The user hive: keys with subkeys, default values, deletion of a whole tree.
  std::string menu = "'HKCU\\Software\\Classes\\*\\shell\\Tarnwerk'";
  // No /t is given, so the value is stored as REG_SZ; /ve addresses the key's unnamed value, which
  // queries show as (Default).
  reg("add " + menu + " /ve /d 'Schwärzen mit Tarnwerk' /f", &status);
  EXPECT_EQ(status, 0);
  // The data carries double quotes and a percent sign of its own; the /ve query further down shows
  // that both survive storage unchanged.
  reg("add 'HKCU\\Software\\Classes\\*\\shell\\Tarnwerk\\command' /ve /d '\"/opt/tw/tarnwerk-desktop\" \"%1\"' /f",
      &status);
  EXPECT_EQ(status, 0);
  // Without /v a query lists the key's own values and then the names of its subkeys, but not the
  // values inside them.
  EXPECT_EQ(reg("query " + menu, &status),
            "\r\nHKEY_CURRENT_USER\\Software\\Classes\\*\\shell\\Tarnwerk\r\n"
            "    (Default)    REG_SZ    Schwärzen mit Tarnwerk\r\n\r\n"
            "HKEY_CURRENT_USER\\Software\\Classes\\*\\shell\\Tarnwerk\\command\r\n");
  EXPECT_EQ(reg("query 'HKCU\\Software\\Classes\\*\\shell\\Tarnwerk\\command' /ve"),
            "\r\nHKEY_CURRENT_USER\\Software\\Classes\\*\\shell\\Tarnwerk\\command\r\n"
            "    (Default)    REG_SZ    \"/opt/tw/tarnwerk-desktop\" \"%1\"\r\n\r\n");
  reg("delete " + menu + " /f", &status);
  EXPECT_EQ(status, 0);
  // Asking for the subkey shows that the deletion took the whole tree and not just the key that
  // was named.
  reg("query 'HKCU\\Software\\Classes\\*\\shell\\Tarnwerk\\command'", &status);
  EXPECT_EQ(status, 1);
  // Deleting a key that is already gone is an error, not a silent success.
  reg("delete " + menu + " /f", &status);
  EXPECT_EQ(status, 1);
}

// Takes the whole way from the registry file through the registry program and the parsing rules to
// the JSON reply. The first file has a usable value for each policy; the second tries the edges.
TEST_F(RegistryFiles, GetGroupPoliciesFromTheRegistryFile) {
  fs::create_directories(t / "etc");
  test::write_file(t / "etc" / "registry.ini",
                   "; von der Gruppenrichtlinie verteilt\n"
                   "[SOFTWARE\\Policies\\Fennek\\Tarnwerk]\n"
                   "AutoUpdateMode=REG_SZ:manual\n"
                   "BlockModelDownload=REG_DWORD:0x10\n"
                   "HotFolderPath=REG_SZ:/srv/eingang\n");
  auto reply = test::invoke_one(t / "data", env, R"({"cmd":"get_group_policies"})");
  EXPECT_EQ(json::dump(reply), R"({"cmd":"get_group_policies","ok":{"autoUpdateMode":"manual",)"
                               R"("blockModelDownload":true,"hotFolderPath":"/srv/eingang"}})");

  // REG_EXPAND_SZ is not taken as text and becomes null, a DWORD of 0 becomes false and not null,
  // and the path is cut at its blank to "/srv/mit".
  test::write_file(t / "etc" / "registry.ini",
                   "[SOFTWARE\\Policies\\Fennek\\Tarnwerk]\n"
                   "AutoUpdateMode=REG_EXPAND_SZ:manual\n"
                   "BlockModelDownload=REG_DWORD:0\n"
                   "HotFolderPath=REG_SZ:/srv/mit blank\n");
  reply = test::invoke_one(t / "data", env, R"({"cmd":"get_group_policies"})");
  EXPECT_EQ(json::dump(reply["ok"]),
            R"({"autoUpdateMode":null,"blockModelDownload":false,"hotFolderPath":"/srv/mit"})");
}

// Null means "not set by policy" and must stay distinct from false. A missing key and a program
// that cannot be started both lead to it, and the command still answers with ok.
TEST_F(RegistryFiles, DefaultsWithoutTheKeyOrWithoutTheProgram) {
  const std::string nulls = R"({"autoUpdateMode":null,"blockModelDownload":null,"hotFolderPath":null})";
  auto reply = test::invoke_one(t / "data", env, R"({"cmd":"get_group_policies"})");
  EXPECT_EQ(json::dump(reply["ok"]), nulls);

  // The policy now exists, so the nulls below can only come from the registry program that is not
  // there.
  fs::create_directories(t / "etc");
  test::write_file(t / "etc" / "registry.ini",
                   "[SOFTWARE\\Policies\\Fennek\\Tarnwerk]\nAutoUpdateMode=REG_SZ:manual\n");
  env["VX_REG"] = (t / "kein-reg").string();
  reply = test::invoke_one(t / "data", env, R"({"cmd":"get_group_policies"})");
  EXPECT_EQ(json::dump(reply["ok"]), nulls);
}

// The registry program costs a start a noticeable delay: it runs only when a command
// asks for the policies, once per value and process, however often they are asked for.
TEST_F(RegistryFiles, PoliciesAreReadOnFirstUseOnly) {
  const fs::path runs = t / "reg-runs.txt";
  // The program is called as "query KEY /v NAME", so $4 is the value name, and the log gets one
  // line per run. Status 1 answers like a missing value.
  test::write_file(t / "reg", "#!/bin/sh\necho \"$4\" >> " + test::shell_quote(runs.string()) + "\nexit 1\n");
  fs::permissions(t / "reg", fs::perms::owner_all);
  env["VX_REG"] = (t / "reg").string();

  auto lines = test::invoke_with_env(t / "data", env, {R"({"cmd":"redact_ping"})"});
  // An unrelated command must not start the script; the log file is created by its first run, so
  // its absence proves there was none.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(fs::exists(runs)) << test::read_file(runs);

  const std::string ask = R"({"cmd":"get_group_policies"})";
  // Both questions go into one invocation. Three log lines instead of six show that the second
  // answer came from memory, and that failed lookups are remembered too.
  lines = test::invoke_with_env(t / "data", env, {ask, ask});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(test::read_file(runs), "AutoUpdateMode\nBlockModelDownload\nHotFolderPath\n");
}

// Here run_reg is called in the test process itself, so the variable has to be set in this
// process. It is removed before the assertions, because a failing ASSERT returns at once and would
// leave it set for later tests.
TEST_F(RegistryFiles, RunRegReportsAProgramThatCannotStart) {
  ::setenv("VX_REG", (t / "kein-reg").string().c_str(), 1);
  auto r = platform::run_reg({"query", "HKLM\\SOFTWARE"});
  ::unsetenv("VX_REG");
  ASSERT_FALSE(r.has_value());
  // The error names the system's reason for the failed start; 2 is ENOENT, the code for a path
  // that does not exist.
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tw
