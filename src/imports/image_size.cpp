/*
 * Reads the pixel dimensions out of a picture's header bytes and refuses pictures above the pixel
 * caps, without decoding image data. read_image_dimensions picks a parser by the leading bytes,
 * and the parser returns one entry per page: a single one for PNG and JPEG, one per directory for
 * TIFF. check_image_size then holds each page and the running total against the caps. The offsets
 * and lengths come from the file itself, so each parser checks them against the buffer before
 * reading there.
 */
#include "imports/image_size.hpp"

#include <set>

#include "base/format.hpp"

namespace tw::imports {

namespace {

// Bounds the directory walk and the list it builds, even when no offset repeats.
constexpr size_t kMaxTiffPages = 100'000;
// Scans carry grey, RGB or CMYK with perhaps alpha and a few spot channels; the engine sets up
// per channel before it reads a pixel, so a header claiming tens of thousands of channels costs
// seconds and hundreds of MB for a picture of nine pixels.
constexpr uint32_t kMaxTiffSamplesPerPixel = 16;

// The caller must have checked that i + 1 is inside b. The cast to uint8_t keeps bytes from 0x80
// up from being sign-extended where char is signed.
uint32_t be16(std::string_view b, size_t i) {
  return (uint32_t{static_cast<uint8_t>(b[i])} << 8) | static_cast<uint8_t>(b[i + 1]);
}
uint32_t be32(std::string_view b, size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }

std::expected<std::vector<ImageDimensions>, std::string> png_dimensions(std::string_view b) {
  // The signature, then IHDR first: length 13, type, width, height.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::unexpected("PNG-Kopf fehlt");
  return std::vector<ImageDimensions>{{be32(b, 16), be32(b, 20)}};
}

std::expected<std::vector<ImageDimensions>, std::string> jpeg_dimensions(std::string_view b) {
  // Skips the two-byte start marker, which read_image_dimensions has already matched.
  size_t i = 2;
  while (i < b.size()) {
    if (static_cast<uint8_t>(b[i]) != 0xFF) return std::unexpected("JPEG-Marker fehlt");
    while (i < b.size() && static_cast<uint8_t>(b[i]) == 0xFF) ++i;  // fill bytes
    if (i >= b.size()) break;
    const uint8_t marker = static_cast<uint8_t>(b[i++]);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) break;                        // no frame before the scan
    if (i + 2 > b.size()) break;
    // The length counts its own two bytes but not the marker, so adding it to i lands on the next
    // marker: a length of 16 read at i = 4 continues at 20.
    const uint32_t length = be16(b, i);
    // C0 to CF start a frame, except C4 (Huffman tables), C8 (reserved) and CC (arithmetic coding
    // conditioning), whose contents are no dimensions.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Seven bytes reach through the length (2), the precision (1), the height (2) and the width
      // (2); the height comes first.
      if (length < 7 || i + 7 > b.size()) break;
      const uint32_t height = be16(b, i + 3);
      const uint32_t width = be16(b, i + 5);
      // A height of 0 is defined later in the scan: the size is unknown up front.
      if (height == 0 || width == 0) return std::unexpected("JPEG-Bildgröße fehlt");
      return std::vector<ImageDimensions>{{width, height}};
    }
    if (length < 2) break;
    i += length;
  }
  return std::unexpected("JPEG-Bildgröße fehlt");
}

// Walks the chain of page directories. The caller guarantees four bytes, so b[0] exists; the size
// test must stay ahead of u16(2) and u32(4).
std::expected<std::vector<ImageDimensions>, std::string> tiff_dimensions(std::string_view b) {
  const bool little = b[0] == 'I';
  auto u16 = [&](size_t i) -> uint32_t {
    const auto lo = static_cast<uint8_t>(b[i]), hi = static_cast<uint8_t>(b[i + 1]);
    return little ? (uint32_t{hi} << 8 | lo) : (uint32_t{lo} << 8 | hi);
  };
  auto u32 = [&](size_t i) -> uint32_t { return little ? (u16(i + 2) << 16 | u16(i)) : (u16(i) << 16 | u16(i + 2)); };
  if (b.size() < 8 || u16(2) != 42) return std::unexpected("TIFF-Kopf fehlt");
  std::vector<ImageDimensions> pages;
  std::set<uint32_t> seen;
  uint32_t offset = u32(4);
  while (offset != 0) {
    // A chain that loops or runs on for ever is refused rather than followed.
    if (!seen.insert(offset).second || pages.size() >= kMaxTiffPages) return std::unexpected("TIFF-Seitenkette ist ungültig");
    // Computed in 64 bits, as an offset near 4 GiB would wrap in 32 and pass the test.
    if (uint64_t{offset} + 2 > b.size()) return std::unexpected("TIFF-Seite fehlt");
    const uint32_t entries = u16(offset);
    // An entry takes 12 bytes after the two-byte count: offset 8 with 10 entries ends at 130,
    // where the four-byte offset of the next page follows. The test below covers all of it, so the
    // loop reads entries without further checks.
    const uint64_t end = uint64_t{offset} + 2 + uint64_t{entries} * 12;
    if (end + 4 > b.size()) return std::unexpected("TIFF-Seite ist abgeschnitten");
    ImageDimensions dim;
    for (uint32_t e = 0; e < entries; ++e) {
      const size_t at = offset + 2 + size_t{e} * 12;
      const uint32_t tag = u16(at), type = u16(at + 2);
      // Tags 256, 257 and 277 are width, height and samples per pixel.
      if (tag != 256 && tag != 257 && tag != 277) continue;
      // A 16-bit value (type 3) fills only the first two bytes of its field; read as 32 bits in a
      // big-endian file, 300 would become 19,660,800. Other types give 0, which the test after the
      // loop refuses for a width or height.
      const uint32_t value = type == 3 ? u16(at + 8) : type == 4 ? u32(at + 8) : 0;
      if (tag == 277) {
        if (value > kMaxTiffSamplesPerPixel)
          return std::unexpected(format("TIFF mit {} Kanälen je Pixel wird nicht unterstützt (höchstens {})", value,
                                        kMaxTiffSamplesPerPixel));
        continue;
      }
      (tag == 256 ? dim.width : dim.height) = value;
    }
    if (dim.width == 0 || dim.height == 0) return std::unexpected("TIFF-Bildgröße fehlt");
    pages.push_back(dim);
    offset = u32(static_cast<size_t>(end));
  }
  return pages;
}

}  // namespace

std::expected<std::vector<ImageDimensions>, std::string> read_image_dimensions(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1A\n")) return png_dimensions(b);
  if (b.starts_with("\xFF\xD8\xFF")) return jpeg_dimensions(b);
  // Only the byte-order mark is matched here; tiff_dimensions checks the number 42 behind it.
  if (b.size() >= 4 && (b.starts_with("II") || b.starts_with("MM"))) return tiff_dimensions(b);
  return std::unexpected("Bildformat nicht erkannt (erwartet: TIFF, JPEG oder PNG)");
}

std::expected<void, CommandError> check_image_size(std::string_view bytes) {
  auto pages = read_image_dimensions(bytes);
  if (!pages) return std::unexpected(CommandError::msg(format("Bild lesen: {}.", pages.error())));
  uint64_t total = 0;
  for (const ImageDimensions& d : *pages) {
    // Widened before multiplying: 65,536 × 65,536 is 0 in 32 bits and would slip under the cap.
    const uint64_t pixels = uint64_t{d.width} * d.height;
    if (pixels > kMaxImagePixels) {
      return std::unexpected(CommandError::msg(
          format("Bild ist mit {} × {} Pixeln zu groß für den lokalen Import (Limit: 100 Megapixel je Seite).",
                 d.width, d.height)));
    }
    total += pixels;
  }
  // Catches files whose pages each fit: nine pages of 90 megapixels make 810 and are refused.
  if (total > kMaxImageTotalPixels) {
    return std::unexpected(CommandError::msg(
        format("Bild ist mit {} Seiten und {} Megapixeln zu groß für den lokalen Import (Limit: {} Megapixel "
               "insgesamt).",
               pages->size(), total / 1'000'000, kMaxImageTotalPixels / 1'000'000)));
  }
  return {};
}

}  // namespace tw::imports
