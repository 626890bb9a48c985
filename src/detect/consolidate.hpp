// Consolidation of the candidate list: overlap removal and floors of the pattern
// candidates, then the never-list, the fusion of same-type candidates and the type
// filter over pattern and model candidates together.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "detect/options.hpp"
#include "detect/records.hpp"

namespace tw::detect {

uint16_t type_floor(std::string_view type);
// The per-type weight of model scores (recalibration and fusion bonus).
float min_ner_score(std::string_view type);

// Where candidates of one page overlap, keeps the most confident; answers the kept
// candidates in the sort order (confidence desc, page, start, text).
void remove_overlapping_candidates(std::vector<RawMatch>& matches);
// Drops candidates below max(type floor, minConfidence) and puts the rest in reading
// order (page, start, end, text).
void apply_confidence_floors(std::vector<RawMatch>& matches, std::optional<uint16_t> min_confidence);

// Never-list: pattern candidates whose value is listed leave and are reported; model
// candidates stay flagged.
std::vector<DictionaryKeptEntry> apply_never_list(std::vector<RawMatch>& matches,
                                                  const std::vector<std::string>& never);
// Stable order by origin, confidence desc, start; then same-type fusion.
void order_and_fuse(std::vector<RawMatch>& matches);
// `enabledTypes` or the profile of `industryPack`; the user's own types always pass.
void apply_type_filter(std::vector<RawMatch>& matches, const DetectOptions& options);
std::optional<std::string> reported_industry_pack(const DetectOptions& options);

bool type_allowed(const std::set<std::string, std::less<>>& first, const std::set<std::string, std::less<>>& second,
                  std::string_view type);

}  // namespace tw::detect
