// The OCR settings every caller of the parse core passes in.
#pragma once

#include <optional>
#include <string>
#include <string_view>


namespace tw {

struct OcrConfig {
  std::string engine = "auto";
  float dpi = 300.0f;
};

// The stored values first, then VX_OCR_ENGINE / VX_OCR_DPI, then the defaults;
// unreadable or out-of-range values fall through silently.
OcrConfig ocr_config_from(const std::optional<std::string>& stored_engine, const std::optional<std::string>& stored_dpi);

// A decimal number from 72 to 600 inclusive, the whole text and nothing else.
std::optional<float> parse_ocr_dpi(std::string_view text);

}  // namespace tw
