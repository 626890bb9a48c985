// The candidate list of one page in the built-in pass: a candidate is taken only when
// it overlaps nothing taken before. Taken ranges are kept in an interval index, so
// the test stays logarithmic on pages with very many matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "detect/records.hpp"

namespace tw::detect {

class CandidateList {
 public:
  // Taken ranges are pairwise disjoint, so only the last range starting before `end`
  // can reach into [start, end).
  bool overlaps(uint32_t start, uint32_t end) const {
    auto it = index_.lower_bound(end);
    if (it == index_.begin()) return false;
    --it;
    return it->second > start;
  }
  bool add(RawMatch m) {
    if (overlaps(m.start, m.end)) return false;
    if (m.end > m.start) index_.emplace(m.start, m.end);
    list_.push_back(std::move(m));
    return true;
  }

  // Like add, but a candidate that wholly contains every earlier candidate it overlaps,
  // and is longer than each, takes their place. First-wins alone would keep a fragment
  // ("0221 4710" of "0221 4710 123", or two groups of a card number taken as a phone
  // number) and leave the rest of the value visible in the redacted copy.
  bool add_replacing_fragments(RawMatch m) {
    if (!overlaps(m.start, m.end)) return add(std::move(m));
    std::vector<size_t> contained;
    for (size_t i = 0; i < list_.size(); ++i) {
      const RawMatch& c = list_[i];
      if (c.page_number != m.page_number || !(c.start < m.end && m.start < c.end)) continue;
      if (c.start < m.start || c.end > m.end || c.end - c.start >= m.end - m.start) return false;
      contained.push_back(i);
    }
    for (auto it = contained.rbegin(); it != contained.rend(); ++it) {
      index_.erase(list_[*it].start);
      list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    return add(std::move(m));
  }
  const std::vector<RawMatch>& items() const { return list_; }
  std::vector<RawMatch> take() { return std::move(list_); }

 private:
  std::vector<RawMatch> list_;
  std::map<uint32_t, uint32_t> index_;  // start → end of every non-empty taken range
};

}  // namespace tw::detect
