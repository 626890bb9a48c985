/*
 * Thins the candidate list by overlap, confidence, listed values and type. The steps edit one
 * vector in place, and those whose result depends on order sort it themselves first. Overlap
 * removal and fusion share the interval index below: both walk the candidates in ranked order, so
 * an earlier one wins over a later one. The never-list and fusion treat pattern candidates (origin
 * 0) differently from model ones, while the type filter looks at the type alone.
 */
#include "detect/consolidate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/text.hpp"
#include "detect/profiles.hpp"

namespace tw::detect {

uint16_t type_floor(std::string_view t) {
  if (t == "ssn" || t == "iban" || t == "email" || t == "customer_number") return 70;
  if (t == "name" || t == "phone" || t == "tax_id" || t == "passport" || t == "diagnosis" || t == "credit_card" ||
      t == "insurance_number")
    return 60;
  if (t == "url" || t == "address") return 55;
  return 50;
}

float min_ner_score(std::string_view t) {
  if (t == "iban" || t == "email") return 0.25f;
  if (t == "customer_number") return 0.2f;
  if (t == "ssn" || t == "tax_id") return 0.35f;
  if (t == "insurance_number" || t == "credit_card" || t == "passport") return 0.4f;
  if (t == "phone") return 0.5f;
  if (t == "birth_date") return 0.55f;
  if (t == "address") return 0.7f;
  if (t == "name") return 0.8f;
  return 0.5f;
}

namespace {

// The candidates kept so far, per page and group: no two of them overlap, so ordered by
// start their ends never fall, and those a new candidate overlaps are found around its
// start instead of by comparing it with every kept one.
class KeptIntervals {
 public:
  struct Entry {
    uint32_t start;
    uint32_t end;
    size_t index;  // position of the candidate in the working order
  };

  // The kept candidate overlapping `m` that came first in the working order.
  std::optional<size_t> first_overlap(const RawMatch& m, uint64_t group) const {
    auto found = kept_.find(group);
    if (found == kept_.end()) return std::nullopt;
    const auto& list = found->second;
    std::optional<size_t> best;
    auto consider = [&](const Entry& e) {
      if (e.start < m.end && m.start < e.end && (!best || e.index < *best)) best = e.index;
    };
    // Splits the list at m.start: entries before this point start at or before it, entries from
    // here on start after it.
    auto it = list.upper_bound(Key{m.start, UINT32_MAX});
    for (auto back = it; back != list.begin();) {
      --back;
      // Ends never fall in start order, so once one entry ends at or before m.start, those before
      // it do too. With [0,5) and [8,12) kept and m = [10,20), the walk considers [8,12) and stops
      // at [0,5).
      if (back->second.end <= m.start) break;
      consider(back->second);
    }
    for (; it != list.end() && it->second.start < m.end; ++it) consider(it->second);
    return best;
  }

  // The caller must have found no overlap in this group first; the early stop in first_overlap
  // relies on the kept ranges being disjoint.
  void add(const RawMatch& m, uint64_t group, size_t index) {
    kept_[group].emplace(Key{m.start, m.end}, Entry{m.start, m.end, index});
  }

 private:
  using Key = std::pair<uint32_t, uint32_t>;
  std::unordered_map<uint64_t, std::multimap<Key, Entry>> kept_;
};

// The page fills the high 32 bits and the sub-number the low 32, so groups of different pages or
// types never collide. The cast must come before the shift, which is too wide for a 32-bit value.
uint64_t page_group(uint32_t page, uint32_t sub = 0) { return (uint64_t(page) << 32) | sub; }

}  // namespace

void remove_overlapping_candidates(std::vector<RawMatch>& matches) {
  if (matches.size() < 2) return;
  std::stable_sort(matches.begin(), matches.end(), [](const RawMatch& a, const RawMatch& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    if (a.page_number != b.page_number) return a.page_number < b.page_number;
    if (a.start != b.start) return a.start < b.start;
    return a.text < b.text;
  });
  // A candidate stays when it overlaps none kept before it on its page.
  KeptIntervals kept_so_far;
  std::vector<RawMatch> kept;
  kept.reserve(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    const uint64_t group = page_group(matches[i].page_number);
    // A dropped candidate is not indexed and so blocks nothing. With [0,10) at 90, [8,15) at 80
    // and [12,20) at 70, the second falls to the first, and the third stays because it overlaps
    // only the second.
    if (kept_so_far.first_overlap(matches[i], group)) continue;
    kept_so_far.add(matches[i], group, i);
    kept.push_back(std::move(matches[i]));
  }
  matches = std::move(kept);
}

void apply_confidence_floors(std::vector<RawMatch>& matches, std::optional<uint16_t> min_confidence) {
  std::erase_if(matches, [&](const RawMatch& m) {
    uint16_t threshold = type_floor(m.sensitivity_type);
    // The caller's minimum can only raise a floor: with 40 an iban still needs 70, with 80 it
    // needs 80. A confidence equal to the threshold stays.
    if (min_confidence) threshold = std::max(threshold, *min_confidence);
    return m.confidence < threshold;
  });
  std::stable_sort(matches.begin(), matches.end(), [](const RawMatch& a, const RawMatch& b) {
    if (a.page_number != b.page_number) return a.page_number < b.page_number;
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.text < b.text;
  });
}

std::vector<DictionaryKeptEntry> apply_never_list(std::vector<RawMatch>& matches,
                                                  const std::vector<std::string>& never) {
  std::vector<DictionaryKeptEntry> kept;
  if (never.empty()) return kept;
  std::set<std::string, std::less<>> set;
  // Both the listed values and the candidate texts go through the same normalisation, so they are
  // compared in that form and not as written.
  for (const auto& v : never) set.insert(text::normalize_value(v));
  std::vector<RawMatch> out;
  out.reserve(matches.size());
  for (auto& m : matches) {
    if (!set.contains(text::normalize_value(m.text))) {
      out.push_back(std::move(m));
    } else if (m.origin == 0) {
      kept.push_back(DictionaryKeptEntry{m.text, m.page_number, m.sensitivity_type});
    } else {
      // The flagged candidate stays in the list and still takes part in whatever runs on it
      // afterwards.
      m.dictionary_nie = true;
      out.push_back(std::move(m));
    }
  }
  matches = std::move(out);
  return kept;
}

void order_and_fuse(std::vector<RawMatch>& matches) {
  if (matches.size() < 2) return;
  // Origin ranks before confidence, so a pattern candidate is kept before any overlapping model
  // candidate comes up, however confident the model is.
  std::stable_sort(matches.begin(), matches.end(), [](const RawMatch& a, const RawMatch& b) {
    if (a.origin != b.origin) return a.origin < b.origin;
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.start < b.start;
  });
  // Within a page and type a candidate is fused into the first kept one it overlaps;
  // names and addresses are never fused.
  std::unordered_map<std::string_view, uint32_t> type_numbers;
  KeptIntervals kept_so_far;
  std::vector<bool> removed(matches.size(), false);
  for (size_t j = 0; j < matches.size(); ++j) {
    const RawMatch& b = matches[j];
    if (b.sensitivity_type == "name" || b.sensitivity_type == "address") continue;
    // The size is read before the insertion, so new types get 0, 1, 2 and so on. The keys are
    // views that own no text, so the candidates must stay in place until the loop ends; fused ones
    // are only flagged until then.
    const auto number = type_numbers.try_emplace(b.sensitivity_type, uint32_t(type_numbers.size())).first->second;
    const uint64_t group = page_group(b.page_number, number);
    const auto into = kept_so_far.first_overlap(b, group);
    if (!into) {
      kept_so_far.add(b, group, j);
      continue;
    }
    // Only the confidence of the kept candidate can change; its range and text stay, and those of
    // the fused one are lost.
    RawMatch& a = matches[*into];
    if (a.origin == 0 && b.origin != 0) {
      // The bonus is the type weight times the model confidence times 15: for a phone at 90, 0.5 *
      // 0.9 * 15 = 6.75, rounded to 7. Each further model candidate fused into the same pattern
      // candidate adds its own bonus, up to 99. Two candidates of the same origin fuse without
      // one.
      float bonus_f = min_ner_score(a.sensitivity_type) * (static_cast<float>(b.confidence) / 100.0f) * 15.0f;
      bonus_f = std::round(bonus_f);
      int bonus = std::isnan(bonus_f) ? 0 : static_cast<int>(bonus_f);
      a.confidence = static_cast<uint16_t>(std::clamp(int(a.confidence) + bonus, 1, 99));
    }
    removed[j] = true;
  }
  std::vector<RawMatch> kept;
  kept.reserve(matches.size());
  for (size_t i = 0; i < matches.size(); ++i)
    if (!removed[i]) kept.push_back(std::move(matches[i]));
  matches = std::move(kept);
}

bool type_allowed(const std::set<std::string, std::less<>>& first, const std::set<std::string, std::less<>>& second,
                  std::string_view type) {
  return first.contains(type) || second.contains(type);
}

void apply_type_filter(std::vector<RawMatch>& matches, const DetectOptions& options) {
  std::set<std::string, std::less<>> custom;
  for (const auto& p : options.custom_patterns) custom.insert(p.sensitivity_type);
  // No value means no filter, which differs from an empty set: that would let only the custom
  // types through.
  std::optional<std::set<std::string, std::less<>>> allowed;
  if (options.enabled_types) {
    // An empty enabled_types list leaves the filter off, and the industry pack is not consulted
    // either, because the list is present.
    if (!options.enabled_types->empty())
      allowed.emplace(options.enabled_types->begin(), options.enabled_types->end());
  } else if (options.industry_pack) {
    // A pack name without a profile also leaves every type allowed.
    if (const auto* profile = find_profile(*options.industry_pack)) {
      allowed.emplace();
      for (auto t : profile->enabled_types) allowed->insert(std::string(t));
    }
  }
  if (!allowed) return;
  std::erase_if(matches, [&](const RawMatch& m) { return !type_allowed(*allowed, custom, m.sensitivity_type); });
}

std::optional<std::string> reported_industry_pack(const DetectOptions& options) {
  // The pack name comes first even when enabled_types is set too; "custom" stands for enabled
  // types without a pack, including an empty list.
  if (options.industry_pack) return options.industry_pack;
  if (options.enabled_types) return std::string("custom");
  return std::nullopt;
}

}  // namespace tw::detect
