/*
 * Decides whether closing the window hides it, and keeps the process-wide pause flag for hot
 * folders. An explicit "close_behavior" row wins; otherwise the window hides when at least one hot
 * folder is enabled. Missing databases, failed locks and unreadable rows fall through to that
 * second rule, which answers false if it cannot read its own row.
 */
#include "platform/window_close.hpp"

#include "base/json.hpp"

namespace tw::platform {
namespace {

// Absent when the row is missing or anything fails, so that the caller's fallback
// decides; the store's own accessor is not linked here to keep the rule self-contained.
std::optional<std::string> read_setting_row(db::Connection& conn, std::string_view key) {
  auto st = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return std::nullopt;
  st->bind(1, key);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->column_opt_text(0);
}

std::optional<std::string> read_locked(AppContext& ctx, std::string_view key) {
  if (!ctx.db) return std::nullopt;
  auto lock = ctx.db->lock();
  if (!lock) return std::nullopt;
  return read_setting_row(**lock, key);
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
    // The type test comes first, so "true" as a string or the number 1 does not count as enabled.
    if (it != entry.end() && it->is_boolean() && it->get<bool>()) return true;
  }
  return false;
}

bool should_hide_on_close(AppContext& ctx) {
  std::optional<std::string> value;
  if (ctx.db) {
    // The lock ends with this block, because `any_hotfolder_enabled` below takes the same lock
    // again.
    auto lock = ctx.db->lock();
    if (!lock) return any_hotfolder_enabled(ctx);
    value = read_setting_row(**lock, "close_behavior");
  }
  if (value && *value == "tray") return true;
  if (value && *value == "exit") return false;
  return any_hotfolder_enabled(ctx);
}

std::atomic<bool>& hotfolder_paused() {
  // Created as false on first use and shared by all callers; it is not stored, so a restart clears
  // it.
  static std::atomic<bool> paused{false};
  return paused;
}

void toggle_hotfolder_paused() {
  auto& flag = hotfolder_paused();
  flag.exchange(!flag.load());
}

}  // namespace tw::platform
