// GLiNER2, the first model of the secure stage: a schema prompt naming eleven kinds of
// personal data, each page's words behind it in windows of at most 511 tokens, an
// encoder, and three heads (span representations, count prediction, scorer) whose span
// scores are decoded greedily into hits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "detect/entity_runners.hpp"
#include "models/onnx_runtime.hpp"
#include "ner/gliner/span_common.hpp"
#include "ner/gliner/subword_tokenizer.hpp"
#include "parse/parse_result.hpp"

namespace tw::ner::gliner {

inline constexpr size_t kGliner2Hidden = 768;
inline constexpr size_t kGliner2WordSlots = 512;
inline constexpr size_t kGliner2Widths = 8;
inline constexpr size_t kGliner2MaxCount = 20;
inline constexpr size_t kGliner2Overlap = 16;

detect::HitsResult run_gliner2(const ParseResult& parsed, detect::RunContext ctx, const TokenizerFactory& tokenizers);

struct Gliner2Runtime {
  std::unique_ptr<SubwordTokenizer> tokenizer;
  models::OnnxSession encoder;
  models::OnnxSession span_rep;
  models::OnnxSession count_pred;
  models::OnnxSession scorer;
  size_t hidden = kGliner2Hidden;
  int64_t p_id = 0, e_id = 0, c_id = 0, r_id = 0, sep_text_id = 0;
};

// (start, end, field) of the spans already reported on a page.
using Gliner2Seen = std::set<std::tuple<uint32_t, uint32_t, uint32_t>>;

// One window's encoder output and what belongs to it.
struct Gliner2Window {
  std::span<const float> hidden;         // L × H
  std::span<const size_t> word_first;    // per window word, its first position
  std::span<const size_t> special;       // "[P]" then one "[E]" per field
  std::span<const PageWord> words;       // the window words (all with tokens)
};

// Scores one window and appends its new hits.
std::expected<void, CommandError> gliner2_score_window(Gliner2Runtime& rt, const Gliner2Window& window,
                                                       const ParsedPage& page, Gliner2Seen& seen,
                                                       std::vector<detect::EntityHit>& hits);

float gliner2_threshold();

// ---------------------------------------------------------------------------
// The steps, exposed for their tests.

// The schema prompt: "(", "[P]", "entities", "(", "[E]" + label per field, ")", ")".
std::vector<std::string> gliner2_schema_pieces();

// The largest number of word tokens a window may hold behind a schema of `schema_tokens`
// ("[SEP_TEXT]" and the sequence cap of 511 counted).
int64_t gliner2_token_cap(size_t schema_tokens);

// The span index table of the span-representation head: 4096 pairs (s, s + w).
std::vector<int64_t> gliner2_span_table();

// Rows `positions` of a row-major table `width` wide.
std::vector<float> gather_rows(std::span<const float> table, size_t width, std::span<const size_t> positions);

struct Gliner2Span {
  uint32_t start = 0;  // characters of the page text, end exclusive
  uint32_t end = 0;
  uint32_t field = 0;
  float score = 0;
  size_t byte_start = 0;  // the same bounds in bytes, for cutting the text
  size_t byte_end = 0;
};
// Scores at or above `threshold` (value (f × n + s) × 8 + w), best first, without
// overlapping characters across fields.
std::vector<Gliner2Span> gliner2_decode(std::span<const float> scores, size_t fields, std::span<const PageWord> words,
                                        float threshold);

}  // namespace tw::ner::gliner
