// What the token classifiers share in reading one token's row of label scores, and in
// cleaning up the spans of a page.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace tw::ner {

// The winning label of a row: the largest score in IEEE total order (NaN above
// infinity), of equal scores the higher index; its probability is the softmax of the
// row at the winner, 1 / Σ e^(score − max), with the maximum taken over the numbers
// only, and 0 when that sum is not positive.
struct LabelWinner {
  size_t index = 0;
  float probability = 0;
};
LabelWinner winning_label(std::span<const float> row);

// IEEE total order as an unsigned key.
unsigned total_order_key(float v);

// Drops every span inside an already kept wider one of the same type (wider first, of
// equal width the higher score first), then orders the rest by start and end.
// `Span` has `start` and `end`; `type` and `score` read the other two.
template <class Span, class Type, class Score>
std::vector<Span> widest_of_each_type(std::vector<Span> spans, Type type, Score score) {
  std::stable_sort(spans.begin(), spans.end(), [&](const Span& a, const Span& b) {
    if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
    return score(a) > score(b);
  });
  std::vector<Span> kept;
  for (auto& s : spans) {
    const bool inside = std::any_of(kept.begin(), kept.end(), [&](const Span& k) {
      return type(k) == type(s) && k.start <= s.start && s.end <= k.end;
    });
    if (!inside) kept.push_back(std::move(s));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Span& a, const Span& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return kept;
}

}  // namespace tw::ner
