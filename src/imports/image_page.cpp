#include "imports/image_page.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "imports/image_size.hpp"

namespace tw::imports {

namespace {

constexpr double kDefaultDpi = 96;
constexpr double kInchesPerMetre = 39.3700787;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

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
  if (declared > 0 && long_side * 72.0 / declared <= kMaxImagePagePoints) return std::nullopt;
  return std::ceil(long_side * 72.0 / kMaxImagePagePoints);
}

// Each fitter answers the rewritten bytes, or nothing when the picture stays as it is.
std::optional<std::string> fit_png(std::string_view b) {
  if (b.size() < 33 || b.substr(0, 8) != kPngSignature || b.substr(12, 4) != "IHDR") return std::nullopt;
  const uint32_t width = be32(b, 16), height = be32(b, 20);
  double declared = kDefaultDpi;
  for (size_t at = 8; at + 12 <= b.size();) {
    const uint64_t end = uint64_t{at} + 12 + be32(b, at);
    if (end > b.size()) break;
    if (b.substr(at + 4, 4) == "pHYs" && be32(b, at) == 9 && static_cast<uint8_t>(b[at + 16]) == 1) {
      declared = be32(b, at + 8) / kInchesPerMetre;
    }
    if (b.substr(at + 4, 4) == "IDAT") break;  // the engine reads the resolution before the data only
    at = static_cast<size_t>(end);
  }
  auto dpi = needed_dpi(width, height, declared);
  if (!dpi) return std::nullopt;

  const auto per_metre = static_cast<uint32_t>(std::ceil(*dpi * kInchesPerMetre));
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
    if (b.substr(at + 4, 4) != "pHYs") out.append(b.substr(at, static_cast<size_t>(end - at)));
    at = static_cast<size_t>(end);
  }
  out.append(b.substr(at));
  return out;
}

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
    if (marker == 0xDA || marker == 0xD9) break;
    const uint32_t length = be16(b, at + 2);
    if (length < 2 || at + 2 + length > b.size()) return std::nullopt;
    if (is_jfif(b, at, length)) {
      const auto unit = static_cast<uint8_t>(b[at + 11]);
      const double density = be16(b, at + 12);
      if (unit == 1) declared = density;
      if (unit == 2) declared = density * 2.54;
    }
    at += 2 + length;
  }
  auto dpi = needed_dpi((*dims)[0].width, (*dims)[0].height, declared);
  if (!dpi || *dpi > 65535) return std::nullopt;

  std::string out(b.substr(0, 2));  // SOI
  out += "\xFF\xE0";
  put_be16(out, 16);
  out.append("JFIF\0\x01\x02\x01", 8);  // version 1.2, unit: per inch
  put_be16(out, static_cast<uint32_t>(*dpi));
  put_be16(out, static_cast<uint32_t>(*dpi));
  out.append("\0\0", 2);  // no thumbnail
  at = 2;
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

}  // namespace

std::string fit_image_page(std::string bytes, std::string_view ext) {
  std::optional<std::string> fitted;
  if (ext == "png") fitted = fit_png(bytes);
  if (ext == "jpg" || ext == "jpeg") fitted = fit_jpeg(bytes);
  return fitted ? std::move(*fitted) : std::move(bytes);
}

}  // namespace tw::imports
