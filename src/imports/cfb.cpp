/*
 * Opens a compound file held in memory and copies streams out of it. Opening builds each table
 * from the one before: the header gives the master table, that gives the FAT, the FAT gives the
 * directory and the mini FAT, and the root entry gives the mini stream. read_chain serves both
 * sector sizes and checks each link before following it. Reading a stream later needs only these
 * tables and the original bytes, which are viewed rather than copied and must outlive the object.
 */
#include "imports/cfb.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "base/text.hpp"

namespace tw::imports {

namespace {

// Equal in value to kNoStream but used in another place: this one marks FAT entries, the other
// directory links.
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kHeaderSize = 512;
constexpr size_t kDirEntrySize = 128;
// A chain read "to its end" (the directory, the mini FAT) rather than to a size.
constexpr uint64_t kWholeChain = std::numeric_limits<uint64_t>::max();

// These readers do no bounds check; the caller must ensure that the bytes exist. The casts to
// unsigned char keep bytes from 0x80 up from being sign-extended.
uint16_t u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t u32(std::string_view b, size_t at) {
  uint32_t v = 0;
  // Runs from the highest byte down, so 01 02 00 00 gives 0x0201, which is 513.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}
uint64_t u64(std::string_view b, size_t at) { return u32(b, at) | static_cast<uint64_t>(u32(b, at + 4)) << 32; }

std::unexpected<std::string> fail(std::string_view what) { return std::unexpected(std::string(what)); }

// A directory entry's name: UTF-16LE, the stored length counting the terminating NUL.
std::string entry_name(std::string_view raw, uint16_t length) {
  // The name field holds 64 bytes, so a larger stored length is cut to that. A length of 10 means
  // 5 units, of which 4 are kept without the NUL; 0 gives an empty name.
  length = std::min<uint16_t>(length, 64);
  size_t units = length / 2;
  if (units > 0) --units;
  return text::utf16_to_utf8(raw.substr(0, units * 2), text::ByteOrder::little_endian);
}

}  // namespace

std::expected<CompoundFile, std::string> CompoundFile::open(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kSignature, 8) != 0) return fail("Invalid OLE File");
  // The mark is stored as FE FF in little-endian files, which reads as 0xFFFE here; 0xFEFF means
  // big-endian.
  const uint16_t byte_order = u16(bytes, 28);
  if (byte_order == 0xFEFF) return fail("Method not implemented yet");
  if (byte_order != 0xFFFE) return fail("Invalid OLE File");
  const uint16_t sector_shift = u16(bytes, 30);
  const uint16_t mini_shift = u16(bytes, 32);
  // Both shifts are bounded before they are used to compute sizes: 9 gives 512 bytes, 6 gives 64.
  if (sector_shift > 15) return fail("Overflow on sector size");
  if (mini_shift > 15) return fail("Overflow on short sector size");
  if (bytes.size() - kHeaderSize > kCfbMaxBody) return fail("File exceeds maximum allowed size");
  // Sizes the format never uses would make every table a handful of bytes, or mini
  // sectors larger than the sectors that hold them.
  if (sector_shift < 7) return fail("Ungültige Sektorgröße");
  if (mini_shift >= sector_shift) return fail("Ungültige Mini-Sektorgröße");

  CompoundFile cf;
  cf.bytes_ = bytes;
  cf.sector_size_ = 1u << sector_shift;
  cf.mini_sector_size_ = 1u << mini_shift;
  cf.mini_cutoff_ = u32(bytes, 56);
  // The header takes the first sector (512 bytes, padded to 4096 in version 4 files).
  const uint64_t body = bytes.size() > cf.sector_size_ ? bytes.size() - cf.sector_size_ : 0;
  // Rounded up so that a cut-off last sector counts: 1600 bytes with 512-byte sectors leave a body
  // of 1088, hence 3 sectors.
  cf.sector_count_ = static_cast<uint32_t>((body + cf.sector_size_ - 1) / cf.sector_size_);
  const uint32_t per_sector = cf.sector_size_ / 4;

  // The master table: 109 entries in the header, then a chain of further sectors whose
  // last entry names the next one.
  std::vector<uint32_t> fat_sectors;
  for (size_t i = 0; i < 109; ++i) {
    const uint32_t s = u32(bytes, 76 + i * 4);
    // Values from 0xFFFFFFFA up are markers, not sector numbers.
    if (s < 0xFFFFFFFA) fat_sectors.push_back(s);
  }
  uint32_t difat = u32(bytes, 68);
  std::vector<bool> seen(cf.sector_count_, false);
  for (uint32_t steps = 0; difat < 0xFFFFFFFA; ++steps) {
    if (steps >= cf.sector_count_ || difat >= cf.sector_count_) return fail("File is too short");
    if (seen[difat]) return fail("Sektorkette der Master-Tabelle bildet eine Schleife");
    seen[difat] = true;
    // The header occupies the place before sector 0, hence the + 1: with 512-byte sectors, sector
    // 0 starts at byte 512.
    const uint64_t at = (static_cast<uint64_t>(difat) + 1) * cf.sector_size_;
    if (at + cf.sector_size_ > bytes.size()) return fail("File is too short");
    for (uint32_t i = 0; i + 1 < per_sector; ++i) {
      const uint32_t s = u32(bytes, at + i * 4);
      if (s < 0xFFFFFFFA) fat_sectors.push_back(s);
    }
    difat = u32(bytes, at + (per_sector - 1) * 4);
  }
  if (fat_sectors.empty()) return fail("MSAT is empty");
  // Bounds the reserve below by the file's real size.
  if (fat_sectors.size() > cf.sector_count_) return fail("File is too short");

  cf.fat_.reserve(fat_sectors.size() * per_sector);
  for (uint32_t s : fat_sectors) {
    if (s >= cf.sector_count_) return fail("File is too short");
    const uint64_t at = (static_cast<uint64_t>(s) + 1) * cf.sector_size_;
    for (uint32_t i = 0; i < per_sector; ++i) {
      // A FAT sector cut off by the end of the file is filled up with free markers. Each FAT
      // sector must add exactly per_sector entries, since an entry's position is the sector it
      // describes: with 128 per sector, the second one starts at entry 128.
      cf.fat_.push_back(at + i * 4 + 4 <= bytes.size() ? u32(bytes, at + i * 4) : kFreeSect);
    }
  }

  if (auto dir = cf.read_directory(u32(bytes, 48)); !dir) return std::unexpected(dir.error());
  if (auto tree = cf.link_tree(); !tree) return std::unexpected(tree.error());

  const uint32_t mini_fat_start = u32(bytes, 60);
  // Without a mini FAT the mini stream stays empty, and reading a small stream fails on the size
  // check in read_chain.
  if (mini_fat_start != kEndOfChain && mini_fat_start != kFreeSect) {
    auto raw = cf.read_chain(cf.fat_, mini_fat_start, kWholeChain, false);
    if (!raw) return std::unexpected(raw.error());
    cf.mini_fat_.reserve(raw->size() / 4);
    for (size_t i = 0; i + 4 <= raw->size(); i += 4) cf.mini_fat_.push_back(u32(*raw, i));
    // The root entry's start and size describe the mini stream, which itself lies in ordinary
    // sectors and is therefore read through the FAT. read_directory has ensured that entry 0
    // exists.
    const CfbEntry& root = cf.entries_[0];
    if (root.size > 0) {
      auto mini = cf.read_chain(cf.fat_, root.start_sector, root.size, false);
      if (!mini) return std::unexpected(mini.error());
      cf.mini_stream_ = std::move(*mini);
    }
  }
  return cf;
}

std::expected<std::string, std::string> CompoundFile::read_chain(const std::vector<uint32_t>& table, uint32_t start,
                                                                 uint64_t size, bool mini) const {
  const uint32_t unit = mini ? mini_sector_size_ : sector_size_;
  const std::string_view source = mini ? std::string_view(mini_stream_) : bytes_;
  // Every sector may appear once in a chain; a chain longer than the table loops.
  const size_t limit = table.size();
  std::string out;
  if (size != kWholeChain) {
    // Checked before reserving, so a false size in the directory cannot demand huge memory.
    if (size > source.size()) return fail("Stream ist größer als die Datei");
    out.reserve(static_cast<size_t>(size));
  }
  std::vector<bool> seen(limit, false);
  uint32_t sector = start;
  // A read to a known size stops once it has enough bytes and does not require an end marker after
  // them.
  while (size == kWholeChain || out.size() < size) {
    if (sector == kEndOfChain) {
      if (size == kWholeChain) break;
      return fail("Sektorkette ist kürzer als der Stream");
    }
    // Also catches free and reserved markers, which lie above every table index, and keeps the
    // lookups in seen and table within range.
    if (sector >= limit) return fail(mini ? "Mini-Sektor liegt außerhalb der Tabelle" : "File is too short");
    if (seen[sector]) return fail("Sektorkette bildet eine Schleife");
    seen[sector] = true;
    uint64_t at = 0;
    if (mini) {
      // The mini stream has no header, so mini sector 3 of 64 bytes starts at 192.
      at = static_cast<uint64_t>(sector) * unit;
    } else if (__builtin_mul_overflow(static_cast<uint64_t>(sector) + 1, static_cast<uint64_t>(unit), &at)) {
      return fail("Sector offset overflow");
    }
    if (at >= source.size()) return fail(mini ? "Mini-Sektor liegt außerhalb des Mini-Streams" : "File is too short");
    // The last piece may be partial: a 1000-byte stream in 512-byte sectors takes 512, then 488. A
    // chain read to its end has no size to trim by, so its sectors must be complete.
    uint64_t take = std::min<uint64_t>(unit, source.size() - at);
    if (size != kWholeChain) take = std::min<uint64_t>(take, size - out.size());
    else if (take < unit) return fail("File is too short");
    out.append(source.substr(static_cast<size_t>(at), static_cast<size_t>(take)));
    if (size != kWholeChain && take < unit && out.size() < size) return fail("File is too short");
    sector = table[sector];
  }
  return out;
}

std::expected<void, std::string> CompoundFile::read_directory(uint32_t first_sector) {
  auto raw = read_chain(fat_, first_sector, kWholeChain, false);
  if (!raw) return std::unexpected(raw.error());
  const bool version3 = sector_size_ == 512;
  // Unallocated entries are kept too, because links name entries by position and the id must equal
  // the index.
  for (size_t at = 0; at + kDirEntrySize <= raw->size(); at += kDirEntrySize) {
    const std::string_view e(raw->data() + at, kDirEntrySize);
    const auto type = static_cast<unsigned char>(e[66]);
    const auto colour = static_cast<unsigned char>(e[67]);
    // The colour is only validated; the tree walk does not depend on balance.
    if (type > 5 || colour > 1) return fail("Unknown node type");
    CfbEntry entry;
    entry.id = static_cast<uint32_t>(entries_.size());
    entry.name = entry_name(e, u16(e, 64));
    entry.type = static_cast<CfbEntry::Type>(type);
    entry.start_sector = u32(e, 116);
    // Version 3 writers may leave garbage in the upper half of the size.
    entry.size = version3 ? u32(e, 120) : u64(e, 120);
    entries_.push_back(std::move(entry));
    // The order left, right, child is what link_tree indexes as 0, 1 and 2.
    links_.push_back({u32(e, 68), u32(e, 72), u32(e, 76)});
  }
  if (entries_.empty() || entries_[0].type != CfbEntry::Type::Root) return fail("Das Verzeichnis hat keinen Wurzeleintrag");
  return {};
}

// The children of each storage hang in a tree of left and right siblings below its
// child link. Walked with explicit stacks; an entry reached twice means the links loop
// (or two storages share it), and the file is refused.
std::expected<void, std::string> CompoundFile::link_tree() {
  const auto count = static_cast<uint32_t>(entries_.size());
  std::vector<bool> seen(count, false);
  // Marked in advance, so a link back to the root counts as a loop.
  seen[0] = true;
  std::vector<uint32_t> storages{0};
  while (!storages.empty()) {
    const uint32_t storage = storages.back();
    storages.pop_back();
    std::vector<uint32_t> siblings;
    if (const uint32_t c = links_[storage][2]; c != kNoStream) siblings.push_back(c);
    std::vector<uint32_t> children;
    while (!siblings.empty()) {
      const uint32_t id = siblings.back();
      siblings.pop_back();
      if (id >= count) return fail("Verzeichniseintrag verweist ins Leere");
      if (seen[id]) return fail("Verzeichnisbaum bildet eine Schleife");
      seen[id] = true;
      children.push_back(id);
      for (size_t side : {size_t{0}, size_t{1}}) {
        if (const uint32_t s = links_[id][side]; s != kNoStream) siblings.push_back(s);
      }
      // Only storages are descended into; a child link on a stream is ignored.
      if (entries_[id].type == CfbEntry::Type::Storage) storages.push_back(id);
    }
    // The walk order depends on the tree's shape; sorting gives the ascending ids that CfbEntry
    // promises.
    std::sort(children.begin(), children.end());
    entries_[storage].children = std::move(children);
  }
  links_.clear();
  return {};
}

const CfbEntry* CompoundFile::child(const CfbEntry& storage, std::string_view name) const {
  for (uint32_t id : storage.children) {
    // With duplicate names the lowest id wins. The pointer refers into entries_.
    if (entries_[id].name == name) return &entries_[id];
  }
  return nullptr;
}

std::expected<std::string, std::string> CompoundFile::read_stream(const CfbEntry& stream) const {
  if (stream.type != CfbEntry::Type::Stream) return fail("Eintrag ist kein Stream");
  // Returns before the start sector is looked at, which means nothing for an empty stream.
  if (stream.size == 0) return std::string();
  // The cut-off itself belongs to the FAT: at 4096, a stream of 4095 bytes is read from the mini
  // stream and one of 4096 from ordinary sectors.
  if (stream.size < mini_cutoff_) return read_chain(mini_fat_, stream.start_sector, stream.size, true);
  return read_chain(fat_, stream.start_sector, stream.size, false);
}

}  // namespace tw::imports
