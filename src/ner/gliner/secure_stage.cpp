/*
 * Decides which of the two span models read a document and returns their hits with a tag naming
 * the models that supplied them. run_secure_gliner asks what is available, then runs x-large
 * alone, GLiNER2 with or without a fallback, or both with their hits merged. The models are
 * reached through the functions in SecureStageRunners, so the choice does not depend on how they
 * are loaded. A cancel is passed on as an error and is never answered by trying the other model.
 */
#include "ner/gliner/secure_stage.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ner/gliner/gliner2.hpp"
#include "ner/gliner/span_common.hpp"
#include "ner/gliner/span_runner.hpp"

namespace tw::ner::gliner {

namespace {

using detect::EntityHit;
using detect::HitsResult;
using detect::TaggedHitsResult;

bool is_cancel(const CommandError& e) {
  return e.variant() == CommandError::Variant::Coded && e.code() == ErrorCode::Cancelled;
}

TaggedHitsResult tagged(std::vector<EntityHit> hits, std::string tag) {
  return std::pair{std::move(hits), std::move(tag)};
}

// Runs x-large only if GLiNER2 fails, `fallback` is set and the failure is not a cancel. The tag
// "gliner2->gliner" marks hits that came from this second attempt.
TaggedHitsResult single_pass(const ParseResult& parsed, detect::RunContext ctx, const SecureStageRunners& r,
                             bool fallback) {
  HitsResult g2 = r.run_gliner2(parsed, ctx);
  if (g2) return tagged(std::move(*g2), "gliner2");
  if (is_cancel(g2.error())) return std::unexpected(g2.error());
  log::write_stderr("[detect] gliner2 failed; falling back to x-large (gliner): " + g2.error().message());
  if (!fallback) return std::unexpected(g2.error());
  HitsResult xl = r.run_gliner(parsed, ctx);
  if (!xl) return std::unexpected(xl.error());
  return tagged(std::move(*xl), "gliner2->gliner");
}

// Runs both models one after the other and tolerates the failure of either one. `g2` keeps its
// error rather than returning it, because the later steps still ask whether it holds hits.
TaggedHitsResult dual_pass(const ParseResult& parsed, detect::RunContext ctx, const SecureStageRunners& r) {
  const auto g2_start = std::chrono::steady_clock::now();
  HitsResult g2 = r.run_gliner2(parsed, ctx);
  if (!g2) {
    if (is_cancel(g2.error())) return std::unexpected(g2.error());
    log::write_stderr("[detect] gliner2 failed in dual-pass; continuing x-large-only: " + g2.error().message());
  }
  prof_log("run_gliner2 (session+inference)", g2_start);

  const auto xl_start = std::chrono::steady_clock::now();
  HitsResult xl = r.run_gliner(parsed, ctx);
  if (!xl) {
    if (is_cancel(xl.error())) return std::unexpected(xl.error());
    log::write_stderr("[detect] x-large failed in dual-pass; continuing gliner2-only: " + xl.error().message());
    // Both models have failed here, and the x-large error is the one reported.
    if (!g2) return std::unexpected(xl.error());
    return tagged(std::move(*g2), "gliner2");
  }
  prof_log("run_gliner (session+inference)", xl_start);

  // x-large hits go first, and merging replaces an entry only for a strictly higher confidence, so
  // x-large wins a tie.
  std::vector<EntityHit> combined = std::move(*xl);
  if (g2) combined.insert(combined.end(), g2->begin(), g2->end());
  return tagged(merge_gliner_hits(combined), g2 ? "gliner2+gliner" : "gliner");
}

}  // namespace

// The lambdas capture the factory by value, so the runners stay usable after this call has
// returned.
SecureStageRunners installed_secure_runners(TokenizerFactory tokenizers) {
  SecureStageRunners r;
  // Presence is what detection checks before it calls the stage, so both ask the same.
  r.gliner2_available = [] { return detect::installed_entity_runners().gliner2_available(); };
  r.xlarge_files = [] { return detect::installed_entity_runners().gliner_xlarge_files(); };
  r.run_gliner2 = [tokenizers](const ParseResult& p, detect::RunContext c) { return gliner::run_gliner2(p, c, tokenizers); };
  r.run_gliner = [tokenizers](const ParseResult& p, detect::RunContext c) { return gliner::run_gliner(p, c, tokenizers); };
  return r;
}

// On unless switched off: an unset variable counts as on, and only "0" or "false" in any case
// disables it. A value such as "no" leaves it on.
bool dual_pass_enabled(const char* setting) {
  if (!setting) return true;
  const std::string v = text::to_lower(setting);
  return v != "0" && v != "false";
}

TaggedHitsResult run_secure_gliner(const ParseResult& parsed, detect::RunContext ctx, const SecureStageRunners& r) {
  const bool g2 = r.gliner2_available();
  if (!g2) {
    HitsResult xl = r.run_gliner(parsed, ctx);
    if (!xl) return std::unexpected(xl.error());
    return tagged(std::move(*xl), "gliner");
  }
  const bool xl = r.xlarge_files();
  if (!xl) return single_pass(parsed, ctx, r, false);
  if (dual_pass_enabled(std::getenv("VX_DUAL_PASS"))) return dual_pass(parsed, ctx, r);
  return single_pass(parsed, ctx, r, true);
}

TaggedHitsResult run_secure_gliner(const ParseResult& parsed, detect::RunContext ctx,
                                   const TokenizerFactory& tokenizers) {
  return run_secure_gliner(parsed, ctx, installed_secure_runners(tokenizers));
}

// Two hits are one only if page, type and normalized text agree and their ranges overlap. The same
// name at 10–20 with 0.7 and again with 0.9 leaves one hit with 0.9; at 40–50 it stays a second
// hit.
std::vector<EntityHit> merge_gliner_hits(const std::vector<EntityHit>& hits) {
  std::vector<EntityHit> out;
  for (const auto& incoming : hits) {
    const std::string key = text::normalize_value(incoming.text);
    bool settled = false;
    for (auto& entry : out) {
      if (entry.page_number != incoming.page_number || entry.sensitivity_type != incoming.sensitivity_type) continue;
      if (text::normalize_value(entry.text) != key) continue;
      if (!(entry.start < incoming.end && incoming.start < entry.end)) continue;
      // The whole hit is taken over, bounds and text included, but it keeps the place of the entry
      // it replaces.
      if (incoming.confidence > entry.confidence) entry = incoming;
      settled = true;
      break;
    }
    if (!settled) out.push_back(incoming);
  }
  return out;
}

}  // namespace tw::ner::gliner
