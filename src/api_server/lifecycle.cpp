/*
 * Picks the port and key for the local HTTP interface and hands them to start_api_server. The
 * launch path takes both from storage and gives up quietly, while the path for a user's request
 * takes the port from its caller and returns its errors.
 */
#include "api_server/lifecycle.hpp"

#include "base/text.hpp"
#include "db/settings.hpp"

namespace tw::api {

void start_api_server_at_launch(db::Connection& conn, platform::CredentialStore& store, ApiServerSlot& slot,
                                ProgressSink* progress, const LineSink& lines) {
  // Runs before the enabled check, so a legacy key is moved even when the interface stays off.
  migrate_api_server_key(conn, store, lines);
  // A missing setting compares unequal to "true" and leaves the interface off.
  if (db::read_setting(conn, "api_server_enabled") != "true") return;
  auto port_text = db::read_setting(conn, "api_server_port");
  uint16_t port = parse_api_port(port_text ? std::optional<std::string_view>(*port_text) : std::nullopt);
  auto loaded = load_api_server_key(conn, store, lines);
  if (!loaded.key) return;
  // With the migration already tried above, a key from the row means the store could not be read
  // or written.
  if (loaded.source == ApiKeySource::LegacyRow)
    lines("[api-key] DEGRADED — starting from the legacy SQLite copy (keyring unavailable)");
  (void)start_api_server(slot, port, std::move(*loaded.key), progress);
}

std::expected<void, std::string> enable_api_server(db::Connection& conn, platform::CredentialStore& store,
                                                   ApiServerSlot& slot, uint16_t port,
                                                   const std::optional<std::string>& typed_key, ProgressSink* progress,
                                                   const LineSink& lines) {
  std::string key = text::trim_white_space(typed_key.value_or(""));
  if (!key.empty()) {
    // The write comes first: if it fails, the old row survives and the server is not started with
    // a key that was never stored.
    if (auto w = write_api_key_to_keychain(store, key); !w) return std::unexpected(w.error());
    (void)db::delete_setting(conn, kApiKeySettingsRow);
  } else {
    // An absent or blank typed key leads here, and the stored key is used without trimming.
    auto loaded = load_api_server_key(conn, store, lines);
    if (!loaded.key) return std::unexpected(std::string(kNoApiKeyMessage));
    key = std::move(*loaded.key);
  }
  return start_api_server(slot, port, std::move(key), progress);
}

}  // namespace tw::api
