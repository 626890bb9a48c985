/*
 * Picks a token's best label by comparing score bits as ordered integers, then computes that
 * label's softmax share.
 */
#include "ner/label_scores.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace tw::ner {

unsigned total_order_key(float v) {
  const auto bits = std::bit_cast<uint32_t>(v);
  // Negative floats have larger bits the lower they are, so inverting them restores the order.
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

LabelWinner winning_label(std::span<const float> row) {
  LabelWinner w;
  float max = -INFINITY;
  for (size_t k = 0; k < row.size(); ++k) {
    if (total_order_key(row[k]) >= total_order_key(row[w.index])) w.index = k;
    if (!std::isnan(row[k])) max = std::max(max, row[k]);
  }
  float sum = 0;
  for (float v : row) sum += std::exp(v - max);
  w.probability = sum > 0 ? 1.0f / sum : 0.0f;
  return w;
}

}  // namespace tw::ner
