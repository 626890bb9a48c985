// Outlook messages (an OLE2 compound file) to the HTML the import lays out.
#include "imports/msg.hpp"
#include "support.hpp"

namespace {

// Assembles small compound files in memory as seeds and passes every input to the message
// converter. The builder emits header, FAT, directory and stream data in that order, and this
// order fixes the sector numbers: the FAT is 0, the directory 1, and data starts at 2. Integers
// are written little-endian over bytes that already exist, so a buffer must have its full size
// before any field is set. A builder call stores at most three streams, because the single
// directory sector has four 128-byte entries and the root takes one.
void put_le(std::string& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Appends a zero byte to each character, which is right for ASCII but not for multi-byte UTF-8.
// The result has no terminator.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// A version-3 compound file whose streams are each at least the mini-stream cut-off
// long, so every stream lies in ordinary sectors: one FAT sector, one directory sector.
std::string make_msg(const std::vector<std::pair<std::string, std::string>>& streams) {
  constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
  std::string header(512, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  put_le(header, 24, 0x003E, 2);
  put_le(header, 26, 0x0003, 2);
  put_le(header, 28, 0xFFFE, 2);
  // Sector sizes are stored as powers of two: 9 means 512 bytes, and the 6 below means 64-byte
  // mini sectors.
  put_le(header, 30, 9, 2);
  put_le(header, 32, 6, 2);
  put_le(header, 44, 1, 4);      // FAT sectors
  put_le(header, 48, 1, 4);      // first directory sector
  put_le(header, 56, 4096, 4);   // mini-stream cut-off
  put_le(header, 60, kEnd, 4);   // no mini FAT
  put_le(header, 68, kEnd, 4);   // no DIFAT sectors
  put_le(header, 76, 0, 4);      // the FAT is sector 0
  // The header has room for 109 FAT sector numbers. Slot 0 is set above; the others are marked
  // free, the last at 76 + 4 * 108 = 508, ending exactly at byte 512.
  for (int i = 1; i < 109; ++i) put_le(header, 76 + 4 * i, kFree, 4);

  // Entry 0 marks the FAT's own sector and entry 1 ends the one-sector directory chain. From here
  // on fat.size() is the number of the next unused sector.
  std::vector<uint32_t> fat{kFatSect, kEnd};
  std::string dir(512, '\0');
  std::string data;
  auto entry = [&](int index, std::string_view name, int type, uint32_t left, uint32_t right, uint32_t child,
                   uint32_t start, uint64_t size) {
    const size_t at = static_cast<size_t>(index) * 128;
    std::string n = utf16le(name);
    dir.replace(at, n.size(), n);
    // The stored length is in bytes and counts the two-byte terminator, which the zeroed buffer
    // supplies: "Root Entry" gives 20 + 2 = 22. A name has 64 bytes at most before it runs into
    // this field.
    put_le(dir, at + 64, n.size() + 2, 2);
    // Type 5 is the root storage and 2 a stream.
    dir[at + 66] = static_cast<char>(type);
    dir[at + 67] = 1;
    put_le(dir, at + 68, left, 4);
    put_le(dir, at + 72, right, 4);
    put_le(dir, at + 76, child, 4);
    put_le(dir, at + 116, start, 4);
    put_le(dir, at + 120, size, 8);
  };
  entry(0, "Root Entry", 5, kFree, kFree, streams.empty() ? kFree : 1, kEnd, 0);
  for (size_t i = 0; i < streams.size() && i < 3; ++i) {
    std::string bytes = streams[i].second;
    if (bytes.size() < 4096) bytes.resize(4096, '\0');
    const uint32_t first = static_cast<uint32_t>(fat.size());
    const uint32_t count = static_cast<uint32_t>((bytes.size() + 511) / 512);
    // Each sector's entry names the next one. A first stream of 4096 bytes takes 8 sectors, 2 to
    // 9: entry 2 holds 3, entry 8 holds 9 and entry 9 ends the chain, so the second stream starts
    // at 10.
    for (uint32_t k = 0; k < count; ++k) fat.push_back(k + 1 < count ? first + k + 1 : kEnd);
    // Fills up the last sector, so that the next stream begins on a sector boundary.
    bytes.resize(count * 512, '\0');
    data += bytes;
    // A right-leaning chain of siblings keeps the tree valid without balancing.
    const uint32_t right = i + 1 < streams.size() && i + 1 < 3 ? static_cast<uint32_t>(i + 2) : kFree;
    // A short stream is recorded as 4096 bytes, not its true length; a smaller size would send
    // readers to the mini stream, which this file does not have. Its zero padding therefore counts
    // as content.
    entry(static_cast<int>(i + 1), streams[i].first, 2, kFree, right, kFree, first, streams[i].second.size() < 4096
                                                                                      ? 4096
                                                                                      : streams[i].second.size());
  }
  // Filling with 0xFF makes each unused entry equal kFree. The sector maps 128 sectors; three
  // streams of 4096 bytes need 2 + 24 = 26.
  std::string fat_sector(512, '\xFF');
  for (size_t i = 0; i < fat.size() && i < 128; ++i) put_le(fat_sector, i * 4, fat[i], 4);
  return header + fat_sector + dir + data;
}

}  // namespace

// A compressed RTF body ("LZFu") that wraps HTML, with code-page bytes and \u escapes.
const std::string kCompressedRtf = std::string(
      "\xB2\x00\x00\x00\xF5\x00\x00\x00\x4C\x5A\x46\x75\x16\x47\x03\x28\x03\x00\x0A\x00\x72\x63\x70\x67"
      "\x31\x32\x35\x02\x32\x03\x43\x68\x74\x6D\x6C\x31\x20\x3B\x01\xF7\x02\xA2\x20\x07\x13\x02\x80\x02"
      "\x91\x2A\x5C\x47\x0E\xB2\x01\x90\x0E\x10\x39\x20\x3C\x0E\xB2\x3E\x69\x10\x6A\x36\x34\x11\x40\x70"
      "\x11\xA0\x06\x60\x68\x0D\x05\xC0\x67\x09\xE0\x13\x00\x74\x65\x20\x46\x08\x72\x61\x75\x03\x30\x27"
      "\x64\x36\x7A\xE1\x01\x00\x6D\x69\x72\x2C\x10\xA3\x00\x21\x0A\xE3\xBF\x03\x30\x14\xC5\x0F\xD0\x10"
      "\x79\x01\xC0\x11\x40\x2F\x12\xB1\x01\x11\xCF\x7D\x49\x42\x41\x4E\x20\x44\x44\x45\x38\x11\x30\x33"
      "\x37\x30\x12\x80\x30\x13\x19\x40\x19\x51\x35\x33\x16\xF0\x30\x31\x33\x47\x0F\xD0\x19\x70\x03\x30"
      "\x75\x38\x33\x12\x70\x3F\x0B\x16\x3F\x11\xA0\x7D\x1C\x40",
    182);

std::vector<std::string> tw::fuzz::seeds() {
  auto text = [](std::string_view s, size_t pad) {
    std::string u = utf16le(s);
    // Pads short text but never cuts text longer than pad.
    u.resize(std::max(u.size(), pad), '\0');
    return u;
  };
  // The explicit length 16 keeps the zero bytes, where a plain literal would end at the first one.
  // The RTF text is 52 bytes (0x34), and the first field adds the 12 header bytes after it: 64
  // (0x40). MELA marks the text as stored uncompressed.
  const std::string stored_rtf = std::string("\x40\0\0\0\x34\0\0\0MELA\0\0\0\0", 16) +
                                 "{\\rtf1\\ansi{\\fonttbl;}M\\'fcller\\par \\u8364?{\\*\\x y}}";
  // Hallo, a lone high surrogate, Welt.
  const std::string lone_surrogate = utf16le("Hallo ") + std::string("\x00\xD8", 2) + utf16le(" Welt");
  // The last four digits of a stream name give the property type: 001F is UTF-16 text, 001E 8-bit
  // text and 0102 binary, so each payload has to be encoded to match its name.
  return {make_msg({{"__substg1.0_0037001F", text("Vollmacht Frau Oezdemir", 4096)},
                    {"__substg1.0_1000001F", text("Sehr geehrte Frau Oezdemir, IBAN DE89 3704 0044 0532 0130 00", 4096)},
                    {"__substg1.0_0C1A001F", text("Juergen Weiss", 4096)}}),
          make_msg({{"__substg1.0_1000001F", text("nur Text", 4096)}}),
          // 8-bit strings in Windows-1252, the RTF-only bodies, a broken UTF-16 body.
          make_msg({{"__substg1.0_0037001E", "Vollmacht Frau \xD6zdemir"},
                    {"__substg1.0_1000001E", "Sehr geehrte Frau \xD6zdemir, Gr\xFC\xDF" "e"}}),
          make_msg({{"__substg1.0_10090102", kCompressedRtf}}),
          make_msg({{"__substg1.0_10090102", stored_rtf}}),
          make_msg({{"__substg1.0_1000001F", lone_surrogate}})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tw::imports::convert_msg(tw::fuzz::as_text(data, size));
  return 0;
}
