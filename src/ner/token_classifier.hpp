// The token-classification runners: the XLM-R PII model (35 BIO labels) and the
// bardsai PII model (69 labels) tag every token of a page; the runner cuts the page into
// overlapping token windows, turns each window's label scores into spans, merges the
// spans of all windows and reports them as character ranges of the page text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "detect/entity_runners.hpp"
#include "ner/run_steps.hpp"
#include "ner/tokenizer.hpp"
#include "parse/parse_result.hpp"

namespace tw::models {
class OnnxSession;
}

namespace tw::ner {

// What tells the two models apart.
struct TokenClassifierSpec {
  std::string_view prefix;             // of the step errors: "xlmr-pii"
  std::string_view model_file;         // "xlmr_pii/model.onnx"
  std::string_view tokenizer_file;     // "xlmr_pii/tokenizer.json"
  std::string_view missing_model;      // "XLM-R PII model.onnx fehlt"
  std::string_view missing_tokenizer;  // "XLM-R PII tokenizer.json fehlt"
  std::span<const std::string_view> labels;
  // The sensitivity type of a label body ("GIVENNAME" → "name"), or none.
  std::optional<std::string_view> (*type_of_body)(std::string_view body);
  const RunStepTexts* steps;           // the texts of the run's steps
};

const TokenClassifierSpec& xlmr_pii_spec();
const TokenClassifierSpec& bardsai_pii_spec();

// A span of one window, in bytes of the page text.
struct SpanCandidate {
  std::string type;
  size_t start = 0;
  size_t end = 0;
  float score = 0;
};

// Thresholds from the environment, read once per process: a value parsed whole as a
// number from 0.05 to 0.95 is used, anything else gives the default.
float threshold_from(const char* env_value, float fallback);
float xlmr_pii_threshold();     // VX_XLMR_PII_THRESHOLD, default 0.5
float bardsai_pii_threshold();  // VX_BARDSAI_PII_THRESHOLD, default 0.65

// 60 + 35 × score (clamped to 0..1), truncated: 60 to 95.
uint16_t confidence_of(float score);

// The spans of one window from its logits (one row of label scores per token).
std::vector<SpanCandidate> spans_from_logits(const TokenClassifierSpec& spec, std::span<const float> logits,
                                             const Encoding& window, float threshold);
// One window through the session, then `spans_from_logits`.
std::expected<std::vector<SpanCandidate>, CommandError> decode_token_window(const TokenClassifierSpec& spec,
                                                                            const models::OnnxSession& session,
                                                                            const Encoding& window, float threshold);
// All windows' spans of one page merged into its hits, in page order.
std::vector<detect::EntityHit> page_hits(const ParsedPage& page, std::vector<SpanCandidate> candidates);

detect::HitsResult run_xlmr_pii(const ParseResult& parsed, const std::vector<uint32_t>& pages, detect::RunContext ctx);
detect::HitsResult run_bardsai_pii(const ParseResult& parsed, const std::vector<uint32_t>& pages,
                                   detect::RunContext ctx);

}  // namespace tw::ner
