// The anonymising export's part on a page: which replacement text a redacted box shows
// and where and how large it is drawn. The redaction pipeline owns the page, the shape
// and the drawing; it asks this module once per box.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "pseudonym/tokens.hpp"

namespace tw::pseudonym {

// Page space: origin top left, y downwards.
struct TokenRect {
  float x = 0, y = 0, width = 0, height = 0;
};

// The measuring font at size 1. `advance` answers none for a character the font cannot
// encode or measure.
struct MeasuringFont {
  std::function<std::optional<float>(char32_t)> advance;
  float ascender = 0.75f;
  float descender = -0.25f;
};

struct TokenPlacement {
  std::string text;  // the replacement text
  float font_size = 11;
  float x = 0;  // baseline start, page space
  float y = 0;
};

// Size and baseline that fit `text` on one line into `rect` (no growth): between 1 and
// 11 points, centred vertically. Without a font the width is estimated.
TokenPlacement fit_replacement_text(std::string_view text, const TokenRect& rect, const MeasuringFont* font);

// One box of a page in anonymise mode: none when the box takes no part (no type, no
// text, blank text) and stays empty; an error of the case store ends the run. The
// assigner keeps the run's token map and its mapping entries.
std::expected<std::optional<TokenPlacement>, CommandError> place_box_token(
    TokenAssigner& assigner, const std::optional<std::string>& sensitivity_type,
    const std::optional<std::string>& detected_text, const TokenRect& rect, const MeasuringFont* font);

// A box that may receive a replacement text.
struct TokenBox {
  TokenRect rect;
  std::optional<std::string> sensitivity_type;
  std::optional<std::string> detected_text;
};

// Boxes of one page that overlap and hold one value (equal texts, or one text inside
// the other) become one box over their union, so the value gets one token drawn once:
// a find-bar box of type "other" accepted over a name box would otherwise add a second
// token for the same surname, drawn over the first. The merged box keeps the most
// specific type ("other" and unknown types yield to a named type), then the longest
// text. Boxes of different values stay as they are, in their order.
std::vector<TokenBox> merge_boxes_of_one_value(std::vector<TokenBox> boxes);

}  // namespace tw::pseudonym
