// A reader for compound files (the OLE2 container of Outlook messages): the header, the
// sector allocation tables, the directory tree and the streams, all read from bytes in
// memory. Every chain and the directory walk are bounded by the file's own sector count,
// so a file whose chains or tree loop ends in an error rather than in a hang.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tw::imports {

// Everything after the 512-byte header may be at most this large (256 MiB).
inline constexpr uint64_t kCfbMaxBody = 268'435'456;

struct CfbEntry {
  enum class Type : uint8_t { Unallocated = 0, Storage = 1, Stream = 2, Root = 5 };
  uint32_t id = 0;             // directory entry number (stream ID)
  std::string name;            // UTF-8
  Type type = Type::Unallocated;
  uint32_t start_sector = 0;
  uint64_t size = 0;
  std::vector<uint32_t> children;  // ids of the entries directly below, ascending
};

class CompoundFile {
 public:
  // Reads the header, the tables and the directory. Failures are one-line English
  // descriptions for the kinds of damage the message import names, German ones for
  // the rest (loops, impossible sizes).
  static std::expected<CompoundFile, std::string> open(std::string_view bytes);

  const CfbEntry& root() const { return entries_[0]; }
  const CfbEntry& entry(uint32_t id) const { return entries_[id]; }
  // The child of `storage` named `name` (compared exactly), or nullptr.
  const CfbEntry* child(const CfbEntry& storage, std::string_view name) const;
  // The stream's bytes; a broken chain or a size the chain cannot hold is an error.
  std::expected<std::string, std::string> read_stream(const CfbEntry& stream) const;

 private:
  std::expected<std::string, std::string> read_chain(const std::vector<uint32_t>& table, uint32_t start, uint64_t size,
                                                     bool mini) const;
  std::expected<void, std::string> read_directory(uint32_t first_sector);
  std::expected<void, std::string> link_tree();

  std::string_view bytes_;
  uint32_t sector_size_ = 512;
  uint32_t mini_sector_size_ = 64;
  uint32_t mini_cutoff_ = 4096;
  uint32_t sector_count_ = 0;  // sectors that fit in the file after the header
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> mini_fat_;
  std::string mini_stream_;
  std::vector<CfbEntry> entries_;
  // Left sibling, right sibling and child of each entry, kept until the tree is linked.
  std::vector<std::array<uint32_t, 3>> links_;
};

}  // namespace tw::imports
