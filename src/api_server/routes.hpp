// The work behind POST /api/v1/detect and POST /api/v1/redact: the same parse,
// detection and redaction cores as the commands, and the JSON forms of their answers
// (compact, keys in ascending byte order at every level).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api_server/records.hpp"
#include "detect/options.hpp"
#include "detect/records.hpp"
#include "redact/redact_request.hpp"

namespace tw {
class ProgressSink;
}

namespace tw::api {

// Parse and detect with the environment's OCR settings; no progress, no cancel, no
// password. The error text is the core's message.
std::expected<detect::DetectResult, std::string> api_detect(std::string_view pdf_bytes,
                                                            std::optional<detect::DetectOptions> options);

struct RedactedPdf {
  std::string pdf_b64;
  RedactResult report;
};

// Runs the engine in a private working folder (mkdtemp under the temp folder, mode
// 0700) that is removed on every way out. An output the engine withheld is a failure.
std::expected<RedactedPdf, std::string> api_redact(const RedactApiRequest& request, ProgressSink* progress);

inline constexpr const char* kWithheldOutputMessage =
    "Ausgabe zurückgehalten: die geschwärzte Kopie hat die abschließende Prüfung nicht bestanden und wurde gelöscht.";

// The reply bodies of the two routes.
std::string detect_reply_json(const detect::DetectResult& result);
std::string redact_reply_json(const RedactedPdf& redacted);

}  // namespace tw::api
