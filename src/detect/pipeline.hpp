// `detect_document`: the one detection core behind the `detect` command, the job
// worker, the local HTTP interface and the redaction re-scan.
#pragma once

#include <atomic>
#include <expected>
#include <optional>

#include "base/error.hpp"
#include "detect/entity_runners.hpp"
#include "detect/options.hpp"
#include "detect/records.hpp"
#include "parse/parse_result.hpp"

namespace tw {
class ProgressSink;
}

namespace tw::detect {

// Runs every stage in order. Only cancellation fails ("cancelled", "Vorgang
// abgebrochen."). `progress` receives the work-progress events; `runners` defaults to
// the runners installed beside the program.
std::expected<DetectResult, CommandError> detect_document(const ParseResult& parsed,
                                                          std::optional<DetectOptions> options,
                                                          const std::atomic<bool>* cancel = nullptr,
                                                          ProgressSink* progress = nullptr,
                                                          EntityRunners* runners = nullptr);

}  // namespace tw::detect
