/*
 * Decides what a redacted box shows and how the text sits in it. merge_boxes_of_one_value works on
 * a page's boxes as a set and belongs before place_box_token, which asks the assigner for each box
 * separately. The text obtained there goes to fit_replacement_text, which only calculates and
 * draws nothing.
 */
#include "pseudonym/page_tokens.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace tw::pseudonym {

TokenPlacement fit_replacement_text(std::string_view text, const TokenRect& rect, const MeasuringFont* font) {
  // Estimate at size 1, used unless the font yields a positive width: 0.62 per character, so 8
  // characters are 4.96 wide.
  float w = 0.62f * static_cast<float>(text::scalar_count(text));
  float a = 0.75f, d = -0.25f;
  if (font && font->advance && !text.empty()) {
    float sum = 0;
    size_t i = 0;
    // Characters without an advance add nothing to the width. If none can be measured, the sum
    // stays 0 and the estimate above remains, together with its ascender and descender.
    while (i < text.size())
      if (auto adv = font->advance(text::next_code_point(text, i))) sum += *adv;
    if (sum > 0) {
      w = sum;
      a = font->ascender;
      d = font->descender;
    }
  }
  float h = std::max(a - d, 0.5f);
  // A NaN side (zero or NaN extents) yields to the other; both NaN gives the largest size.
  float by_width = rect.width / w, by_height = rect.height / h;
  // The tighter side decides. With the estimate, 8 characters in a box 49.6 wide and 20 high give
  // 10 by width and 20 by height, so the size is 10. The clamp keeps tiny boxes at 1, where the
  // text may stick out.
  float s = std::isnan(by_width) ? by_height : std::isnan(by_height) ? by_width : std::min(by_width, by_height);
  if (std::isnan(s)) s = 11;
  s = std::clamp(s, 1.0f, 11.0f);
  // Half the spare height goes above the line, then the ascender leads down to the baseline: for
  // height 20 and size 10 that is 5 + 7.5 = 12.5 below the top edge.
  return TokenPlacement{std::string(text), s, rect.x, rect.y + (rect.height - h * s) * 0.5f + a * s};
}

std::expected<std::optional<TokenPlacement>, CommandError> place_box_token(
    TokenAssigner& assigner, const std::optional<std::string>& sensitivity_type,
    const std::optional<std::string>& detected_text, const TokenRect& rect, const MeasuringFont* font) {
  // Returns before the assigner is asked, so such a box causes no token.
  if (!sensitivity_type || !detected_text) return std::optional<TokenPlacement>{};
  auto replacement = assigner.assign(*sensitivity_type, *detected_text);
  if (!replacement) return std::unexpected(replacement.error());
  if (!*replacement) return std::optional<TokenPlacement>{};
  return std::optional<TokenPlacement>{fit_replacement_text(**replacement, rect, font)};
}

namespace {

bool boxes_overlap(const TokenRect& a, const TokenRect& b) {
  // Strict comparisons: boxes that merely share an edge, such as one ending at x = 10 and one
  // starting there, do not overlap.
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool one_value(const TokenBox& a, const TokenBox& b) {
  if (!a.detected_text || !b.detected_text) return false;
  const std::string x = text::normalize_value(*a.detected_text);
  const std::string y = text::normalize_value(*b.detected_text);
  // An empty string is found inside every other, so blank text would otherwise match any box it
  // overlaps.
  if (x.empty() || y.empty()) return false;
  return x.find(y) != std::string::npos || y.find(x) != std::string::npos;
}

bool generic_type(const std::optional<std::string>& t) { return !t || pseudonym_label(*t) == "ANGABE"; }

// Whether `a` rather than `b` names the merged value.
bool names_better(const TokenBox& a, const TokenBox& b) {
  // Type comes before length: a named type wins over a generic one even with the shorter text.
  // Only when both are generic or both named does the longer normalised text decide, measured in
  // bytes.
  if (generic_type(a.sensitivity_type) != generic_type(b.sensitivity_type)) return !generic_type(a.sensitivity_type);
  const size_t la = a.detected_text ? text::normalize_value(*a.detected_text).size() : 0;
  const size_t lb = b.detected_text ? text::normalize_value(*b.detected_text).size() : 0;
  return la > lb;
}

TokenRect union_of(const TokenRect& a, const TokenRect& b) {
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const float x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::vector<TokenBox> merge_boxes_of_one_value(std::vector<TokenBox> boxes) {
  // Merging grows a box, which can bring it onto a further box of the value: repeat
  // until nothing changes (pages hold few boxes).
  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t i = 0; i < boxes.size() && !merged; ++i) {
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        if (!boxes_overlap(boxes[i].rect, boxes[j].rect) || !one_value(boxes[i], boxes[j])) continue;
        // Type and text are taken together from the winning box, never mixed; on a tie the earlier
        // box wins. The result stays at the earlier position, which preserves the order of the
        // rest.
        TokenBox keep = names_better(boxes[j], boxes[i]) ? boxes[j] : boxes[i];
        keep.rect = union_of(boxes[i].rect, boxes[j].rect);
        boxes[i] = std::move(keep);
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
        // Indices and overlaps have changed, so the search starts again from the first pair. Each
        // merge removes one box, so the outer loop must end.
        merged = true;
        break;
      }
    }
  }
  return boxes;
}

}  // namespace tw::pseudonym
