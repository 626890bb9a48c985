#include "app/window_close.hpp"

#include "base/json.hpp"
#include "db/settings.hpp"

namespace tw::platform {
namespace {

std::optional<std::string> read_locked(AppContext& ctx, std::string_view key) {
  if (!ctx.db) return std::nullopt;
  auto lock = ctx.db->lock();
  if (!lock) return std::nullopt;
  return db::read_setting(**lock, key);
}

}  // namespace

bool any_hotfolder_enabled(AppContext& ctx) {
  auto text = read_locked(ctx, "hotfolders");
  if (!text) return false;
  auto parsed = json::Value::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return false;
  for (const auto& entry : parsed) {
    if (!entry.is_object()) continue;
    auto it = entry.find("enabled");
    if (it != entry.end() && it->is_boolean() && it->get<bool>()) return true;
  }
  return false;
}

bool should_hide_on_close(AppContext& ctx) {
  std::optional<std::string> value;
  if (ctx.db) {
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
