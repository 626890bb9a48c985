// Number formatting of the OCR diagnostic lines ("[orient]", "[ocr-cascade]", …).
#pragma once

#include <charconv>
#include <string>

namespace tw::ocr {

// `v` with exactly `decimals` digits after the point, never locale-dependent.
inline std::string fixed_decimals(double v, int decimals) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

}  // namespace tw::ocr
