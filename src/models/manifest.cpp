/*
 * Decides whether a model file may be used by hashing it and comparing the digest with a signed
 * manifest. load_signed_manifest reads the manifest pair, checks the signature over the raw bytes,
 * parses them and caches the result. Both public reads go through verify, which looks the relative
 * path up in that manifest and treats files inside the models directory more strictly than those
 * elsewhere. The cache and the key each have their own mutex, and a load takes the key's mutex
 * while holding the cache's.
 */
#include "models/manifest.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "base/decode.hpp"
#include "base/file_io.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "models/paths.hpp"
#include "models/sha256.hpp"

#ifndef TW_MODELS_PUBKEY
#define TW_MODELS_PUBKEY ""
#endif

namespace tw::models {

namespace fs = std::filesystem;

namespace {

// The publisher's key as the build received it; empty when the build got none, and
// then no manifest ever verifies.
constexpr std::string_view kBuiltInPublicKeyHex = TW_MODELS_PUBKEY;

// 256 KiB for each read, so hashing a large model needs only this much memory unless the caller
// keeps the bytes.
constexpr size_t kHashChunkBytes = 262'144;

struct RawFile {
  std::string path;
  std::string sha256;
  uint64_t size = 0;
};

// The JSON shape as written; parse_model_manifest turns its file list into the two maps of
// ModelManifest.
struct RawManifest {
  std::string schema;
  std::string manifest_version;
  std::vector<RawFile> files;
};

}  // namespace
}  // namespace tw::models

namespace tw::json {

// These specialisations must be declared before parse_model_manifest instantiates the decoder, and
// the one for RawFile serves the elements of RawManifest's list.
template <>
struct Decode<models::RawFile> {
  static void read(Reader& r, models::RawFile& v) {
    static constexpr Field<models::RawFile> kFields[] = {
        field<&models::RawFile::path>("path"),
        field<&models::RawFile::sha256>("sha256"),
        field<&models::RawFile::size>("size"),
    };
    read_struct(r, v, "RawFile", kFields);
  }
};

template <>
struct Decode<models::RawManifest> {
  static void read(Reader& r, models::RawManifest& v) {
    static constexpr Field<models::RawManifest> kFields[] = {
        field<&models::RawManifest::schema>("schema"),
        field<&models::RawManifest::manifest_version>("manifest_version"),
        field<&models::RawManifest::files>("files"),
    };
    read_struct(r, v, "RawManifest", kFields);
  }
};

}  // namespace tw::json

namespace tw::models {
namespace {

// The cached verified manifest; its mutex is held for a whole load.
std::mutex g_manifest_mu;
// Stays empty after a failed load, which is what makes the next call try again.
std::optional<ModelManifest> g_manifest;  // guarded by g_manifest_mu

// Taken inside g_manifest_mu during a load, so code holding this mutex must not call
// load_signed_manifest, or two threads could deadlock.
std::mutex g_key_mu;
std::optional<std::string> g_test_key_hex;  // guarded by g_key_mu

// Answers a copy, so the text stays valid after the lock is released even if a test replaces the
// key.
std::string public_key_hex() {
  std::lock_guard lock(g_key_mu);
  return g_test_key_hex ? *g_test_key_hex : std::string(kBuiltInPublicKeyHex);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The signature is checked before the parse, so the JSON reader here sees only bytes the publisher
// signed. Each failure ends in nullopt without saying which step it was.
std::optional<ModelManifest> load_uncached() {
  auto dir = models_dir();
  if (!dir) return std::nullopt;
  auto json = read_file_bytes(*dir / kManifestFile, kManifestMaxBytes);
  if (!json) return std::nullopt;
  auto sig = read_file_bytes(*dir / kManifestSignatureFile, kSignatureMaxBytes);
  if (!sig || !text::is_valid_utf8(*sig)) return std::nullopt;
  if (!manifest_signature_valid(*json, *sig)) return std::nullopt;
  auto parsed = parse_model_manifest(*json);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Measures from construction to destruction, so every return path of verify is timed, refusals
// included. Any value of VX_PROFILE, even an empty one, turns the line on.
class ProfileLine {
 public:
  explicit ProfileLine(std::string_view relative) : relative_(relative), start_(std::chrono::steady_clock::now()) {}
  ProfileLine(const ProfileLine&) = delete;
  ProfileLine& operator=(const ProfileLine&) = delete;
  ~ProfileLine() {
    if (std::getenv("VX_PROFILE") == nullptr) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    std::fprintf(stderr, "[prof] verify %s %lld ms\n", relative_.c_str(), static_cast<long long>(ms.count()));
  }

 private:
  std::string relative_;
  std::chrono::steady_clock::time_point start_;
};

// Closes the descriptor on each way out of hash_file, read errors included.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Hashes the whole file; keeps its bytes in `*keep` when asked.
std::expected<std::string, CommandError> hash_file(const fs::path& file, std::string_view relative, std::string* keep) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(CommandError::msg(
        format("§203-Integritätsprüfung {}: Datei nicht lesbar ({}).", relative, IoError::from_errno(errno).display)));
  }
  FdCloser closer{fd};
  // The size only saves reallocations; the loop reads to the end of the file whatever fstat said,
  // and a failed fstat is no error.
  if (struct stat st{}; keep && ::fstat(fd, &st) == 0 && st.st_size > 0) keep->reserve(static_cast<size_t>(st.st_size));
  Sha256 sha;
  std::vector<char> buf(kHashChunkBytes, 0);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(
          CommandError::msg(format("§203-Integritätsprüfung {}: {}", relative, IoError::from_errno(errno).display)));
    }
    if (n == 0) break;
    // The same buffer feeds the hash and `*keep`, so the kept bytes are exactly the hashed ones. A
    // second read of the file could return different content.
    sha.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (keep) keep->append(buf.data(), static_cast<size_t>(n));
  }
  return sha.hex_digest();
}

// The gate shared by both reads; `keep` receives the proven bytes (or, for a file that
// passes unchecked, its bytes as read).
std::expected<void, CommandError> verify(const fs::path& file, std::string_view relative, std::string* keep) {
  ProfileLine timing(relative);
  auto dir = models_dir();
  // Without a models directory this is false, and the file is handled like one from outside.
  const bool inside = dir && path_is_inside(*dir, file);
  auto manifest = load_signed_manifest();
  // Without `keep` there is nothing to do, and the file is not even opened: a missing file passes
  // here and shows up only when the caller opens it.
  auto unchecked = [&]() -> std::expected<void, CommandError> {
    if (!keep) return {};
    auto bytes = read_file_bytes(file);
    if (!bytes) {
      return std::unexpected(CommandError::msg(
          format("§203-Integritätsprüfung {}: Datei nicht lesbar ({}).", relative, bytes.error().display)));
    }
    *keep = std::move(*bytes);
    return {};
  };
  // No verified manifest means refusal inside the models directory and an unchecked pass outside
  // it.
  if (!manifest) {
    if (inside) {
      return std::unexpected(CommandError::msg(
          format("§203-Integritätsprüfung {}: kein signiertes Manifest vorhanden — Laden abgebrochen. Bitte Modell "
                 "neu herunterladen.",
                 relative)));
    }
    return unchecked();
  }
  // The lookup is by exact text, so `relative` must be spelled as in the manifest. A listed file
  // is hashed wherever it lies, also outside the models directory.
  auto listed = manifest->sha256_by_path.find(std::string(relative));
  if (listed == manifest->sha256_by_path.end()) {
    if (inside) {
      return std::unexpected(CommandError::msg(
          format("§203-Integritätsprüfung {}: Datei steht nicht im signierten Manifest — Laden abgebrochen. Bitte "
                 "Modell neu herunterladen.",
                 relative)));
    }
    return unchecked();
  }
  auto digest = hash_file(file, relative, keep);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != listed->second) {
    // Bytes that failed the comparison must not stay in the caller's buffer.
    if (keep) keep->clear();
    return std::unexpected(CommandError::msg(
        format("§203-Integritätsprüfung fehlgeschlagen für {}: die Datei wurde nach dem Download verändert (SHA256 "
               "stimmt nicht mit dem signierten Manifest überein). Laden abgebrochen — bitte Modell neu "
               "herunterladen.",
               relative)));
  }
  return {};
}

}  // namespace

// Two hex characters make one byte, the high half first: "a3" gives 10 << 4 | 3 = 163. An empty
// key fails the length check, so no signature can pass without a key.
std::expected<std::array<uint8_t, 32>, CommandError> decode_manifest_public_key() {
  std::string hex = public_key_hex();
  std::array<uint8_t, 32> key{};
  auto invalid = [] { return std::unexpected(CommandError::msg("VX_MODELS_PUBKEY: ungültiges Hex")); };
  if (hex.size() != 64) return invalid();
  for (size_t i = 0; i < 32; ++i) {
    int hi = hex_value(hex[2 * i]);
    int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return invalid();
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

bool manifest_signature_valid(std::string_view message, std::string_view signature_text) {
  // A repeated call answers 1, which is fine; only a negative result means the library is
  // unusable.
  if (sodium_init() < 0) return false;
  std::string b64 = text::trim_white_space(signature_text);
  // Room for one byte more than a signature, so a 65-byte decoding is seen as such.
  unsigned char sig[crypto_sign_BYTES + 1];
  size_t sig_len = 0;
  // With a null end pointer, text left over after the base64 makes the decoding fail. This variant
  // requires padding, so a 64-byte signature is 88 characters long, ending in "==".
  if (sodium_base642bin(sig, sizeof sig, b64.data(), b64.size(), nullptr, &sig_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // The verification call takes no length and reads 64 bytes, so a shorter decoding has to be
  // refused here.
  if (sig_len != crypto_sign_BYTES) return false;
  auto key = decode_manifest_public_key();
  if (!key) return false;
  return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key->data()) == 0;
}

std::expected<ModelManifest, ManifestParseError> parse_model_manifest(std::string_view json_bytes) {
  auto raw = json::decode_text<RawManifest>(json_bytes);
  if (!raw) return std::unexpected(ManifestParseError{false, raw.error()});
  // The schema is compared as text: "2" or "1.0" is refused and handed back in the error with its
  // flag set.
  if (raw->schema != "1") return std::unexpected(ManifestParseError{true, raw->schema});
  ModelManifest m;
  m.manifest_version = std::move(raw->manifest_version);
  for (auto& f : raw->files) {
    // If a path is listed twice, the later entry wins in both maps, so digest and size still come
    // from the same entry.
    m.sha256_by_path[f.path] = f.sha256;
    m.size_by_path[f.path] = f.size;
  }
  return m;
}

// Concurrent first callers wait for one load instead of each reading the files. The answer is a
// copy, so forget_cached_manifest cannot pull it away from a caller still using it.
std::optional<ModelManifest> load_signed_manifest() {
  std::lock_guard lock(g_manifest_mu);
  if (!g_manifest) g_manifest = load_uncached();
  return g_manifest;
}

void forget_cached_manifest() {
  std::lock_guard lock(g_manifest_mu);
  g_manifest.reset();
}

// Passes no buffer, so the file is hashed in chunks and its content is not held in memory.
std::expected<fs::path, CommandError> read_verified_model(const fs::path& file, std::string_view relative) {
  auto ok = verify(file, relative, nullptr);
  if (!ok) return std::unexpected(ok.error());
  return file;
}

// On failure the local buffer is dropped with the return, so partly read content never reaches the
// caller.
std::expected<std::string, CommandError> read_verified_model_bytes(const fs::path& file, std::string_view relative) {
  std::string bytes;
  auto ok = verify(file, relative, &bytes);
  if (!ok) return std::unexpected(ok.error());
  return bytes;
}

namespace testing {
// Leaves the cache alone: a manifest verified under the former key is still served until
// forget_cached_manifest is called.
void set_manifest_public_key_hex(std::optional<std::string> hex) {
  std::lock_guard lock(g_key_mu);
  g_test_key_hex = std::move(hex);
}
}  // namespace testing

}  // namespace tw::models
