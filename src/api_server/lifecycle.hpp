// Switching the local HTTP interface: the start at launch and the start that the
// settings view asks for. Both run with the database connection locked by the caller
// (the database lock before the slot lock, never the reverse).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "api_server/api_key.hpp"
#include "api_server/server.hpp"

namespace tw::api {

inline constexpr const char* kNoApiKeyMessage = "Kein API-Schlüssel vorhanden — bitte zuerst einen Schlüssel eingeben.";

// Moves a legacy key into the credential store, then starts the interface when
// `api_server_enabled` reads exactly "true". Nothing here fails the start-up.
void start_api_server_at_launch(db::Connection& conn, platform::CredentialStore& store, ApiServerSlot& slot,
                                ProgressSink* progress, const LineSink& lines);

// A typed key (trimmed, not empty) is stored in the credential store first and used;
// otherwise the stored key. Errors are the command's messages.
std::expected<void, std::string> enable_api_server(db::Connection& conn, platform::CredentialStore& store,
                                                   ApiServerSlot& slot, uint16_t port,
                                                   const std::optional<std::string>& typed_key, ProgressSink* progress,
                                                   const LineSink& lines);

}  // namespace tw::api
