#include "pseudonym/page_tokens.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace tw::pseudonym {

TokenPlacement fit_replacement_text(std::string_view text, const TokenRect& rect, const MeasuringFont* font) {
  float w = 0.62f * static_cast<float>(text::scalar_count(text));
  float a = 0.75f, d = -0.25f;
  if (font && font->advance && !text.empty()) {
    float sum = 0;
    size_t i = 0;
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
  float s = std::isnan(by_width) ? by_height : std::isnan(by_height) ? by_width : std::min(by_width, by_height);
  if (std::isnan(s)) s = 11;
  s = std::clamp(s, 1.0f, 11.0f);
  return TokenPlacement{std::string(text), s, rect.x, rect.y + (rect.height - h * s) * 0.5f + a * s};
}

std::expected<std::optional<TokenPlacement>, CommandError> place_box_token(
    TokenAssigner& assigner, const std::optional<std::string>& sensitivity_type,
    const std::optional<std::string>& detected_text, const TokenRect& rect, const MeasuringFont* font) {
  if (!sensitivity_type || !detected_text) return std::optional<TokenPlacement>{};
  auto replacement = assigner.assign(*sensitivity_type, *detected_text);
  if (!replacement) return std::unexpected(replacement.error());
  if (!*replacement) return std::optional<TokenPlacement>{};
  return std::optional<TokenPlacement>{fit_replacement_text(**replacement, rect, font)};
}

}  // namespace tw::pseudonym
