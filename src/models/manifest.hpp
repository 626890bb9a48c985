// The gate in front of every model file: a manifest of paths, SHA-256 digests and sizes,
// signed by the model publisher with Ed25519, and the verified read of one file.
//
// No byte of a file in the models directory is used before its digest matched the
// signed manifest. Files of the folder beside the program pass unchecked only while no
// verified manifest lists them. The publisher's public key is fixed when the program is
// built; nothing at run time replaces it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::models {

struct ModelManifest {
  std::string manifest_version;
  std::map<std::string, std::string> sha256_by_path;
  std::map<std::string, uint64_t> size_by_path;
};

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kManifestSignatureFile = "manifest.json.sig";
// Both manifest files are small; the caps bound memory (and a server's answer) against
// a wrong file.
inline constexpr size_t kManifestMaxBytes = 16u << 20;
inline constexpr size_t kSignatureMaxBytes = 64u << 10;

// The verified manifest of the models directory, served from a cache after the first
// success; any failure (no directory, unreadable files, bad signature, bad JSON, unknown
// schema) gives nothing, silently, and is tried again at the next call.
std::optional<ModelManifest> load_signed_manifest();
// Empties the cache, so the next use reads the newly installed manifest.
void forget_cached_manifest();

// Why a manifest text was refused: the JSON reader's error, or the schema it names.
struct ManifestParseError {
  bool unknown_schema = false;
  // The reader's error text, or the schema text as written.
  std::string text;
};

// The parse of "manifest.json" (schema "1" only), without the signature check: the
// manifest fetch checks the signature of its own copy before it calls this.
std::expected<ModelManifest, ManifestParseError> parse_model_manifest(std::string_view json_bytes);
// Ed25519 over exactly `message` with the built-in publisher key; `signature_text` is
// the base64 content of a ".sig" file, blanks around it ignored.
bool manifest_signature_valid(std::string_view message, std::string_view signature_text);

// The built-in publisher key as 32 bytes, or "VX_MODELS_PUBKEY: ungültiges Hex".
std::expected<std::array<uint8_t, 32>, CommandError> decode_manifest_public_key();

// Proves `file` (resolved from `relative`) against the signed manifest and answers the
// same path. Only for files the caller cannot load from memory (the runtime library):
// between this check and the caller's open, the file could still be swapped.
std::expected<std::filesystem::path, CommandError> read_verified_model(const std::filesystem::path& file,
                                                                       std::string_view relative);
// The same gate, answering the very bytes that were hashed, so that what is loaded is
// what was proven.
std::expected<std::string, CommandError> read_verified_model_bytes(const std::filesystem::path& file,
                                                                   std::string_view relative);

namespace testing {
// Replaces the built-in publisher key (64 hex characters) for the test suites, which
// sign their fixtures with a key of their own; nullopt restores the built-in one.
void set_manifest_public_key_hex(std::optional<std::string> hex);
}  // namespace testing

}  // namespace tw::models
