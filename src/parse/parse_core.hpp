// The one parse routine: PDF bytes → ParseResult.
//
// Runs on the caller's (blocking) thread and lowers its priority for good; only OCR
// fans out to worker threads. The cancel flag is read before each page and each OCR
// page; a set flag ends the call with "cancelled" and nothing partial is returned.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "parse/ocr_handoff.hpp"
#include "parse/ocr_settings.hpp"
#include "parse/parse_result.hpp"
#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/text_page.hpp"

namespace tw {

class ProgressSink;

inline constexpr const char* kEmptyPdfMessage = "Dieses PDF enthält keine Seiten.";

// Reads one page's text layer with the given options (the engine's extraction unless a
// test stands in another).
using TextLayerReader =
    std::function<pdf::Result<pdf::TextPage>(const pdf::PdfPage& page, const pdf::TextPageOptions& options)>;

// `progress`: where "work-progress" events go (none without a window); `ocr`: the OCR
// engines to hand pages without a text layer to (the installed ones when null);
// `text_layer`: the text-layer reader (the engine's when null).
std::expected<ParseResult, CommandError> parse_bytes_with_config(std::string_view bytes, const OcrConfig& config,
                                                                 const std::atomic<bool>* cancel, ProgressSink* progress,
                                                                 std::optional<std::string_view> password,
                                                                 const OcrBackend* ocr = nullptr,
                                                                 const TextLayerReader* text_layer = nullptr);

}  // namespace tw
