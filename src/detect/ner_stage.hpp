// The entity-model stage: which runners run on which pages with which fallbacks, the
// gate that turns their hits into candidates, and the outcome texts
// (`nerEngineUsed`, `nerStatus`).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "detect/entity_runners.hpp"
#include "detect/options.hpp"
#include "detect/records.hpp"
#include "parse/parse_result.hpp"

namespace tw::detect {

struct NerOutcome {
  std::string engine_used = "none";
  std::string status = "missing_models";
};

// Appends model candidates to `candidates`; only cancellation is an error.
std::expected<NerOutcome, CommandError> run_entity_stage(const ParseResult& parsed, const DetectOptions& options,
                                                         EntityRunners& runners, RunContext ctx,
                                                         std::vector<RawMatch>& candidates);

// The gate between a runner's hits and the candidate list (appends accepted hits).
void filter_ner_hits(const std::vector<EntityHit>& hits, const std::vector<ParsedPage>& pages,
                     const std::vector<uint32_t>& ocr_pages, uint8_t family, std::vector<RawMatch>& candidates);

// The pages with a text layer (not listed in `ocrPages`), in page order.
std::vector<uint32_t> text_page_numbers(const std::vector<ParsedPage>& pages, const std::vector<uint32_t>& ocr_pages);

// "msg", "coded" or "io".
std::string ner_failure_class(const CommandError& e);

}  // namespace tw::detect
