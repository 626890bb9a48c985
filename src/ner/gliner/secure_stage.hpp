// The secure stage: GLiNER2 first, GLiNER x-large second. It chooses which of the two
// runs, whether both run and are merged (the dual pass, on unless VX_DUAL_PASS says
// "false" or "0"), and how a failure of one falls back to the other; the tag says what
// produced the list: "gliner", "gliner2", "gliner2->gliner" or "gliner2+gliner".
#pragma once

#include <functional>
#include <vector>

#include "detect/entity_runners.hpp"
#include "ner/gliner/subword_tokenizer.hpp"
#include "parse/parse_result.hpp"

namespace tw::ner::gliner {

// The two models and their presence checks, as the stage sees them.
struct SecureStageRunners {
  std::function<bool()> gliner2_available;
  std::function<bool()> xlarge_files;  // "gliner/model.onnx" and "gliner/tokenizer.json"
  std::function<detect::HitsResult(const ParseResult&, detect::RunContext)> run_gliner2;
  std::function<detect::HitsResult(const ParseResult&, detect::RunContext)> run_gliner;
};

// The installed models, with tokenisers from `tokenizers`.
SecureStageRunners installed_secure_runners(TokenizerFactory tokenizers);

detect::TaggedHitsResult run_secure_gliner(const ParseResult& parsed, detect::RunContext ctx,
                                           const SecureStageRunners& runners);
// The stage over the installed models.
detect::TaggedHitsResult run_secure_gliner(const ParseResult& parsed, detect::RunContext ctx,
                                           const TokenizerFactory& tokenizers);

// The dual pass stays on unless the setting is "false" (any letter case) or "0".
bool dual_pass_enabled(const char* setting);

// Overlapping hits of the same page, type and text (white space and letter case aside)
// become one: the first seen stays unless a later one is strictly more confident.
std::vector<detect::EntityHit> merge_gliner_hits(const std::vector<detect::EntityHit>& hits);

}  // namespace tw::ner::gliner
