// The candidate list of one page in the built-in pass: a candidate is taken only when
// it overlaps nothing taken before. Taken ranges are kept in an interval index, so
// the test stays logarithmic on pages with very many matches.
#pragma once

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
  const std::vector<RawMatch>& items() const { return list_; }
  std::vector<RawMatch> take() { return std::move(list_); }

 private:
  std::vector<RawMatch> list_;
  std::map<uint32_t, uint32_t> index_;  // start → end of every non-empty taken range
};

}  // namespace tw::detect
