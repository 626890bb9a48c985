// The one parse routine: PDF bytes → ParseResult.
//
// Runs on the caller's (blocking) thread and lowers its priority for good; only OCR
// fans out to worker threads. The cancel flag is read before each page and each OCR
// page; a set flag ends the call with "cancelled" and nothing partial is returned.
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "parse/ocr_handoff.hpp"
#include "parse/ocr_settings.hpp"
#include "parse/parse_result.hpp"

namespace tw {

class ProgressSink;

inline constexpr const char* kEmptyPdfMessage = "Dieses PDF enthält keine Seiten.";

// `progress`: where "work-progress" events go (none without a window); `ocr`: the OCR
// engines to hand pages without a text layer to (the installed ones when null).
std::expected<ParseResult, CommandError> parse_bytes_with_config(std::string_view bytes, const OcrConfig& config,
                                                                 const std::atomic<bool>* cancel, ProgressSink* progress,
                                                                 std::optional<std::string_view> password,
                                                                 const OcrBackend* ocr = nullptr);

}  // namespace tw
