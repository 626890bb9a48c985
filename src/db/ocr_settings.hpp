// The OCR settings as the store and the environment give them.
#pragma once

#include "db/shared.hpp"
#include "parse/ocr_settings.hpp"

namespace tw {

// Stored settings first (`ocr_engine`, `ocr_dpi`), then VX_OCR_ENGINE / VX_OCR_DPI, then
// the defaults; unreadable or out-of-range values fall through silently. Without a
// store only the environment and the defaults count.
OcrConfig load_ocr_settings(SharedDb* db);

}  // namespace tw
