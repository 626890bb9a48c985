/*
 * Checks whether closing the window hides it or ends the program, by calling should_hide_on_close
 * on a context backed by a real SQLite file. The fixture creates the settings table, put fills it
 * through the shared lock, and the decision is then read back from those rows. A last test flips
 * the process-wide pause flag for hot folders and leaves it as it was.
 */
#include "app/window_close.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tw::platform {
namespace {

// Member order matters: ctx_ refers to events_ and pool_, so it is built after them and destroyed
// first, while the folder of its database file still exists.
class CloseDecisionTest : public ::testing::Test {
 protected:
  CloseDecisionTest() : ctx_(events_, pool_) {
    auto conn = db::Connection::open((dir_.path() / "t.db").string());
    EXPECT_TRUE(conn);
    EXPECT_TRUE(conn->exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)"));
    ctx_.db = std::make_unique<SharedDb>(std::move(*conn));
  }
  // Takes the database lock itself, so callers must have released theirs.
  void put(const std::string& key, const std::optional<std::string>& value) {
    auto lock = ctx_.db->lock();
    auto st = (**lock).prepare("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(st);
    st->bind(1, key).bind(2, value);
    ASSERT_TRUE(st->run());
  }
  test::TempDir dir_;
  RecordingEventSink events_;
  TaskPool pool_;
  AppContext ctx_;
};

TEST_F(CloseDecisionTest, SettingDecidesElseTheHotFolderRule) {
  const std::string one_enabled = R"([{"id":"a","path":"/a","enabled":false},{"id":"b","path":"/b","enabled":true}])";
  const std::string none_enabled = R"([{"id":"a","path":"/a","enabled":false}])";
  struct Case {
    std::optional<std::string> close_behavior;
    std::optional<std::string> hotfolders;
    bool hide;
  };
  // Only the exact values "tray" and "exit" decide. Others, such as "Tray" or " tray", fall
  // through to the hot folders, where one enabled entry is enough to hide.
  const Case cases[] = {
      {"tray", std::nullopt, true},
      {"tray", none_enabled, true},
      {"exit", one_enabled, false},
      {"exit", std::nullopt, false},
      {"Tray", one_enabled, true},
      {"Tray", none_enabled, false},
      {" tray", std::nullopt, false},
      {"", one_enabled, true},
      {"smart", one_enabled, true},
      {std::nullopt, one_enabled, true},
      {std::nullopt, none_enabled, false},
      {std::nullopt, std::nullopt, false},
      {std::nullopt, "not json", false},
      {std::nullopt, R"({"enabled":true})", false},
      {std::nullopt, R"([{"enabled":"true"}])", false},
      {std::nullopt, R"([{"id":"c","path":"/c"}])", true},  // "enabled" absent means enabled
  };
  for (const auto& c : cases) {
    {
      auto lock = ctx_.db->lock();
      // Removes the previous case's rows, so nullopt really means an absent row.
      ASSERT_TRUE((**lock).exec("DELETE FROM settings"));
    }
    if (c.close_behavior) put("close_behavior", c.close_behavior);
    if (c.hotfolders) put("hotfolders", c.hotfolders);
    EXPECT_EQ(should_hide_on_close(ctx_), c.hide)
        << "close_behavior=" << c.close_behavior.value_or("<none>") << " hotfolders=" << c.hotfolders.value_or("<none>");
  }
}

TEST_F(CloseDecisionTest, MissingTableOrPoisonedLockFallsBackToClosing) {
  {
    auto lock = ctx_.db->lock();
    ASSERT_TRUE((**lock).exec("DROP TABLE settings"));
  }
  EXPECT_FALSE(should_hide_on_close(ctx_));
  ctx_.db->mark_poisoned();
  EXPECT_FALSE(should_hide_on_close(ctx_));
}

// Compares with the value found, not a fixed one, because the flag outlives the test.
TEST(TrayPause, TogglingTwiceRestoresTheFlag) {
  bool before = hotfolder_paused().load();
  toggle_hotfolder_paused();
  EXPECT_NE(hotfolder_paused().load(), before);
  toggle_hotfolder_paused();
  EXPECT_EQ(hotfolder_paused().load(), before);
}

}  // namespace
}  // namespace tw::platform
