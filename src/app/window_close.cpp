/*
 * Decides whether closing the window hides it, and holds the flag that pauses hot-folder intake.
 * The stored setting is consulted first, the hot-folder list only when that setting does not
 * decide.
 */
#include "app/window_close.hpp"

#include "db/settings.hpp"
#include "hotfolder/config.hpp"

namespace tw::platform {

bool any_hotfolder_enabled(AppContext& ctx) {
  if (!ctx.db) return false;
  auto list = hotfolder::load_hotfolders(*ctx.db);
  if (!list) return false;
  for (const auto& cfg : *list) {
    if (cfg.enabled) return true;
  }
  return false;
}

bool should_hide_on_close(AppContext& ctx) {
  std::optional<std::string> value;
  if (ctx.db) {
    // The lock ends with this block, so it is released before the fallback below uses the database
    // again.
    auto lock = ctx.db->lock();
    if (!lock) return any_hotfolder_enabled(ctx);
    value = db::read_setting(**lock, "close_behavior");
  }
  if (value && *value == "tray") return true;
  if (value && *value == "exit") return false;
  return any_hotfolder_enabled(ctx);
}

std::atomic<bool>& hotfolder_paused() {
  static std::atomic<bool> paused{false};
  return paused;
}

void toggle_hotfolder_paused() {
  auto& flag = hotfolder_paused();
  flag.exchange(!flag.load());
}

}  // namespace tw::platform
