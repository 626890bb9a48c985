// Machine facts for sizing work, and the Ed25519 signature check the front end uses.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tw {

struct SystemInfo {
  uint64_t cores = 1;
  uint64_t memory_total_mb = 0;
  uint64_t memory_available_mb = 0;
  uint32_t recommended_concurrency = 1;
};

// Two parallel jobs only on a machine with at least 8 logical processors and
// 6000 MiB of available memory.
uint32_t recommended_concurrency(uint64_t cores, uint64_t available_bytes);

// Logical processors this process may run on, and physical memory as the kernel
// reports it.
SystemInfo read_system_info();
std::string system_info_json(const SystemInfo& info);

// Two characters per byte, base 16, either case; "bad hex" or "bad hex: {}".
std::expected<std::string, std::string> decode_hex(std::string_view text);

// True or false for a well-formed key and signature; the error text otherwise.
std::expected<bool, std::string> verify_ed25519_signature(std::string_view payload_hex, std::string_view signature_hex,
                                                          std::string_view public_key_hex);

}  // namespace tw
