// The interface key's home and its moves, with the in-memory credential store: the
// start-up migration, the start at launch, the key status and the start command.
#include <gtest/gtest.h>

#include <vector>

#include "api_server/api_key.hpp"
#include "api_server/lifecycle.hpp"
#include "base/app_identity.hpp"
#include "db/schema.hpp"
#include "db/settings.hpp"
#include "loopback_client.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using platform::CredentialError;

class KeyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::Connection::open((dir / "t.db").string());
    ASSERT_TRUE(c);
    conn.emplace(std::move(*c));
    ASSERT_TRUE(db::apply_schema_and_migrations(*conn));
  }
  void TearDown() override { api::stop_api_server(slot); }

  void set(const char* key, const char* value) { ASSERT_TRUE(db::write_setting(*conn, key, value)); }
  std::optional<std::string> row() { return db::read_setting(*conn, api::kApiKeySettingsRow); }
  std::optional<std::string> entry() { return store.read(kAppIdentifier, api::kApiKeyAccount).value(); }
  void put_entry(const char* v) { ASSERT_TRUE(store.write(kAppIdentifier, api::kApiKeyAccount, v)); }
  api::LineSink sink() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
  bool said(std::string_view part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  TempDir dir;
  std::optional<db::Connection> conn;
  platform::InMemoryCredentialStore store;
  api::ApiServerSlot slot;
  std::vector<std::string> lines;
};

TEST_F(KeyFixture, LegacyRowMovesIntoTheStoreAndTheInterfaceStarts) {
  set("api_server_key", "legacy-key");
  set("api_server_enabled", "true");
  set("api_server_port", "0");
  api::start_api_server_at_launch(*conn, store, slot, nullptr, sink());
  EXPECT_EQ(entry(), "legacy-key");
  EXPECT_FALSE(row());
  EXPECT_EQ(lines.front(),
            "[startup] api_server_key migration: migrated api_server_key: settings row -> OS keychain (row wiped)");
  EXPECT_FALSE(said("DEGRADED"));
  ASSERT_TRUE(api::api_server_running(slot));
  auto port = api::api_server_state(slot)->port;
  auto r = http_exchange(port, request("POST", "/api/v1/nothing", "Authorization: Bearer legacy-key\r\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(KeyFixture, MigrationNotes) {
  // Entry present: the row goes, whatever it held.
  put_entry("stored");
  set("api_server_key", "old");
  EXPECT_EQ(api::migrate_api_server_key(*conn, store, sink()),
            "keyring already authoritative; stale legacy settings row wiped");
  EXPECT_FALSE(row());
  EXPECT_EQ(entry(), "stored");

  // Neither, or a blank row: nothing to note, nothing written.
  lines.clear();
  KeyFixture::store.remove(kAppIdentifier, api::kApiKeyAccount);
  set("api_server_key", "   ");
  EXPECT_EQ(api::migrate_api_server_key(*conn, store, sink()), "nothing to migrate");
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(entry());

  // The store refuses the write: the row stays, and the DEGRADED line comes first.
  set("api_server_key", "old");
  store.fail_writes(true);
  EXPECT_EQ(api::migrate_api_server_key(*conn, store, sink()), "keychain write failed, kept legacy row: keychain write: write refused");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[api-key] DEGRADED — migration keychain write failed: keychain write: write refused"));
  EXPECT_EQ(row(), "old");

  // The store cannot be reached: the row is not touched.
  lines.clear();
  store.fail(CredentialError{CredentialError::Stage::Init, "no bus"});
  EXPECT_EQ(api::migrate_api_server_key(*conn, store, sink()),
            "keychain unreadable, kept legacy row: keychain init: no bus");
  EXPECT_EQ(row(), "old");
}

TEST_F(KeyFixture, StartAtLaunchNeedsExactlyTrueAndAKey) {
  set("api_server_port", "0");
  put_entry("k");
  for (const char* v : {"TRUE", "1", "true "}) {
    set("api_server_enabled", v);
    api::start_api_server_at_launch(*conn, store, slot, nullptr, sink());
    EXPECT_FALSE(api::api_server_running(slot)) << v;
  }
  set("api_server_enabled", "true");
  store.remove(kAppIdentifier, api::kApiKeyAccount);
  api::start_api_server_at_launch(*conn, store, slot, nullptr, sink());
  EXPECT_FALSE(api::api_server_running(slot));

  // Store unreadable, key only in the legacy row: starts from it, loudly.
  set("api_server_key", "legacy");
  store.fail(CredentialError{CredentialError::Stage::Access, "locked"});
  api::start_api_server_at_launch(*conn, store, slot, nullptr, sink());
  EXPECT_TRUE(api::api_server_running(slot));
  EXPECT_TRUE(said("[api-key] DEGRADED — keychain unavailable: keychain read: locked"));
  EXPECT_TRUE(said("[api-key] DEGRADED — starting from the legacy SQLite copy (keyring unavailable)"));
}

TEST(ApiPort, ReadsOnlyPlainDecimalSixteenBitNumbers) {
  const std::vector<std::pair<std::optional<std::string_view>, uint16_t>> cases = {
      {"8080", 8080}, {"+8080", 8080}, {"0", 0},         {"0008080", 8080}, {"65535", 65535}, {"65536", 47190},
      {"-1", 47190},  {"80a", 47190},  {"", 47190},      {"+", 47190},      {"++80", 47190},  {" 80", 47190},
      {std::nullopt, 47190}, {"99999999999999999999", 47190}};
  for (const auto& [text, port] : cases) EXPECT_EQ(api::parse_api_port(text), port) << text.value_or("(none)");
}

TEST_F(KeyFixture, KeyStatusAndTheStartCommand) {
  auto status = [&] {
    auto s = api::api_key_status(*conn, store, sink());
    return std::pair{s.exists, s.in_keyring};
  };
  EXPECT_EQ(status(), std::pair(false, false));
  // Nothing stored and an empty field: the command's own message.
  EXPECT_EQ(api::enable_api_server(*conn, store, slot, 0, "  ", nullptr, sink()).error(), api::kNoApiKeyMessage);
  EXPECT_FALSE(api::api_server_running(slot));

  set("api_server_key", " \t");
  EXPECT_EQ(status(), std::pair(false, false));
  set("api_server_key", "legacy");
  EXPECT_EQ(status(), std::pair(true, false));

  // A typed key is trimmed, stored, replaces the legacy row and is used.
  ASSERT_TRUE(api::enable_api_server(*conn, store, slot, 0, " typed ", nullptr, sink()));
  EXPECT_EQ(entry(), "typed");
  EXPECT_FALSE(row());
  EXPECT_EQ(status(), std::pair(true, true));
  auto port = api::api_server_state(slot)->port;
  EXPECT_EQ(http_exchange(port, request("GET", "/x", "Authorization: Bearer typed\r\n"))->status, 404);

  // An empty field uses the stored key; a blank stored key is refused fail-closed.
  ASSERT_TRUE(api::enable_api_server(*conn, store, slot, 0, std::nullopt, nullptr, sink()));
  put_entry("");
  EXPECT_EQ(status(), std::pair(true, true));
  EXPECT_EQ(api::enable_api_server(*conn, store, slot, 0, "", nullptr, sink()).error(), api::kApiKeyRequiredMessage);

  // The store fails: a typed key is not put anywhere else; the legacy row still starts.
  set("api_server_key", "legacy");
  store.fail(CredentialError{CredentialError::Stage::Init, "no bus"});
  EXPECT_EQ(status(), std::pair(true, false));
  EXPECT_TRUE(said("[api-key] DEGRADED — status keychain read failed: keychain init: no bus"));
  EXPECT_EQ(api::enable_api_server(*conn, store, slot, 0, "new", nullptr, sink()).error(), "keychain init: no bus");
  EXPECT_EQ(row(), "legacy");
  ASSERT_TRUE(api::enable_api_server(*conn, store, slot, 0, "", nullptr, sink()));
  EXPECT_TRUE(api::api_server_running(slot));
}

}  // namespace
}  // namespace tw::test
