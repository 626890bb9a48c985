/*
 * Reads processor and memory figures, derives a job count from them and writes them as JSON;
 * separately, it checks Ed25519 signatures given as hex text. The signature check decodes its
 * three inputs, then tests lengths and the key's curve point, and only then asks libsodium.
 * Malformed input thus ends in an error text, while a well-formed signature that does not match
 * gives false.
 */
#include "shell/system_facts.hpp"

#include <sodium.h>

#include <fstream>
#include <sstream>

#include "base/format.hpp"
#include "base/json.hpp"
#include "base/task_pool.hpp"

namespace tw {

namespace {

constexpr uint64_t kMiB = 1'048'576;

// "MemTotal" / "MemAvailable" of /proc/meminfo, in bytes.
struct MemInfo {
  uint64_t total = 0;
  uint64_t available = 0;
};

MemInfo read_meminfo() {
  MemInfo m;
  std::ifstream f("/proc/meminfo");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ss(line);
    std::string key;
    uint64_t kib = 0;
    // Lines without a number in second place are skipped. If the file cannot be read, both values
    // stay 0, which leads to one job.
    if (!(ss >> key >> kib)) continue;
    if (key == "MemTotal:")
      m.total = kib * 1024;
    else if (key == "MemAvailable:")
      m.available = kib * 1024;
  }
  return m;
}

bool is_char_boundary(std::string_view s, size_t i) {
  // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character, and the
  // end of the text counts as a boundary.
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint32_t recommended_concurrency(uint64_t cores, uint64_t available_bytes) {
  // The limit is 6000 * 1'048'576 = 6'291'456'000 bytes, and both conditions include their bound.
  return cores >= 8 && available_bytes >= 6000 * kMiB ? 2 : 1;
}

SystemInfo read_system_info() {
  SystemInfo info;
  info.cores = usable_processors();
  MemInfo m = read_meminfo();
  info.memory_total_mb = m.total / kMiB;
  info.memory_available_mb = m.available / kMiB;
  // The decision uses the bytes, not the MiB figure already rounded down above.
  info.recommended_concurrency = recommended_concurrency(info.cores, m.available);
  return info;
}

std::string system_info_json(const SystemInfo& info) {
  json::Writer w;
  w.begin_object()
      .key("cores")
      .u64(info.cores)
      .key("memoryTotalMb")
      .u64(info.memory_total_mb)
      .key("memoryAvailableMb")
      .u64(info.memory_available_mb)
      .key("recommendedConcurrency")
      .u64(info.recommended_concurrency)
      .end_object();
  return w.take();
}

std::expected<std::string, std::string> decode_hex(std::string_view text) {
  // Empty text passes and decodes to no bytes, so an empty payload can be checked.
  if (text.size() % 2 != 0) return std::unexpected(std::string("bad hex"));
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // A pair that cuts through a multi-byte character gives the plain "bad hex"; a whole two-byte
    // character such as "é" passes here and fails as an invalid digit below.
    if (!is_char_boundary(text, i) || !is_char_boundary(text, i + 2)) return std::unexpected(std::string("bad hex"));
    char a = text[i], b = text[i + 1];
    // A sign is accepted where a number parser would take it: "+7" is 7.
    int hi = a == '+' ? 0 : hex_digit(a);
    // The sign counts only in first place: "7+" is refused. "4a" gives 4 * 16 + 10 = 74.
    int lo = hex_digit(b);
    if (hi < 0 || lo < 0) return std::unexpected(std::string("bad hex: invalid digit found in string"));
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::expected<bool, std::string> verify_ed25519_signature(std::string_view payload_hex, std::string_view signature_hex,
                                                          std::string_view public_key_hex) {
  auto key = decode_hex(public_key_hex);
  if (!key) return std::unexpected(key.error());
  auto sig = decode_hex(signature_hex);
  if (!sig) return std::unexpected(sig.error());
  auto payload = decode_hex(payload_hex);
  if (!payload) return std::unexpected(payload.error());
  // libsodium takes key and signature as bare pointers and reads fixed lengths, so both sizes must
  // be checked before the calls below.
  if (key->size() != crypto_sign_PUBLICKEYBYTES)
    return std::unexpected(format("public key must be 32 bytes, got {}", key->size()));
  if (sig->size() != crypto_sign_BYTES)
    return std::unexpected(format("signature must be 64 bytes, got {}", sig->size()));
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data());
  // sodium_init may be called repeatedly: it returns 1 when already initialised, and only a
  // negative value is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("bad pubkey: crypto library unavailable"));
  if (crypto_core_ed25519_is_valid_point(pk) != 1)
    return std::unexpected(std::string("bad pubkey: not a valid Ed25519 point"));
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                     reinterpret_cast<const unsigned char*>(payload->data()), payload->size(), pk) == 0;
}

}  // namespace tw
