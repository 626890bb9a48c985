/*
 * Reads, writes and migrates the API key, with the credential store as its home and the settings
 * row as the fallback. A store read has three outcomes that the callers keep apart: a failure, no
 * entry, and an entry. An entry wins outright; the other two lead to the row, and a failure is
 * also reported through the line sink or in the migration's note. The row is deleted only once the
 * store is known to hold a key.
 */
#include "api_server/api_key.hpp"

#include "base/app_identity.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "db/settings.hpp"

namespace tw::api {
namespace {

// A failure while opening the store reads the same for each operation, so op appears only in
// errors from later stages.
std::string store_error(std::string_view op, const platform::CredentialError& e) {
  if (e.stage == platform::CredentialError::Stage::Init) return format("keychain init: {}", e.text);
  return format("keychain {}: {}", op, e.text);
}

bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }

// The legacy row when it holds more than white space; a failed read counts as none.
std::optional<std::string> legacy_key(db::Connection& conn) {
  auto row = db::read_setting(conn, kApiKeySettingsRow);
  if (!row || blank(*row)) return std::nullopt;
  return row;
}

}  // namespace

LineSink stderr_lines() {
  return [](std::string_view line) { log::write_stderr(line); };
}

std::string degraded_line(std::string_view what, std::string_view error_text) {
  return format(
      "[api-key] DEGRADED — {}: {} (falling back to the legacy SQLite copy; the key is readable from the app DB file "
      "again until the keychain works)",
      what, error_text);
}

std::expected<std::optional<std::string>, std::string> read_api_key_from_keychain(platform::CredentialStore& store) {
  auto r = store.read(kAppIdentifier, kApiKeyAccount);
  if (!r) return std::unexpected(store_error("read", r.error()));
  // Success may still carry an empty optional, meaning the store works but has no entry.
  return std::move(*r);
}

std::expected<void, std::string> write_api_key_to_keychain(platform::CredentialStore& store, std::string_view key) {
  auto r = store.write(kAppIdentifier, kApiKeyAccount, key);
  if (!r) return std::unexpected(store_error("write", r.error()));
  return {};
}

LoadedApiKey load_api_server_key(db::Connection& conn, platform::CredentialStore& store, const LineSink& lines) {
  auto entry = read_api_key_from_keychain(store);
  auto legacy = legacy_key(conn);
  // The first test asks whether the read worked, the second whether an entry exists. The text
  // itself is not examined, so a blank entry still takes precedence over the row.
  if (entry && *entry) return {std::move(**entry), ApiKeySource::Keychain};
  // A missing entry is no fault and passes silently; only a failed read is reported. Both go on to
  // the row.
  if (!entry) lines(degraded_line("keychain unavailable", entry.error()));
  if (legacy) return {std::move(legacy), ApiKeySource::LegacyRow};
  return {};
}

// Can be run at each start. If the row's deletion fails after a successful write, the next run
// finds the entry in the store and tries the deletion again. An unreadable store or a failed write
// leaves the row in place, so the key is not lost.
std::string migrate_api_server_key(db::Connection& conn, platform::CredentialStore& store, const LineSink& lines) {
  std::string note;
  auto entry = read_api_key_from_keychain(store);
  if (!entry) {
    note = format("keychain unreadable, kept legacy row: {}", entry.error());
  } else if (*entry) {
    (void)db::delete_setting(conn, kApiKeySettingsRow);
    note = "keyring already authoritative; stale legacy settings row wiped";
  } else if (auto legacy = legacy_key(conn); !legacy) {
    // Returns past the final line, so a start with no key to move logs nothing here.
    return "nothing to migrate";
  } else if (auto written = write_api_key_to_keychain(store, *legacy); written) {
    (void)db::delete_setting(conn, kApiKeySettingsRow);
    note = "migrated api_server_key: settings row -> OS keychain (row wiped)";
  } else {
    lines(degraded_line("migration keychain write failed", written.error()));
    note = format("keychain write failed, kept legacy row: {}", written.error());
  }
  lines(format("[startup] api_server_key migration: {}", note));
  return note;
}

uint16_t parse_api_port(std::optional<std::string_view> text) {
  if (!text) return kDefaultApiPort;
  std::string_view s = *text;
  // One plus sign is dropped; a second one fails the digit test below, and a lone "+" leaves an
  // empty text.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return kDefaultApiPort;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefaultApiPort;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps v at 65535 or less before the next multiplication, so it
    // peaks at 655359 and cannot overflow however long the text is. Leading zeros are accepted:
    // "0080" gives 80.
    if (v > 65535) return kDefaultApiPort;
  }
  return static_cast<uint16_t>(v);
}

// Tells where a key lies without returning it: {true, false} means that only the settings row
// supplies one.
ApiKeyStatus api_key_status(db::Connection& conn, platform::CredentialStore& store, const LineSink& lines) {
  auto entry = read_api_key_from_keychain(store);
  if (entry && *entry) return {true, true};
  if (!entry) lines(degraded_line("status keychain read failed", entry.error()));
  return {legacy_key(conn).has_value(), false};
}

}  // namespace tw::api
