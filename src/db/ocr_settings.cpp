/*
 * Reads both stored OCR settings and lets ocr_config_from choose the result.
 */
#include "db/ocr_settings.hpp"

#include "db/settings.hpp"

namespace tw {

OcrConfig load_ocr_settings(SharedDb* db) {
  return ocr_config_from(db::read_setting_locked(db, "ocr_engine"), db::read_setting_locked(db, "ocr_dpi"));
}

}  // namespace tw
