#include "parse/ocr_settings.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "db/settings.hpp"

namespace tw {

std::optional<float> parse_ocr_dpi(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // Plain decimal notation only: strtod alone would also take white space, hex and "inf".
  for (char c : text) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  std::string copy(text);
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  float f = static_cast<float>(v);
  if (!std::isfinite(f) || f < 72.0f || f > 600.0f) return std::nullopt;
  return f;
}

OcrConfig load_ocr_settings(SharedDb* db) {
  OcrConfig config;
  if (auto engine = db::read_setting_locked(db, "ocr_engine"); engine && !engine->empty()) {
    config.engine = *engine;
  } else if (const char* env = std::getenv("VX_OCR_ENGINE")) {
    config.engine = env;
  }
  std::optional<float> dpi;
  if (auto stored = db::read_setting_locked(db, "ocr_dpi")) dpi = parse_ocr_dpi(*stored);
  if (!dpi) {
    if (const char* env = std::getenv("VX_OCR_DPI")) dpi = parse_ocr_dpi(env);
  }
  if (dpi) config.dpi = *dpi;
  return config;
}

}  // namespace tw
