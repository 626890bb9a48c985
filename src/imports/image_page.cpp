/*
 * Raises the resolution an image file declares when its long side would make a page larger than
 * kMaxImagePagePoints; the pixel data is copied unchanged. fit_image_page picks a fitter by
 * extension. Each fitter finds the pixel size and the declared resolution, asks needed_dpi whether
 * that is enough, and only then builds a new file with the new value in the format's own field.
 * When the page fits already, or a fitter cannot follow the structure, the input bytes come back
 * as they were.
 */
#include "imports/image_page.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "imports/image_size.hpp"

namespace tw::imports {

namespace {

// Assumed when a file declares no resolution, or one without a physical unit.
constexpr double kDefaultDpi = 96;
constexpr double kInchesPerMetre = 39.3700787;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

// The caller must have checked that four bytes exist at `i`. The cast to unsigned keeps bytes from
// 0x80 up from being sign-extended.
uint32_t be32(std::string_view b, size_t i) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<uint8_t>(b[i + k]);
  return v;
}
uint32_t be16(std::string_view b, size_t i) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[i])) << 8 | static_cast<uint8_t>(b[i + 1]);
}
void put_be32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s & 0xFF));
}
void put_be16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

// The CRC-32 that PNG puts at the end of each chunk. The table is built on the first call and
// shared by later ones.
uint32_t crc32(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) c = table[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The resolution, in dpi, at which the long side fits the page bound; nothing when the
// declared one already does.
std::optional<double> needed_dpi(uint32_t width, uint32_t height, double declared) {
  const double long_side = std::max(width, height);
  // At 72 points to the inch, 7200 pixels make 1728 points at 300 dpi but 7200 points at 72 dpi. A
  // declared zero counts as not fitting and is kept out of the division.
  if (declared > 0 && long_side * 72.0 / declared <= kMaxImagePagePoints) return std::nullopt;
  // Rounded up, since rounding down would leave the page just over the bound.
  return std::ceil(long_side * 72.0 / kMaxImagePagePoints);
}

// Each fitter answers the rewritten bytes, or nothing when the picture stays as it is.
std::optional<std::string> fit_png(std::string_view b) {
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: length, type, 13 data bytes and
  // CRC. Width and height open its data, at offset 16.
  if (b.size() < 33 || b.substr(0, 8) != kPngSignature || b.substr(12, 4) != "IHDR") return std::nullopt;
  const uint32_t width = be32(b, 16), height = be32(b, 20);
  double declared = kDefaultDpi;
  for (size_t at = 8; at + 12 <= b.size();) {
    // A chunk is 12 bytes plus its data. The sum is made in 64 bits so that a huge declared length
    // cannot wrap around and pass the check.
    const uint64_t end = uint64_t{at} + 12 + be32(b, at);
    if (end > b.size()) break;
    // The data holds the horizontal density, the vertical one and the unit, where 1 means per
    // metre: 11811 per metre is about 300 dpi. Any other unit leaves the default in force.
    if (b.substr(at + 4, 4) == "pHYs" && be32(b, at) == 9 && static_cast<uint8_t>(b[at + 16]) == 1) {
      declared = be32(b, at + 8) / kInchesPerMetre;
    }
    if (b.substr(at + 4, 4) == "IDAT") break;  // the engine reads the resolution before the data only
    at = static_cast<size_t>(end);
  }
  auto dpi = needed_dpi(width, height, declared);
  if (!dpi) return std::nullopt;
  // Billions of pixels need a density beyond the field; the size check refuses such a
  // picture anyway.
  const double density = std::ceil(*dpi * kInchesPerMetre);
  // Must come before the cast below, which is undefined for a double that does not fit the target
  // type.
  if (density > 0xFFFFFFFFu) return std::nullopt;

  const auto per_metre = static_cast<uint32_t>(density);
  // Type and data are built together because the CRC covers both; the length written ahead of them
  // counts the 9 data bytes alone.
  std::string chunk = "pHYs";
  put_be32(chunk, per_metre);
  put_be32(chunk, per_metre);
  chunk.push_back('\x01');  // unit: metre
  std::string out(b.substr(0, 33));  // signature and IHDR
  put_be32(out, 9);
  out += chunk;
  put_be32(out, crc32(chunk));
  size_t at = 33;
  while (at + 12 <= b.size()) {
    const uint64_t end = uint64_t{at} + 12 + be32(b, at);
    if (end > b.size()) break;
    // Old pHYs chunks are left out, so the new one after IHDR is the only one. Other chunks keep
    // their bytes and thus their CRCs.
    if (b.substr(at + 4, 4) != "pHYs") out.append(b.substr(at, static_cast<size_t>(end - at)));
    at = static_cast<size_t>(end);
  }
  // Whatever the walk could not read as a complete chunk is carried over as it is.
  out.append(b.substr(at));
  return out;
}

// A length of 14 covers the length field itself, the identifier, version, unit and both densities,
// so the caller may read up to offset 15 from the marker. The NUL belongs to the identifier, hence
// the explicit size.
bool is_jfif(std::string_view b, size_t marker_at, uint32_t length) {
  return static_cast<uint8_t>(b[marker_at + 1]) == 0xE0 && length >= 14 &&
         b.substr(marker_at + 4, 5) == std::string_view("JFIF\0", 5);
}

std::optional<std::string> fit_jpeg(std::string_view b) {
  auto dims = read_image_dimensions(b);
  if (!dims || dims->size() != 1) return std::nullopt;
  // The segments before the scan: each a marker and a length; the JFIF one holds the
  // density (unit 1: per inch, 2: per centimetre, 0: none).
  double declared = kDefaultDpi;
  size_t at = 2;
  while (at + 4 <= b.size() && static_cast<uint8_t>(b[at]) == 0xFF) {
    const auto marker = static_cast<uint8_t>(b[at + 1]);
    // Start of scan or end of image: no header segments are read from here on.
    if (marker == 0xDA || marker == 0xD9) break;
    const uint32_t length = be16(b, at + 2);
    // The length includes its own two bytes, so a smaller value is malformed and would stall or
    // misplace the walk.
    if (length < 2 || at + 2 + length > b.size()) return std::nullopt;
    if (is_jfif(b, at, length)) {
      const auto unit = static_cast<uint8_t>(b[at + 11]);
      const double density = be16(b, at + 12);
      if (unit == 1) declared = density;
      // 118 per centimetre is about 300 dpi.
      if (unit == 2) declared = density * 2.54;
    }
    at += 2 + length;
  }
  auto dpi = needed_dpi((*dims)[0].width, (*dims)[0].height, declared);
  // The density fields are 16 bits wide; a picture that needs more stays as it is.
  if (!dpi || *dpi > 65535) return std::nullopt;

  std::string out(b.substr(0, 2));  // SOI
  out += "\xFF\xE0";
  put_be16(out, 16);
  out.append("JFIF\0\x01\x02\x01", 8);  // version 1.2, unit: per inch
  put_be16(out, static_cast<uint32_t>(*dpi));
  put_be16(out, static_cast<uint32_t>(*dpi));
  out.append("\0\0", 2);  // no thumbnail
  at = 2;
  // Repeats the first walk over the same bytes, which has already bounded every length, so the
  // lengths are not checked again. Only JFIF segments are dropped; other APP0 segments stay.
  while (at + 4 <= b.size() && static_cast<uint8_t>(b[at]) == 0xFF) {
    const auto marker = static_cast<uint8_t>(b[at + 1]);
    if (marker == 0xDA || marker == 0xD9) break;
    const uint32_t length = be16(b, at + 2);
    if (!is_jfif(b, at, length)) out.append(b.substr(at, 2 + length));
    at += 2 + length;
  }
  out.append(b.substr(at));
  return out;
}

// TIFF pages carry their resolution in tags of their directory (IFD). Each directory is
// copied to the end of the file, with the resolution tags replaced where a page needs
// them, and the chain is linked through the copies; the image data stays in place.
class TiffRewriter {
 public:
  // Keeps a view only, so the bytes must outlive this object. The size test comes first because an
  // empty input has no b[0].
  explicit TiffRewriter(std::string_view b) : b_(b), little_(b.size() >= 8 && b[0] == 'I') {}

  std::optional<std::string> fit() {
    if (b_.size() < 8 || (b_.substr(0, 2) != "II" && b_.substr(0, 2) != "MM") || u16(2) != 42) return std::nullopt;
    std::vector<uint32_t> ifds;
    // The next offset follows a 2-byte count and 12 bytes per entry: a directory at 8 with 10
    // entries has it at 8 + 2 + 120 = 130. It is read only after the body has checked that it lies
    // inside the file.
    for (uint32_t at = u32(4); at != 0; at = u32(at + 2 + 12 * u16(at))) {
      // The size check has refused loops and cut chains; stay safe anyway.
      if (ifds.size() >= 100'000 || uint64_t{at} + 2 > b_.size() ||
          uint64_t{at} + 6 + 12 * uint64_t{u16(at)} > b_.size() ||
          std::find(ifds.begin(), ifds.end(), at) != ifds.end())
        return std::nullopt;
      ifds.push_back(at);
    }
    std::vector<std::optional<double>> dpis;
    bool any = false;
    for (uint32_t at : ifds) {
      dpis.push_back(page_dpi(at));
      any = any || dpis.back().has_value();
    }
    if (!any) return std::nullopt;

    // Everything is appended to a full copy, so offsets inside the copied entries still point at
    // the right data.
    std::string out(b_);
    size_t link = 4;  // where the offset of the next directory is written
    for (size_t i = 0; i < ifds.size(); ++i) {
      // TIFF wants directories to begin at an even offset.
      if (out.size() % 2) out.push_back('\0');
      const uint32_t count = u16(ifds[i]);
      std::vector<std::string> entries;
      for (uint32_t e = 0; e < count; ++e) {
        const size_t at = ifds[i] + 2 + size_t{e} * 12;
        const uint32_t tag = u16(at);
        if (dpis[i] && (tag == kXRes || tag == kYRes || tag == kUnit)) continue;
        entries.emplace_back(b_.substr(at, 12));
      }
      if (dpis[i]) {
        // A rational takes 8 bytes and does not fit an entry's 4-byte value field, so both stand
        // ahead of the directory and the entries hold their offsets.
        const size_t rational = out.size();
        for (int k = 0; k < 2; ++k) {
          put32(out, static_cast<uint32_t>(*dpis[i]));
          put32(out, 1);
        }
        entries.push_back(entry(kXRes, 5, 1, static_cast<uint32_t>(rational)));
        entries.push_back(entry(kYRes, 5, 1, static_cast<uint32_t>(rational + 8)));
        entries.push_back(entry(kUnit, 3, 1, 2));  // per inch
        // TIFF requires the entries of a directory in ascending tag order, and the new ones were
        // added at the end.
        std::sort(entries.begin(), entries.end(),
                  [&](const std::string& a, const std::string& b) { return tag_of(a) < tag_of(b); });
      }
      if (out.size() > 0xFFFFFFF0u) return std::nullopt;
      // Patches the header for the first page and the previous copy's last field for later ones.
      // The zero written below is overwritten by the next round, or stays and ends the chain.
      set32(out, link, static_cast<uint32_t>(out.size()));
      put16(out, static_cast<uint32_t>(entries.size()));
      for (const std::string& e : entries) out += e;
      link = out.size();
      put32(out, 0);
    }
    return out;
  }

 private:
  static constexpr uint32_t kXRes = 282, kYRes = 283, kUnit = 296;

  uint32_t u16(size_t i) const { return u16_of(b_, i); }
  uint32_t u32(size_t i) const { return little_ ? (u16(i + 2) << 16 | u16(i)) : (u16(i) << 16 | u16(i + 2)); }
  // Reads in the file's byte order from any buffer, so it serves both the input and the entries
  // built here.
  uint32_t u16_of(std::string_view s, size_t i) const {
    const auto lo = static_cast<uint8_t>(s[i]), hi = static_cast<uint8_t>(s[i + 1]);
    return little_ ? (uint32_t{hi} << 8 | lo) : (uint32_t{lo} << 8 | hi);
  }
  uint32_t tag_of(const std::string& e) const { return u16_of(e, 0); }

  void put16(std::string& out, uint32_t v) const {
    const char lo = static_cast<char>(v & 0xFF), hi = static_cast<char>(v >> 8 & 0xFF);
    out.push_back(little_ ? lo : hi);
    out.push_back(little_ ? hi : lo);
  }
  void put32(std::string& out, uint32_t v) const {
    put16(out, little_ ? v & 0xFFFF : v >> 16);
    put16(out, little_ ? v >> 16 : v & 0xFFFF);
  }
  void set32(std::string& out, size_t at, uint32_t v) const {
    std::string bytes;
    put32(bytes, v);
    out.replace(at, 4, bytes);
  }
  std::string entry(uint32_t tag, uint32_t type, uint32_t count, uint32_t value) const {
    std::string e;
    put16(e, tag);
    put16(e, type);
    put32(e, count);
    // A 16-bit value sits in the first two bytes of the field in either byte order: big-endian 2
    // is 00 02 00 00. For a rational the field is an offset.
    if (type == 3) {
      put16(e, value);
      put16(e, 0);
    } else {
      put32(e, value);
    }
    return e;
  }

  // The resolution a page needs, or nothing when its declared one fits.
  std::optional<double> page_dpi(uint32_t ifd) const {
    uint32_t width = 0, height = 0, unit = 2;
    double xres = 0;
    for (uint32_t e = 0; e < u16(ifd); ++e) {
      const size_t at = ifd + 2 + size_t{e} * 12;
      const uint32_t tag = u16(at), type = u16(at + 2);
      // Width and height may be stored as 16-bit or 32-bit values; the type decides how much of
      // the field is read.
      const uint32_t value = type == 3 ? u16(at + 8) : u32(at + 8);
      if (tag == 256) width = value;
      if (tag == 257) height = value;
      if (tag == kUnit && type == 3) unit = value;
      // The value is an offset here, so its 8 bytes must lie inside the file, and a zero
      // denominator is ignored.
      if (tag == kXRes && type == 5 && uint64_t{value} + 8 <= b_.size() && u32(value + 4) != 0) {
        xres = static_cast<double>(u32(value)) / u32(value + 4);
      }
    }
    if (width == 0 || height == 0) return std::nullopt;
    double declared = kDefaultDpi;
    // Unit 2 is the inch and the assumed one when the tag is absent, 3 the centimetre. Any other
    // unit leaves the default resolution in force.
    if (xres > 0 && unit == 2) declared = xres;
    if (xres > 0 && unit == 3) declared = xres * 2.54;
    return needed_dpi(width, height, declared);
  }

  std::string_view b_;
  bool little_;
};

}  // namespace

// Extensions are compared as given, in lower case and without a dot; any other returns the bytes
// unchanged. The fitters build strings of their own, so `bytes` can still be moved out when none
// answers.
std::string fit_image_page(std::string bytes, std::string_view ext) {
  std::optional<std::string> fitted;
  if (ext == "png") fitted = fit_png(bytes);
  if (ext == "jpg" || ext == "jpeg") fitted = fit_jpeg(bytes);
  if (ext == "tif" || ext == "tiff") fitted = TiffRewriter(bytes).fit();
  return fitted ? std::move(*fitted) : std::move(bytes);
}

}  // namespace tw::imports
