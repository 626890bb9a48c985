// The verification rules that need no engine: token words, the pixel uniformity test
// on a raster, and how notes fold into the verdict.
#include <gtest/gtest.h>

#include "redact/verify.hpp"

namespace tw {
namespace {

TEST(RedactVerifyRules, TokenWords) {
  const std::set<std::string> tokens = {"[NAME_1]", "[IBAN_2]"};
  const std::pair<const char*, bool> cases[] = {
      {"[NAME_1]", true}, {"[NAME_1],", true}, {"([NAME_1])", true}, {"NAME_1", true},
      {"[name_1]", false}, {"[NAME_12]", false}, {"Müller", false}, {"[]", false},
      {"x[IBAN_2]y", true},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(is_token_word(word, tokens), want) << word;
  EXPECT_EQ(pseudonym_token_set({{"[A_1]", "name", "a"}, {"[A_1]", "name", "b"}}).size(), 1u);
}

struct Raster {
  int32_t w, h;
  std::vector<uint8_t> s;
  Raster(int32_t w_, int32_t h_, uint8_t v) : w(w_), h(h_), s(static_cast<size_t>(w_ * h_ * 3), v) {}
  void dot(int32_t x, int32_t y, uint8_t v) {
    for (int k = 0; k < 3; ++k) s[static_cast<size_t>((y * w + x) * 3 + k)] = v;
  }
};

TEST(RedactVerifyRules, PixelUniformity) {
  Raster r(300, 300, 0);  // 108 x 108 points at 200 dpi
  const Rect box{10, 10, 20, 10, std::nullopt, std::nullopt};
  EXPECT_FALSE(pixel_box_fails(box, 0, r.w, r.h, r.s.data(), r.s.size()));
  // A glyph remnant inside the box breaks the uniformity.
  for (int32_t y = 35; y < 45; ++y) r.dot(40, y, 255);
  EXPECT_TRUE(pixel_box_fails(box, 0, r.w, r.h, r.s.data(), r.s.size()));
  // The inset (capped at 1.5 points and a fifth of the size) keeps a frame outside the test.
  Raster framed(300, 300, 0);
  for (int32_t x = 28; x < 84; ++x) framed.dot(x, 28, 255);
  EXPECT_TRUE(pixel_box_fails(box, 0, framed.w, framed.h, framed.s.data(), framed.s.size()));
  EXPECT_FALSE(pixel_box_fails(box, 1.5f, framed.w, framed.h, framed.s.data(), framed.s.size()));
  // Empty after rounding, or wholly outside the render: fails.
  EXPECT_TRUE(pixel_box_fails(Rect{10, 10, 0.1f, 10, {}, {}}, 0, r.w, r.h, r.s.data(), r.s.size()));
  EXPECT_TRUE(pixel_box_fails(Rect{200, 10, 10, 10, {}, {}}, 0, r.w, r.h, r.s.data(), r.s.size()));
}

TEST(RedactVerifyRules, NotesFoldIntoTheVerdict) {
  RedactVerification v;
  v.passed = true;
  append_verification_error(v, "first");
  append_verification_error(v, "second");
  append_verification_error(v, "third");
  EXPECT_FALSE(v.passed);
  EXPECT_EQ(v.error, "first; second; third");

  auto from_io = verification_from_error(CommandError::msg("read output: gone"), true);
  EXPECT_FALSE(from_io.passed);
  EXPECT_TRUE(from_io.text_layer_only);
  EXPECT_TRUE(from_io.details.empty());
  EXPECT_EQ(from_io.error, "read output: gone");
  EXPECT_FALSE(verification_from_error(CommandError::coded(ErrorCode::CorruptPdf, "kaputt"), false).text_layer_only);
  EXPECT_EQ(verification_from_error(CommandError::coded(ErrorCode::CorruptPdf, "kaputt"), false).error, "kaputt");
}

}  // namespace
}  // namespace tw
