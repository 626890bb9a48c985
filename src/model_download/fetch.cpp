/*
 * Fetches the model manifest with its signature and hands it on only after the signature has been
 * checked. Client options and the server base feed one bounded GET, whose failures become errors
 * worded for the user. The signature's form and the public key are tested before the signature
 * itself, so each fault gets its own message, and parsing comes last. The raw bytes travel with
 * the parsed manifest so that the pair can be stored just as it was received.
 */
#include "model_download/fetch.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/file_io.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "platform/environment.hpp"

namespace tw::models {

namespace fs = std::filesystem;

namespace {

std::mutex g_timeouts_mu;
std::optional<std::chrono::milliseconds> g_connect_timeout;  // guarded by g_timeouts_mu
std::optional<std::chrono::milliseconds> g_total_timeout;    // guarded by g_timeouts_mu

net::HttpOptions common_client() {
  net::HttpOptions o;
  o.use_proxy = false;
  o.max_redirects = 5;
  o.user_agent = "Tarnwerk-Modelle";
  // Plain http only for a loopback server named through the override (tests, a
  // developer's mirror); the shipped base is https.
  o.allow_loopback_http = platform::unicode_env("VX_MODELS_BASE").has_value();
  return o;
}

}  // namespace

std::string model_server_base() {
  if (auto v = platform::unicode_env("VX_MODELS_BASE")) return *v;
  return std::string(kBuiltInModelsBase);
}

// Callers append paths that start with a slash. A base ending in "models//" comes out ending in
// "models", and one made of slashes alone comes out empty.
std::string normalize_models_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

net::HttpOptions plan_client() {
  net::HttpOptions o = common_client();
  o.total_timeout = std::chrono::seconds(30);
  o.connect_timeout = std::chrono::seconds(30);
  return o;
}

// The total time-out covers one request, not one file: when it passes while bytes were arriving,
// the download run asks for the rest. The lock keeps a concurrent set_download_timeouts from
// changing the values during the read.
net::HttpOptions download_client() {
  net::HttpOptions o = common_client();
  std::lock_guard lock(g_timeouts_mu);
  o.connect_timeout = g_connect_timeout.value_or(std::chrono::seconds(30));
  o.total_timeout = g_total_timeout.value_or(std::chrono::seconds(600));
  return o;
}

CommandError model_server_unreachable() {
  return CommandError::coded(ErrorCode::DownloadFailed,
                             "Die Modelle konnten nicht geladen werden (Netzwerk- oder Verbindungsfehler). Bitte "
                             "Internetverbindung prüfen und erneut versuchen.");
}

// Meant for statuses from 400 up, which the callers test first. Only 401, 403 and 404 have their
// own wording; 429 or 500, for example, get the general one.
CommandError model_server_status_error(long status) {
  if (status == 401 || status == 403)
    return CommandError::coded(ErrorCode::PermissionDenied, "Modell-Download abgelehnt (401/403).");
  if (status == 404)
    return CommandError::coded(ErrorCode::DownloadFailed, "Ein Modell wurde auf dem Server nicht gefunden (404).");
  return CommandError::coded(ErrorCode::DownloadFailed, "Modell-Download fehlgeschlagen (HTTP-Fehler).");
}

CommandError model_download_blocked() {
  return CommandError::coded(ErrorCode::PermissionDenied,
                             "Modell-Downloads sind auf diesem Rechner durch eine Richtlinie des Administrators "
                             "gesperrt (BlockModelDownload).");
}

// Tells a server that gave nothing from a transfer cut midway: with no byte received, time-outs
// and other transport faults read as an unreachable server, and with some received they become an
// I/O error that names the address.
std::expected<std::string, CommandError> http_get_bytes(const net::HttpOptions& client, const std::string& url,
                                                        uint64_t max_bytes) {
  // A copy, because the limit belongs to this request while manifest and signature share one
  // client.
  net::HttpOptions o = client;
  o.max_bytes = max_bytes;
  auto r = net::http_get(url, o);
  if (!r.error) return std::move(r.body);
  switch (r.error->kind) {
    case net::HttpFailure::Status:
      // A redirect that was not followed (too many) is no HTTP error answer.
      if (r.status >= 400) return std::unexpected(model_server_status_error(r.status));
      return std::unexpected(model_server_unreachable());
    case net::HttpFailure::TooLarge:
      return std::unexpected(CommandError::coded(
          ErrorCode::DownloadFailed,
          format("Die Antwort des Modell-Servers ist zu groß (mehr als {} Bytes): {}", max_bytes, url)));
    case net::HttpFailure::Timeout:
    case net::HttpFailure::Stall:
      if (r.received > 0)
        return std::unexpected(io_error_to_command_error(IoError::from_errno(ETIMEDOUT), format("download {}", url)));
      return std::unexpected(model_server_unreachable());
    default:
      if (r.received > 0)
        return std::unexpected(io_error_to_command_error(IoError::from_errno(EIO), format("download {}", url)));
      return std::unexpected(model_server_unreachable());
  }
}

std::expected<FetchedManifest, CommandError> fetch_signed_manifest(const net::HttpOptions& client,
                                                                   std::string_view base) {
  // The download run passes a normalized root but the plan passes the setting as it stands, so it
  // is normalized here for both.
  const std::string root = normalize_models_base(base);
  auto manifest = http_get_bytes(client, root + "/latest/manifest.json", kManifestMaxBytes);
  if (!manifest) return std::unexpected(manifest.error());
  auto sig = http_get_bytes(client, root + "/latest/manifest.json.sig", kSignatureMaxBytes);
  if (!sig) return std::unexpected(sig.error());
  if (!text::is_valid_utf8(*sig)) {
    return std::unexpected(CommandError::msg("manifest.sig ist kein UTF-8: invalid utf-8 sequence"));
  }
  // sodium_init returns 1 when the library is already set up, so just a negative value is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return std::unexpected(CommandError::msg("manifest.sig base64: libsodium nicht verfügbar"));
  std::string b64 = text::trim_white_space(*sig);
  // Decoded base64 is shorter than its text, so the text's length is room enough: 88 characters
  // give 64 bytes.
  std::string raw(b64.size(), '\0');
  size_t raw_len = 0;
  // With no characters to ignore and no end pointer, libsodium refuses line breaks inside the text
  // as well as anything left over after it; that is why the white space is trimmed first.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), b64.data(), b64.size(), nullptr,
                        &raw_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(CommandError::msg("manifest.sig base64: Invalid input"));
  }
  // The decoded bytes serve this length test alone; the signature check below takes the text as
  // received.
  if (raw_len != crypto_sign_BYTES) {
    return std::unexpected(CommandError::msg(format("manifest.sig: 64 Bytes erwartet, {} erhalten", raw_len)));
  }
  auto key = decode_manifest_public_key();
  if (!key) return std::unexpected(key.error());
  // A built-in or configured key that is no point of the curve would make every
  // signature look forged; it is named as what it is.
  if (crypto_core_ed25519_is_valid_point(key->data()) != 1) {
    return std::unexpected(CommandError::msg("VX_MODELS_PUBKEY ungültig: kein gültiger Ed25519-Punkt"));
  }
  // Must stay ahead of the parse, so that no field of an unsigned manifest is ever read. The bytes
  // go in as they came, because a signature covers exact bytes and reformatted JSON would fail.
  if (!manifest_signature_valid(*manifest, *sig)) {
    return std::unexpected(CommandError::msg(
        "Die digitale Signatur des Modelle-Manifests ist ungültig. Download aus Sicherheitsgründen abgebrochen "
        "(§203-Integrität)."));
  }
  auto parsed = parse_model_manifest(*manifest);
  if (!parsed) {
    if (parsed.error().unknown_schema)
      return std::unexpected(
          CommandError::msg(format("Models-Manifest: unbekannte Schema-Version '{}'", parsed.error().text)));
    return std::unexpected(CommandError::msg(format("Models-Manifest parse-Fehler: {}", parsed.error().text)));
  }
  return FetchedManifest{std::move(*parsed), std::move(*manifest), std::move(*sig)};
}

// An error from any step makes install_run undo its model swaps, so success is reported only after
// the folder sync.
std::expected<void, IoError> store_manifest_pair(const fs::path& dir, const FetchedManifest& fetched) {
  if (auto ok = replace_file_contents(dir / kManifestFile, fetched.manifest_bytes); !ok) return ok;
  if (auto ok = replace_file_contents(dir / kManifestSignatureFile, fetched.signature_bytes); !ok) return ok;
  // Syncing a file does not cover its name in the folder; the folder needs an fsync of its own for
  // the replaced entries to outlast a power cut.
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

namespace testing {
void set_download_timeouts(std::optional<std::chrono::milliseconds> connect,
                           std::optional<std::chrono::milliseconds> total) {
  // Both values change under one lock, so download_client sees a matching pair; nullopt brings
  // back the built-in time-out.
  std::lock_guard lock(g_timeouts_mu);
  g_connect_timeout = connect;
  g_total_timeout = total;
}
}  // namespace testing

}  // namespace tw::models
