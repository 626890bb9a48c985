// How long and how much engine memory the parse or the redaction of one document may
// take, and the German errors that end a run past them. A crafted file (a compression
// bomb, a cross-reference loop, a page drawing itself) otherwise keeps a worker busy
// for minutes or exhausts the machine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "pdfengine/limits.hpp"

namespace tw::pdf {

struct DocumentLimits {
  // The time of one run: `base` plus `per_page` for each page of the document, never
  // more than kOperationTimeCeiling.
  std::chrono::milliseconds base{std::chrono::seconds(60)};
  std::chrono::milliseconds per_page{std::chrono::seconds(3)};
  // How far the engine's memory may grow during the run.
  size_t memory_bytes = 0;
};

// The process's setting; the defaults unless changed (guarded by its own lock).
DocumentLimits document_limits();
void set_document_limits(const DocumentLimits& limits);

// "Zeitlimit überschritten: …" or "Speicherlimit überschritten: …"; `allowed` is the
// run's time.
CommandError limit_error(LimitHit hit, std::chrono::milliseconds allowed, const DocumentLimits& limits);

}  // namespace tw::pdf
