// Choosing and fitting the replacement text of a redacted box.
#include "pseudonym/page_tokens.hpp"

#include <gtest/gtest.h>

namespace tw::test {
namespace {

using pseudonym::MeasuringFont;
using pseudonym::TokenRect;

TEST(PageTokens, BoxesShareTokensAndBlankBoxesStayEmpty) {
  pseudonym::TokenAssigner run;
  TokenRect r{10, 20, 100, 12};
  auto text_of = [&](std::optional<std::string> type, std::optional<std::string> text) {
    auto p = pseudonym::place_box_token(run, type, text, r, nullptr);
    EXPECT_TRUE(p);
    return p && *p ? (*p)->text : std::string("<leer>");
  };
  EXPECT_EQ(text_of("name", "Max Müller"), "[NAME_1]");
  EXPECT_EQ(text_of("email", "a@b.de"), "[EMAIL_1]");
  EXPECT_EQ(text_of("name", "max müller "), "[NAME_1]");
  EXPECT_EQ(text_of("name", "Eva"), "[NAME_2]");
  EXPECT_EQ(text_of("name", std::nullopt), "<leer>");
  EXPECT_EQ(text_of(std::nullopt, "x"), "<leer>");
  EXPECT_EQ(text_of("name", "   "), "<leer>");
  ASSERT_EQ(run.mapping().size(), 3u);
  EXPECT_EQ(run.mapping()[0].original, "Max Müller");
}

TEST(PageTokens, FittingLimitsAndCentres) {
  MeasuringFont helv{[](char32_t c) -> std::optional<float> {
                       if (c == U'\u263A') return std::nullopt;
                       return 0.5f;
                     },
                     0.718f, -0.207f};
  struct Case {
    TokenRect rect;
    const MeasuringFont* font;
    float size;
  } cases[] = {
      {{0, 0, 100, 100}, &helv, 11},                   // never larger than 11
      {{0, 0, 400, 6}, &helv, 6 / (0.718f + 0.207f)},  // the line height decides
      {{0, 0, 2, 100}, &helv, 1},                      // too narrow: size 1, runs past the edge
      {{0, 0, 400, 6}, nullptr, 6.0f},                 // estimate: ascender 0.75, descender -0.25
  };
  for (const auto& c : cases) {
    auto p = pseudonym::fit_replacement_text("[NAME_1]", c.rect, c.font);
    EXPECT_NEAR(p.font_size, c.size, 1e-4) << c.rect.width << "x" << c.rect.height;
  }
  auto p = pseudonym::fit_replacement_text("[NAME_1]", {10, 200, 400, 20}, nullptr);
  EXPECT_FLOAT_EQ(p.x, 10);
  EXPECT_FLOAT_EQ(p.y, 200 + (20 - 1.0f * 11) * 0.5f + 0.75f * 11);
  // Characters the font cannot measure add nothing; all unmeasurable falls back to the estimate.
  EXPECT_NEAR(pseudonym::fit_replacement_text("\u263A\u263A", {0, 0, 1.24f * 5, 100}, &helv).font_size, 5, 1e-4);
}

}  // namespace
}  // namespace tw::test
