// `redact_pdf`: one PDF and the accepted boxes in, a redacted and proven copy out.
//
// The content under every box is removed from the file through the engine's redaction
// annotations (text, image pixels and line art), the chosen appearance is drawn into
// the emptied boxes, an optional watermark is stamped, and the copy is saved and
// checked. Only a copy that passes every check reaches the output path; anything else
// is removed again (fail closed). One synchronous call on the caller's thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "redact/redact_request.hpp"

namespace tw {

std::expected<RedactResult, CommandError> redact_pdf(RedactRequest request);

// The German labels of the "work-progress" events of a run.
std::string_view redact_start_label(const RedactRequest& request);
inline constexpr const char* kSavingLabel = "Wird gespeichert …";
inline constexpr const char* kVerifyingLabel = "Wird verifiziert …";
// A box that does not overlap the visible page area (after the crop box); {} box, {} page.
inline constexpr const char* kBoxOutsidePageMessage =
    "Schwärzungsbereich {} auf Seite {} liegt außerhalb des sichtbaren Seitenbereichs; es wurde nichts gespeichert.";

}  // namespace tw
