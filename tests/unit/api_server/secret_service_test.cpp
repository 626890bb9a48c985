// The interface key against a real Secret Service, through the program's own start and
// commands: the outer test starts a private session bus with an unlocked gnome-keyring
// and runs the inner test inside it. Without dbus-run-session or gnome-keyring-daemon
// it is skipped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tw::test {
namespace {

TEST(ApiSecretService, RunsInsideAPrivateKeyringSession) {
  if (!keyring_session_tools_present()) GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon";
  int status = 0;
  auto out = run_in_keyring_session("ApiSecretServiceInner.*", 120, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One start of the program fed `steps` in order: a JSON line is a command, any other
// line runs in the shell meanwhile (the program keeps running until its input ends).
std::vector<nlohmann::json> session(const std::filesystem::path& data, const std::vector<std::string>& steps,
                                    const std::filesystem::path& err) {
  std::string feed = "{\n";
  for (const auto& s : steps) {
    if (s.starts_with("{"))
      feed += "printf '%s\\n' '" + s + "'\n";
    else
      feed += s + "\n";
  }
  feed += "}";
  auto out = run_command(feed + " | VX_DATA_DIR='" + data.string() + "' '" +
                         (binary_dir() / "tools" / "vx-invoke").string() + "' 2>'" + err.string() + "'");
  std::vector<nlohmann::json> replies;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("cmd")) replies.push_back(j);
  }
  return replies;
}

TEST(ApiSecretServiceInner, LegacyKeyMovesAtStartAndTheCommandsSwitchTheInterface) {
  if (!std::getenv("TW_SECRET_SESSION")) GTEST_SKIP() << "runs only inside the keyring session";
  TempDir data, work;
  const auto port = std::to_string(free_port());
  session(data.path(), {R"({"cmd":"api_server_status","args":{}})"}, work / "e0");
  auto db = (data / "tarnwerk.db").string();
  run_command("sqlite3 '" + db + "' \"INSERT INTO settings(key,value) VALUES('api_server_key','legacy-key'),"
              "('api_server_enabled','true'),('api_server_port','+" + port + "')\"");

  // One request once the interface answers (a slow start, as under the sanitizers, must
  // not read as a refused connection): the status code is appended to `file`.
  const auto request = [&](const std::string& key, const std::string& file) {
    return "for i in $(seq 100); do c=$(curl -s -o /dev/null -w '%{http_code}' -X POST http://127.0.0.1:" + port +
           "/api/v1/nothing -H 'Authorization: Bearer " + key + "'); [ \"$c\" != 000 ] && break; sleep 0.1; done; " +
           "echo \"$c\" >> '" + (work / file).string() + "'";
  };
  auto r = session(data.path(),
                   {R"({"cmd":"api_server_status","args":{}})", request("legacy-key", "codes"),
                    R"({"cmd":"api_server_key_status","args":{}})",
                    R"({"cmd":"set_api_server_enabled","args":{"enabled":false,"port":0,"key":null}})", "sleep 0.5",
                    R"({"cmd":"set_api_server_enabled","args":{"enabled":true,"port":)" + port + R"(,"key":" neu "}})",
                    request("neu", "codes"),
                    R"({"cmd":"set_api_server_enabled","args":{"enabled":false,"port":0,"key":null}})",
                    R"({"cmd":"api_server_status","args":{}})"},
                   work / "e1");
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0]["ok"], true);
  EXPECT_EQ(r[1]["ok"].dump(), R"({"exists":true,"inKeyring":true})");
  for (int i : {2, 3, 4}) EXPECT_TRUE(r[i].contains("ok") && r[i]["ok"].is_null()) << r[i].dump();
  EXPECT_EQ(r[5]["ok"], false);
  EXPECT_EQ(read_file(work / "codes"), "404\n404\n");
  EXPECT_NE(read_file(work / "e1").find(
                "[startup] api_server_key migration: migrated api_server_key: settings row -> OS keychain (row wiped)"),
            std::string::npos)
      << read_file(work / "e1");
  EXPECT_EQ(run_command("sqlite3 '" + db + "' \"SELECT count(*) FROM settings WHERE key='api_server_key'\""), "0\n");

  // The next start finds the typed key in the store; the (already absent) row is wiped again.
  auto again = session(data.path(), {request("neu", "codes2"),
                                     R"({"cmd":"api_server_status","args":{}})"},
                       work / "e2");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["ok"], true);
  EXPECT_EQ(read_file(work / "codes2"), "404\n");
  EXPECT_EQ(read_file(work / "e2"),
            "[startup] api_server_key migration: keyring already authoritative; stale legacy settings row wiped\n");
}

}  // namespace
}  // namespace tw::test
