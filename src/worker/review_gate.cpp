/*
 * Decides whether an automatic job's findings may be exported unseen. review_reason checks the
 * facts about the whole document first and the single findings last, through is_deterministic; the
 * first hit is the answer.
 */
#include "worker/review_gate.hpp"

#include <algorithm>
#include <array>

namespace tw::worker {

namespace {

constexpr std::array<std::string_view, 7> kDeterministicTypes = {"ssn",      "iban",        "email",           "tax_id",
                                                                 "passport", "credit_card", "insurance_number"};

}  // namespace

// All conditions must hold: an iban found by regex with an exact box passes at 85 and fails at 84.
bool is_deterministic(const detect::Suggestion& s) {
  return s.source == "regex" && !s.bbox_degraded && s.confidence >= kDeterministicMinConfidence &&
         std::find(kDeterministicTypes.begin(), kDeterministicTypes.end(), s.sensitivity_type) !=
             kDeterministicTypes.end();
}

std::optional<std::string_view> review_reason(const GateInput& in) {
  if (in.detected.ner_status != "ok") return kNerNotOk;
  // Needed before the last test, because all_of is true for an empty list.
  if (in.detected.suggestions.empty()) return kNoDetections;
  if (!in.parsed.ocr_pages.empty() || !in.parsed.low_confidence_ocr.empty()) return kOcrRequiresReview;
  if (in.region_suggestions > 0) return kImageRequiresReview;
  if (in.user_patterns) return kCustomPatternsRequireReview;
  if (!std::all_of(in.detected.suggestions.begin(), in.detected.suggestions.end(), is_deterministic))
    return kNonDeterministicDetection;
  return std::nullopt;
}

}  // namespace tw::worker
