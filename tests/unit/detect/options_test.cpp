/*
 * Pins the JSON form of the detection options in both directions. Reading fills absent keys with
 * defaults and refuses bad input with an exact message; writing puts out all seven keys in a fixed
 * order without spaces. A full document is read and written back to prove that nothing is lost on
 * the way.
 */
#include <gtest/gtest.h>

#include "detect/options.hpp"

namespace tw::detect {
namespace {

TEST(DetectOptions, DefaultsAndRoundTrip) {
  auto empty = decode_detect_options_value("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, DetectOptions{});
  EXPECT_EQ(detect_options_json(*empty),
            R"({"industryPack":null,"enabledTypes":null,"customPatterns":[],"dictionaryNever":[],"regexOnly":false,)"
            R"("nerVariant":null,"minConfidence":null})");

  const char* full =
      R"({"industryPack":"dsgvo","enabledTypes":[],"customPatterns":[{"pattern":"AZ-\\d+","sensitivityType":"aktenzeichen",)"
      R"("confidence":0.95,"kind":"dictionary","entries":["Meier"]}],"dictionaryNever":["x"],"regexOnly":true,)"
      R"("nerVariant":"lite","minConfidence":60})";
  auto o = decode_detect_options_text(full);
  ASSERT_TRUE(o) << o.error();
  // An empty list is not the same as null: the optional must hold a value, or the list would be
  // written back as null.
  ASSERT_TRUE(o->enabled_types);
  EXPECT_TRUE(o->enabled_types->empty());
  EXPECT_EQ(o->min_confidence, 60);
  // Compares text with text, so `full` has to keep the writer's key order and spacing.
  EXPECT_EQ(detect_options_json(*o), full);
}

TEST(DetectOptions, ReaderErrors) {
  struct Case {
    const char* json;
    const char* error;  // empty: accepted
  };
  // Null is accepted for the four optional settings and for `kind`, but not for lists or the
  // boolean. Unknown keys are skipped together with nested values. 70000 fails because a u16 ends
  // at 65535.
  const Case cases[] = {
      {R"({"regexOnly":true,"regexOnly":true})", "duplicate field `regexOnly`"},
      {R"({"minConfidence":60.0})", "invalid type: floating point `60.0`, expected u16"},
      {R"({"minConfidence":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"minConfidence":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"minConfidence":60})", ""},
      {R"({"minConfidence":null,"industryPack":null,"enabledTypes":null,"nerVariant":null})", ""},
      {R"({"foo":[1,{"a":2}]})", ""},
      {R"({"customPatterns":null})", "invalid type: null, expected a sequence"},
      {R"({"dictionaryNever":null})", "invalid type: null, expected a sequence"},
      {R"({"regexOnly":null})", "invalid type: null, expected a boolean"},
      {R"({"customPatterns":[{"pattern":"a","sensitivityType":"x"}]})", "missing field `confidence`"},
      {R"({"customPatterns":[{"sensitivityType":"x"}]})", "missing field `pattern`"},
      {R"({"customPatterns":[{"pattern":"a","sensitivityType":"x","confidence":1,"confidence":1}]})",
       "duplicate field `confidence`"},
      {R"({"customPatterns":[{"pattern":"a","sensitivityType":"x","confidence":1,"entries":null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"customPatterns":[{"pattern":"a","sensitivityType":"x","confidence":1,"kind":null}]})", ""},
      {R"(["dsgvo"])", ""},
      {R"([])", "invalid length 0, expected struct DetectOptions with 7 elements"},
  };
  for (const auto& c : cases) {
    auto r = decode_detect_options_value(c.json);
    if (*c.error == 0) {
      // gtest builds the message only on failure, so error() is not called on a successful result.
      EXPECT_TRUE(r) << c.json << " -> " << r.error();
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
}

// Keys are matched with their case; "regexonly" yields no field.
TEST(DetectOptions, FieldFromKeyIsExact) {
  EXPECT_EQ(detect_options_field_from_key("regexOnly"), DetectOptionsField::RegexOnly);
  EXPECT_EQ(detect_options_field_from_key("minConfidence"), DetectOptionsField::MinConfidence);
  EXPECT_FALSE(detect_options_field_from_key("regexonly"));
}

}  // namespace
}  // namespace tw::detect
