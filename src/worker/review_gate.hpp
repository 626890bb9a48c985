// The review gate of an automatic job: whether its findings may be exported without
// anyone looking at them, and if not, why.
#pragma once

#include <optional>
#include <string_view>

#include "detect/records.hpp"
#include "parse/parse_result.hpp"

namespace tw::worker {

// The reasons, tested in this order; the first that holds stops the job for review.
inline constexpr std::string_view kNerNotOk = "ner_not_ok";
inline constexpr std::string_view kNoDetections = "no_detections";
inline constexpr std::string_view kOcrRequiresReview = "ocr_requires_review";
inline constexpr std::string_view kImageRequiresReview = "image_requires_review";
inline constexpr std::string_view kCustomPatternsRequireReview = "custom_patterns_require_review";
inline constexpr std::string_view kNonDeterministicDetection = "non_deterministic_detection";

// The lowest confidence percent a finding may carry to be exported unseen.
inline constexpr uint16_t kDeterministicMinConfidence = 85;

// A finding from the check-digit pattern pass, placed exactly, of a type whose
// pattern cannot be mistaken.
bool is_deterministic(const detect::Suggestion& s);

struct GateInput {
  const detect::DetectResult& detected;  // without the picture regions
  const ParseResult& parsed;
  size_t region_suggestions = 0;
  bool user_patterns = false;
};

// None: the export may run.
std::optional<std::string_view> review_reason(const GateInput& in);

}  // namespace tw::worker
