#include "parse/ocr_settings.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace tw {

namespace {

// One settings lookup under the connection's lock; every failure is simply "no value".
std::optional<std::string> read_setting_locked(SharedDb* db, const char* key) {
  if (db == nullptr) return std::nullopt;
  auto lock = db->lock();
  if (!lock) return std::nullopt;
  auto stmt = (*lock)->prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->column_opt_text(0);
}

}  // namespace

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
  if (auto engine = read_setting_locked(db, "ocr_engine"); engine && !engine->empty()) {
    config.engine = *engine;
  } else if (const char* env = std::getenv("VX_OCR_ENGINE")) {
    config.engine = env;
  }
  std::optional<float> dpi;
  if (auto stored = read_setting_locked(db, "ocr_dpi")) dpi = parse_ocr_dpi(*stored);
  if (!dpi) {
    if (const char* env = std::getenv("VX_OCR_DPI")) dpi = parse_ocr_dpi(env);
  }
  if (dpi) config.dpi = *dpi;
  return config;
}

}  // namespace tw
