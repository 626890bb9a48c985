// The front end's credential-store commands against a real Secret Service: the outer
// test starts a private session bus with an unlocked gnome-keyring and runs the inner
// test inside it. Without dbus-run-session or gnome-keyring-daemon it is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "pseudonym/mapping_file.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using Json = nlohmann::ordered_json;

std::vector<Json> replies(const std::filesystem::path& data, const std::vector<Json>& calls) {
  std::vector<std::string> lines;
  for (const auto& c : calls) lines.push_back(c.dump());
  std::vector<Json> out;
  for (const auto& l : run_invoke(data, lines)) {
    auto j = Json::parse(l);
    if (j.contains("cmd")) out.push_back(j);
  }
  return out;
}

Json call(const std::string& cmd, Json args) { return {{"cmd", cmd}, {"args", std::move(args)}}; }

TEST(SecretService, RunsInsideAPrivateKeyringSession) {
  if (!keyring_session_tools_present()) GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon";
  int status = 0;
  auto out = run_in_keyring_session("SecretServiceInner.*", 120, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(SecretServiceInner, FrontEndEntriesStayInTheirOwnNamespace) {
  if (!std::getenv("TW_SECRET_SESSION")) GTEST_SKIP() << "runs only inside the keyring session";
  auto& store = platform::system_credential_store();
  ASSERT_TRUE(store.write(pseudonym::kMappingKeyService, pseudonym::kMappingKeyAccount, "geheim"));
  TempDir data;
  auto r = replies(data.path(),
                   {call("get_secret", {{"key", "neu"}}), call("set_secret", {{"key", "neu"}, {"value", "eins"}}),
                    call("set_secret", {{"key", "neu"}, {"value", "zwei — ünï"}}), call("get_secret", {{"key", "neu"}}),
                    call("delete_secret", {{"key", "neu"}}), call("delete_secret", {{"key", "nie"}}),
                    call("get_secret", {{"key", "neu"}}), call("get_secret", {{"key", pseudonym::kMappingKeyAccount}}),
                    call("delete_secret", {{"key", pseudonym::kMappingKeyAccount}})});
  ASSERT_EQ(r.size(), 9u);
  EXPECT_TRUE(r[0]["ok"].is_null());
  EXPECT_EQ(r[3]["ok"], "zwei — ünï");
  for (int i : {1, 2, 4, 5, 6, 7, 8}) EXPECT_TRUE(r[i]["ok"].is_null()) << r[i].dump();
  EXPECT_EQ(store.read(pseudonym::kMappingKeyService, pseudonym::kMappingKeyAccount).value(), "geheim");

  // No bus at all: the store is unreachable, and nothing falls back to a file.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  auto off = replies(data.path(), {call("get_secret", {{"key", "neu"}})});
  ASSERT_EQ(off.size(), 1u);
  ASSERT_TRUE(off[0]["error"].is_string()) << off[0].dump();
  EXPECT_TRUE(off[0]["error"].get<std::string>().starts_with("keychain init failed: ")) << off[0].dump();
}

}  // namespace
}  // namespace tw::test
