// The local HTTP interface's key: its home in the credential store, the legacy settings
// row it is moved out of, and the reading that the start and the commands share.
//
// Every routine takes the locked connection and the credential store from its caller,
// so start-up, the commands and the tests (with the in-memory store) run the same code.
// The tagged "[startup]" and "[api-key]" lines go to the given line sink.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "platform/credential_store.hpp"

namespace tw::api {

inline constexpr const char* kApiKeyAccount = "api_server_key";
inline constexpr const char* kApiKeySettingsRow = "api_server_key";
inline constexpr uint16_t kDefaultApiPort = 47190;

// Where a tagged diagnostic line goes (standard error outside the tests).
using LineSink = std::function<void(std::string_view)>;
LineSink stderr_lines();

enum class ApiKeySource { Keychain, LegacyRow, None };

struct LoadedApiKey {
  std::optional<std::string> key;
  ApiKeySource source = ApiKeySource::None;
};

// The entry's text, none when no entry exists, or "keychain init: …" / "keychain read: …".
std::expected<std::optional<std::string>, std::string> read_api_key_from_keychain(platform::CredentialStore& store);
// "keychain init: …" / "keychain write: …" on failure.
std::expected<void, std::string> write_api_key_to_keychain(platform::CredentialStore& store, std::string_view key);

// The credential store's entry first (any value, a blank one too), else a legacy row
// that is not blank, taken untrimmed.
LoadedApiKey load_api_server_key(db::Connection& conn, platform::CredentialStore& store, const LineSink& lines);

// Moves a key kept the old way into the credential store and wipes the row; answers the
// note it wrote ("nothing to migrate" is not written).
std::string migrate_api_server_key(db::Connection& conn, platform::CredentialStore& store, const LineSink& lines);

// "8080" and "+8080" read as 8080; anything else (empty, a sign "-", letters,
// more than 65535) is the default port.
uint16_t parse_api_port(std::optional<std::string_view> text);

struct ApiKeyStatus {
  bool exists = false;
  bool in_keyring = false;
};
ApiKeyStatus api_key_status(db::Connection& conn, platform::CredentialStore& store, const LineSink& lines);

// The DEGRADED line for a credential store that failed at `what`.
std::string degraded_line(std::string_view what, std::string_view error_text);

}  // namespace tw::api
