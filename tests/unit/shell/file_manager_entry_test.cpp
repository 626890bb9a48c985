// The file manager's "Schwärzen mit Tarnwerk" entry: the desktop entry checked with the
// desktop-file tools and GIO as a file manager sees it, the three commands end to end,
// and the registry rules through the `reg` stand-in.
#include "platform/file_manager_entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/registry.hpp"
#include "platform/registry_context_menu.hpp"
#include "shell_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;
using test::TempDir;

// Runs `command` with XDG_DATA_HOME at `data_home` and no system-wide data folders, so
// only the entries the test wrote are seen.
std::string run_with_data_home(const fs::path& data_home, const std::string& command, int* status = nullptr) {
  // An empty XDG_DATA_DIRS would make programs fall back to the system's default folders, so it
  // points to an existing folder without content. That folder lives until the command has
  // returned.
  TempDir empty;
  return test::run_command("env XDG_DATA_HOME=" + shell_quote(data_home.string()) +
                               " XDG_DATA_DIRS=" + shell_quote(empty.path().string()) + " " + command + " 2>&1",
                           status);
}

TEST(FileManagerEntry, ExecArgumentFollowsTheQuotingRules) {
  struct Case {
    std::string program;
    std::string exec;
  } cases[] = {
      {"/usr/bin/tarnwerk-desktop", "\"/usr/bin/tarnwerk-desktop\""},
      {"/opt/Tarnwerk Studio/tarnwerk-desktop", "\"/opt/Tarnwerk Studio/tarnwerk-desktop\""},
      // A backslash is escaped for the quoted argument and again for the string value.
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
      {"/opt/\"x\"/$HOME/`id`", "\"/opt/\\\\\"x\\\\\"/\\\\$HOME/\\\\`id\\\\`\""},
      {"/opt/100%/p", "\"/opt/100%%/p\""},
      {"/opt/B\xfcro/p", "\"/opt/B\xEF\xBF\xBDro/p\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::desktop_exec_program(c.program), c.exec) << c.program;
}

TEST(FileManagerEntry, RegisterAndUnregisterAsAFileManagerSeesIt) {
  TempDir t;
  // Not created here: registering has to make the folder and its `applications` subfolder.
  fs::path data_home = t / "daten";
  fs::path apps = data_home / "applications";
  fs::path entry = apps / std::string(platform::kDesktopEntryFileName);
  // Holds a user's choice of default program; it is compared at the end to show that registering
  // offers a program without making it the default.
  fs::path mimeapps = t / "mimeapps.list";
  test::write_file(mimeapps, "[Default Applications]\napplication/pdf=evince.desktop\n");

  // GIO lists only entries whose program exists.
  fs::path program = t / "Tarnwerk Studio" / "tarnwerk-desktop";
  fs::create_directories(program.parent_path());
  test::write_file(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);

  // A folder that does not exist yet counts as "no entry" and is no error.
  ASSERT_FALSE(platform::file_manager_entry_exists(apps));
  ASSERT_TRUE(platform::register_file_manager_entry(program, apps));
  ASSERT_TRUE(platform::file_manager_entry_exists(apps));

  int status = -1;
  std::string validate = test::run_command("desktop-file-validate " + shell_quote(entry.string()) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << validate;
  // The validator can print warnings and still exit with 0, so silence is required as well.
  EXPECT_EQ(validate, "");
  std::string text = test::read_file(entry);
  EXPECT_NE(text.find("Name=Schwärzen mit Tarnwerk\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"" + program.string() + "\" %f\n"), std::string::npos) << text;
  // Keeps the entry out of the application menu while file managers can still offer it for its
  // types.
  EXPECT_NE(text.find("NoDisplay=true\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  // Other programs only read the entry, so it is readable by everyone and has no execute bit.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The MIME cache names the entry for every importable type.
  std::string cache = test::read_file(apps / "mimeinfo.cache");
  for (const char* type : {"application/pdf=", "image/png=", "message/rfc822=",
                           "application/vnd.openxmlformats-officedocument.wordprocessingml.document="})
    EXPECT_NE(cache.find(std::string(type) + std::string(platform::kDesktopEntryFileName)), std::string::npos) << type;

  std::string listed = run_with_data_home(data_home, "gio mime application/pdf");
  EXPECT_NE(listed.find(std::string(platform::kDesktopEntryFileName)), std::string::npos) << listed;

  // Registering again replaces the entry and leaves no temporary file behind.
  ASSERT_TRUE(platform::register_file_manager_entry("/usr/bin/tarnwerk-desktop", apps));
  size_t files = 0;
  // Adds 1 for each file except the cache, which stays in the folder. A leftover temporary file
  // would raise the count to 2.
  for (const auto& e : fs::directory_iterator(apps)) files += e.path().filename() != "mimeinfo.cache";
  EXPECT_EQ(files, 1u);
  EXPECT_NE(test::read_file(entry).find("Exec=\"/usr/bin/tarnwerk-desktop\" %f\n"), std::string::npos);

  platform::unregister_file_manager_entry(apps);
  EXPECT_FALSE(platform::file_manager_entry_exists(apps));
  // GIO looks programs up through the cache, so removing the entry also has to bring the cache up
  // to date.
  listed = run_with_data_home(data_home, "gio mime application/pdf");
  EXPECT_EQ(listed.find(std::string(platform::kDesktopEntryFileName)), std::string::npos) << listed;
  EXPECT_EQ(test::read_file(apps / "mimeinfo.cache").find(std::string(platform::kDesktopEntryFileName)),
            std::string::npos);
  // Unregistering twice is harmless; the user's default applications were never touched.
  platform::unregister_file_manager_entry(apps);
  EXPECT_EQ(test::read_file(mimeapps), "[Default Applications]\napplication/pdf=evince.desktop\n");
  // A list at this place would also be read for default programs, so none may have been created
  // there.
  EXPECT_FALSE(fs::exists(apps / "mimeapps.list"));
}

// The entry started the way a file manager starts it hands the chosen file to a program
// whose path holds blanks and shell characters as one argument.
TEST(FileManagerEntry, LaunchingPassesTheFileToAProgramPathWithBlanks) {
  TempDir t;
  // The folder name has blanks and a $x that a shell would expand to nothing; the program starts
  // only if both survive the quoting.
  fs::path program_dir = t / "Mein Programm $x";
  fs::create_directories(program_dir);
  fs::path program = program_dir / "tarn werk";
  fs::path record = t / "argumente.txt";
  // The script writes the number of its arguments and then each of them, all ended by a bar. A
  // path split at its blank would show up as 2 instead of 1.
  test::write_file(program, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + shell_quote(record.string()) + "\n");
  ::chmod(program.c_str(), 0755);
  fs::path data_home = t / "daten";
  ASSERT_TRUE(platform::register_file_manager_entry(program, data_home / "applications"));

  fs::path document = t / "Akte Müller.pdf";
  test::write_file(document, "%PDF-1.4\n");
  int status = -1;
  std::string out = run_with_data_home(
      data_home,
      "gio launch " +
          shell_quote((data_home / "applications" / std::string(platform::kDesktopEntryFileName)).string()) + " " +
          shell_quote(document.string()),
      &status);
  ASSERT_EQ(status, 0) << out;
  // gio launch may return before the program has written its record, so the test waits for the
  // file, up to 100 * 0.05 = 5 seconds.
  for (int i = 0; i < 100 && !fs::exists(record); ++i) test::run_command("sleep 0.05");
  EXPECT_EQ(test::read_file(record), "1|" + document.string() + "|");
}

// Sends the commands as JSON lines and gets one answer line for each. Despite their names, they
// write and remove the desktop entry here. The second batch works on what the first left behind,
// because the state is the file under XDG_DATA_HOME.
TEST(FileManagerEntry, CommandsEndToEnd) {
  TempDir t;
  fs::path data_home = t / "daten";
  std::map<std::string, std::string> env{{"XDG_DATA_HOME", data_home.string()}};
  auto lines = test::invoke_with_env(
      t / "data", env,
      {R"({"cmd":"get_windows_context_menu_status","args":{}})", R"({"cmd":"register_windows_context_menu","args":{}})",
       R"({"cmd":"get_windows_context_menu_status","args":{}})"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("false"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("null"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("true"), std::string::npos) << lines[2];
  std::string text = test::read_file(data_home / "applications" / std::string(platform::kDesktopEntryFileName));
  // The search text begins at the end of the quoted program path, so the check does not depend on
  // the folder the program was built in.
  EXPECT_NE(text.find("vx-invoke\" %f"), std::string::npos) << text;

  lines = test::invoke_with_env(t / "data", env,
                                {R"({"cmd":"unregister_windows_context_menu","args":{}})",
                                 R"({"cmd":"unregister_windows_context_menu","args":{}})",
                                 R"({"cmd":"get_windows_context_menu_status","args":{}})"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("null"), std::string::npos) << lines[0];
  // Removing an entry that is already gone also answers null, so a repeated command is no error
  // for the caller.
  EXPECT_NE(lines[1].find("null"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("false"), std::string::npos) << lines[2];

  // A folder that cannot be created is answered as a plain German text.
  test::write_file(t / "datei", "");
  // XDG_DATA_HOME is a regular file here, so no folder can be created beneath it, whatever rights
  // the user has.
  lines = test::invoke_with_env(t / "data", {{"XDG_DATA_HOME", (t / "datei").string()}},
                                {R"({"cmd":"register_windows_context_menu","args":{}})"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Fehler beim Anlegen des Ordners"), std::string::npos) << lines[0];
}

// Gives each test its own registry, kept in an ini file that VX_REG_USER names. Environment
// variables belong to the whole process, so TearDown removes them, including the VX_REG that one
// test sets; otherwise later tests would inherit them.
class RegistryContextMenu : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VX_REG_USER", (tmp_ / "registry.ini").c_str(), 1); }
  void TearDown() override {
    ::unsetenv("VX_REG_USER");
    ::unsetenv("VX_REG");
  }
  // A failed call yields empty text, so a search in the result fails and the test reports it.
  std::string query(const std::string& key) {
    auto r = platform::run_reg({"query", key});
    return r ? r->standard_output : std::string();
  }
  TempDir tmp_;
};

TEST_F(RegistryContextMenu, WritesBothKeysWithAQuotedCommandLine) {
  const std::string program = "C:\\Program Files\\Tarnwerk\\tarnwerk-desktop.exe";
  // Both the program and %1 are in quotes, because either path may contain blanks.
  EXPECT_EQ(platform::registry_command_line(program), "\"" + program + "\" \"%1\"");
  EXPECT_FALSE(platform::registry_context_menu_exists());
  ASSERT_TRUE(platform::register_registry_context_menu(program));
  EXPECT_TRUE(platform::registry_context_menu_exists());
  // The first key applies to all files, the second to PDF files only; label, icon and command have
  // to be the same under both.
  for (const std::string key : {"HKCU\\Software\\Classes\\*\\shell\\Tarnwerk",
                                "HKCU\\Software\\Classes\\SystemFileAssociations\\.pdf\\shell\\Tarnwerk"}) {
    std::string label = query(key);
    EXPECT_NE(label.find("REG_SZ    Schwärzen mit Tarnwerk"), std::string::npos) << label;
    EXPECT_NE(label.find("Icon    REG_SZ    " + program), std::string::npos) << label;
    std::string command = query(key + "\\command");
    EXPECT_NE(command.find("REG_SZ    \"" + program + "\" \"%1\""), std::string::npos) << command;
  }
  // Registering twice is harmless; the status follows the all-files key alone.
  ASSERT_TRUE(platform::register_registry_context_menu(program));
  // Deletes only the PDF key, with /f to suppress the question, so that a status reading that key
  // would now change.
  ASSERT_TRUE(
      platform::run_reg({"delete", "HKCU\\Software\\Classes\\SystemFileAssociations\\.pdf\\shell\\Tarnwerk", "/f"}));
  EXPECT_TRUE(platform::registry_context_menu_exists());
  platform::unregister_registry_context_menu();
  platform::unregister_registry_context_menu();
  EXPECT_FALSE(platform::registry_context_menu_exists());
}

// VX_REG names a program that does not exist, so the first write already fails.
TEST_F(RegistryContextMenu, AMissingRegFailsAtTheLabelAndWritesNothing) {
  ::setenv("VX_REG", (tmp_ / "kein-reg").c_str(), 1);
  auto r = platform::register_registry_context_menu("C:\\tarnwerk.exe");
  ASSERT_FALSE(r);
  // The prefix names the step that failed, here the label of the main key.
  EXPECT_EQ(r.error().rfind("Fehler beim Registrieren des Hauptschlüssels: ", 0), 0u) << r.error();
  // With no working reg the status is false instead of an error.
  EXPECT_FALSE(platform::registry_context_menu_exists());
  ::unsetenv("VX_REG");
  // Asked again with the usual reg, to tell "nothing was written" from "nothing could be read".
  EXPECT_FALSE(platform::registry_context_menu_exists());
  // The registry file was never created, so the queries leave no trace either.
  EXPECT_FALSE(fs::exists(tmp_ / "registry.ini"));
}

}  // namespace
}  // namespace tw
