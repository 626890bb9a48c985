// The span runners GLiNER-PII ("gliner_pii/") and GLiNER x-large ("gliner/"): each page's
// words go in windows behind a prompt of entity labels, the model scores every run of up
// to 12 words against every label, and the best non-overlapping runs above the threshold
// become hits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect/entity_runners.hpp"
#include "ner/gliner/span_common.hpp"
#include "ner/gliner/subword_tokenizer.hpp"
#include "parse/parse_result.hpp"

namespace tw::ner::gliner {

inline constexpr size_t kMaxSpanWords = 12;

detect::HitsResult run_gliner_pii(const ParseResult& parsed, detect::RunContext ctx, const TokenizerFactory& tokenizers);
detect::HitsResult run_gliner(const ParseResult& parsed, detect::RunContext ctx, const TokenizerFactory& tokenizers);

// ---------------------------------------------------------------------------
// The steps, exposed for their tests.

// How a sequence is framed: GLiNER-PII opens with "[CLS]" and closes with "[SEP]";
// x-large opens with the first "<<ENT>>" and closes with the fixed id 1.
struct PromptFrame {
  std::optional<int64_t> open;
  int64_t ent = 0;
  int64_t sep = 0;
  int64_t close = 0;
};

struct WindowSequence {
  std::vector<int64_t> input_ids;
  std::vector<int64_t> words_mask;  // 1, 2, … at the first token of each window word
};
WindowSequence window_sequence(const PromptFrame& frame, const std::vector<std::vector<int64_t>>& label_ids,
                               std::span<const PageWord> words);

struct SpanInputs {
  std::vector<int64_t> span_idx;   // n × 12 pairs
  std::vector<uint8_t> span_mask;  // n × 12
};
SpanInputs span_inputs(size_t words);

// The prompt length that counts against GLiNER-PII's window budget of 384 tokens.
int64_t pii_token_cap(size_t label_tokens);
// "gliner_pii chunk overflow: …" for a sequence longer than 512 tokens.
std::optional<std::string> pii_overflow(size_t sequence_length);

struct SpanCandidate {
  uint32_t first = 0;  // window word numbers, inclusive
  uint32_t last = 0;
  uint32_t cls = 0;
  float p = 0;
};
// Probabilities strictly above `threshold`, in the order word, width, class.
std::vector<SpanCandidate> span_candidates(std::span<const float> logits, size_t words, size_t classes,
                                           float threshold);
// The most probable candidates that share no word, in the order kept.
std::vector<SpanCandidate> select_spans(std::vector<SpanCandidate> candidates);

// A person hit GLiNER-PII drops: a pronoun or role word ("Kunde"), a text opening with
// one, or one holding a square bracket.
bool rejected_person(std::string_view text);

}  // namespace tw::ner::gliner
