// The model server: its base address, the one GET of a whole (capped) body with the
// answers mapped to the user's German errors, and the fetch of the signed manifest.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/manifest.hpp"
#include "net/http.hpp"

namespace tw::models {

inline constexpr std::string_view kBuiltInModelsBase = "https://models.tarnwerk.de/desktop";

// VX_MODELS_BASE when set (unchanged, even empty), else the built-in base.
std::string model_server_base();
// The base without its trailing "/" characters.
std::string normalize_models_base(std::string_view base);

// The plan's client: 30 seconds for a whole request. The download's client: 30 seconds to
// connect, 600 seconds for a whole request, at most 5 redirects. Neither uses a proxy;
// plain http is allowed only for a loopback base given through VX_MODELS_BASE.
net::HttpOptions plan_client();
net::HttpOptions download_client();

// The user's errors for a request that got no answer, or an answer of 400 or more.
CommandError model_server_unreachable();
CommandError model_server_status_error(long status);
// A refusal of the machine policy BlockModelDownload.
CommandError model_download_blocked();

// One GET of a whole body of at most `max_bytes`.
std::expected<std::string, CommandError> http_get_bytes(const net::HttpOptions& client, const std::string& url,
                                                        uint64_t max_bytes);

struct FetchedManifest {
  ModelManifest manifest;
  // Exactly as received, for storing beside the installed files.
  std::string manifest_bytes;
  std::string signature_bytes;
};

// "/latest/manifest.json" and its ".sig" from the normalised base, the signature
// checked with the built-in key, the manifest parsed. Stores nothing: only a download
// run that installed and verified its files stores the pair (store_manifest_pair).
std::expected<FetchedManifest, CommandError> fetch_signed_manifest(const net::HttpOptions& client,
                                                                   std::string_view base);

// Writes both files into `dir` through temporary files, each synced and renamed, the
// folder synced afterwards; the signature goes last, so a crash between the two
// renames leaves a pair that fails its check rather than a wrongly trusted one.
std::expected<void, IoError> store_manifest_pair(const std::filesystem::path& dir, const FetchedManifest& fetched);

namespace testing {
// Shorter time-outs for the download client (the slow-file cases); nullopt restores.
void set_download_timeouts(std::optional<std::chrono::milliseconds> connect,
                           std::optional<std::chrono::milliseconds> total);
}  // namespace testing

}  // namespace tw::models
