/*
 * Turns stored settings and environment variables into the OCR configuration, choosing engine and
 * resolution independently of each other.
 */
#include "parse/ocr_settings.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>


namespace tw {

std::optional<float> parse_ocr_dpi(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // Plain decimal notation only: strtod alone would also take white space, hex and "inf".
  for (char c : text) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  // `strtod` needs a terminated string, which a view does not promise. The end check then rejects
  // leftovers such as the second dot in "300.5.1".
  std::string copy(text);
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  float f = static_cast<float>(v);
  // An overflowing exponent such as "1e999" becomes infinity and is rejected here.
  if (!std::isfinite(f) || f < 72.0f || f > 600.0f) return std::nullopt;
  return f;
}

OcrConfig ocr_config_from(const std::optional<std::string>& stored_engine, const std::optional<std::string>& stored_dpi) {
  OcrConfig config;
  // An empty stored engine counts as not set.
  if (stored_engine && !stored_engine->empty()) {
    config.engine = *stored_engine;
  } else if (const char* env = std::getenv("VX_OCR_ENGINE")) {
    config.engine = env;
  }
  std::optional<float> dpi;
  if (stored_dpi) dpi = parse_ocr_dpi(*stored_dpi);
  // Also taken when a stored value exists but does not parse.
  if (!dpi) {
    if (const char* env = std::getenv("VX_OCR_DPI")) dpi = parse_ocr_dpi(env);
  }
  if (dpi) config.dpi = *dpi;
  return config;
}

}  // namespace tw
