// The compiled-in front end: one Brotli stream per built file, indexed by request path.
// The index and the blob are generated from the front end's build output.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tw::desktop {

struct AssetEntry {
  std::string_view path;  // below the build output, with a leading "/"
  uint32_t offset;
  uint32_t compressed_size;
  uint32_t size;
  std::string_view content_type;
};

// FNV-1a 64; the generator builds the table with the same function.
constexpr uint64_t fnv1a64(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

const AssetEntry* find_asset(std::string_view path);
std::span<const AssetEntry> all_assets();
std::span<const unsigned char> compressed_bytes(const AssetEntry& e);

}  // namespace tw::desktop
