// The JSON writer's number and string forms and the strict decoder's messages.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>

#include "base/decode.hpp"
#include "base/json.hpp"

namespace tw::json {
namespace {

// Pins where plain digits give way to an exponent. For doubles 1e15 is written out and 1e16 is
// not; at the small end 1e-5 is plain and 1e-6 is not. Whole numbers keep ".0", so they still read
// as floats.
TEST(JsonWriter, FloatForms) {
  struct Case {
    double v;
    const char* f64;
  } cases[] = {
      {595.0, "595.0"},      {1e30, "1e30"},       {1.5e-7, "1.5e-7"},      {0.0, "0.0"},
      {-0.0, "-0.0"},        {0.5, "0.5"},         {12.25, "12.25"},        {1e15, "1000000000000000.0"},
      {1e16, "1e16"},        {1e-5, "0.00001"},    {1e-6, "1e-6"},          {123456.789, "123456.789"},
      {-2.5, "-2.5"},        {0.1, "0.1"},         {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},    {100.0, "100.0"},     {0.001234, "0.001234"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_text(c.v), c.f64) << c.v;

  // JSON has no form for infinities or NaN, so they are written as null.
  EXPECT_EQ(f64_text(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(f64_text(std::nan("")), "null");
  EXPECT_EQ(f32_text(std::numeric_limits<float>::quiet_NaN()), "null");

  // Single precision keeps its own shortest digits.
  EXPECT_EQ(f32_text(0.1f), "0.1");
  EXPECT_EQ(f32_text(595.0f), "595.0");
  // Widened to double first, this value would print as 841.8900146484375.
  EXPECT_EQ(f32_text(841.89f), "841.89");
  // Single precision switches to the exponent earlier than double: 1e12 is written out, 1e13 is
  // not.
  EXPECT_EQ(f32_text(1e12f), "1000000000000.0");
  EXPECT_EQ(f32_text(1e13f), "1e13");
  // A plain cast of 0.1f gives 0.10000000149011612; this conversion yields the double that prints
  // with the float's short digits.
  EXPECT_EQ(f64_text(f32_as_f64(0.1f)), "0.1");
}

TEST(JsonWriter, FloatsIgnoreTheLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because later setlocale calls may overwrite the returned string.
  std::string saved = old ? old : "C";
  // Either German locale would use a decimal comma. If neither is installed, both calls fail and
  // the checks run under the current locale.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::setlocale(LC_NUMERIC, "de_DE");
  EXPECT_EQ(f64_text(0.5), "0.5");
  EXPECT_EQ(f32_text(12.75f), "12.75");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(JsonWriter, StringEscapes) {
  // The input is a std::string so that a case can hold a NUL byte, given with an explicit length.
  // Invalid UTF-8 becomes U+FFFD, the bytes EF BF BD, while DEL, the slash and valid multibyte
  // text pass unchanged.
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"a/b", "\"a/b\""},
      {"\x7f", "\"\x7f\""},
      {"Müller €", "\"Müller €\""},
      {"\xff", "\"\xEF\xBF\xBD\""},
      // Escapes and replaced bytes between and at the ends of plain runs.
      {"x\xffy", "\"x\xEF\xBF\xBDy\""},
      {"Zeile 1\nZeile 2\"", "\"Zeile 1\\nZeile 2\\\"\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out);
}

TEST(JsonWriter, KeyOrderIsTheWriteOrder) {
  Writer w;
  w.begin_object().key("code").string("x").key("message").string("y").key("list").begin_array().u64(1).i64(-2).f64(
      0.5).null().boolean(true).end_array().end_object();
  EXPECT_EQ(w.str(), R"j({"code":"x","message":"y","list":[1,-2,0.5,null,true]})j");
  // The value tree keeps insertion order too, so "z" stays ahead of "a", and the integer 1 stays
  // distinct from the float 2.0.
  Value v = Value::object();
  v["z"] = 1;
  v["a"] = 2.0;
  EXPECT_EQ(dump(v), R"j({"z":1,"a":2.0})j");
}

struct Rec {
  uint32_t page = 0;
  float x = 0;
  std::string text;
  std::optional<std::string> label;
  std::vector<uint32_t> list;
};

}  // namespace

// A specialization has to stand in the namespace of its template, so the unnamed namespace is
// closed around it. It must also come before the first decode of Rec.
template <>
struct Decode<Rec> {
  static void read(Reader& r, Rec& v) {
    // The order of this table is also the order of elements when a record arrives as an array. An
    // Optional field may be missing or null in an object; a Defaulted one may be missing, but null
    // is refused.
    static constexpr Field<Rec> kFields[] = {
        field<&Rec::page>("page"),
        field<&Rec::x>("x"),
        field<&Rec::text>("text"),
        field<&Rec::label>("label", Presence::Optional),
        field<&Rec::list>("list", Presence::Defaulted),
    };
    read_struct(r, v, "Rec", kFields);
  }
};

namespace {

TEST(JsonDecoder, RecordMessagesFromText) {
  // Columns count from 1 and point at the last byte read: in {"page":-1 the digit is the tenth,
  // hence column 10. Arrays are stricter about label than objects: [1,2,"t",null] decodes with
  // list left out, but [1,2,"t"] fails with length 3.
  struct Case {
    const char* in;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {R"j({"page":1,"x":12,"text":"a"})j", nullptr},
      {R"j({"page":1,"x":1.5e1,"text":"a","label":null,"unknown":[1,{"d":2}]})j", nullptr},
      {R"j({})j", "missing field `page` at line 1 column 2"},
      {R"j({"page":1.0,"x":1,"text":"a"})j", "invalid type: floating point `1.0`, expected u32 at line 1 column 11"},
      {R"j({"page":-1,"x":1,"text":"a"})j", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"j({"page":4294967296,"x":1,"text":"a"})j",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {R"j({"page":1,"x":null,"text":"a"})j", "invalid type: null, expected f32 at line 1 column 18"},
      {R"j({"page":1,"x":1,"text":5})j", "invalid type: integer `5`, expected a string at line 1 column 24"},
      {R"j({"page":1,"page":2,"x":1,"text":"a"})j", "duplicate field `page` at line 1 column 17"},
      {R"j({"page":1,"x":1,"text":"a","list":null})j", "invalid type: null, expected a sequence at line 1 column 38"},
      {R"j("s")j", "invalid type: string \"s\", expected struct Rec at line 1 column 3"},
      {R"j([1,2])j", "invalid length 2, expected struct Rec with 5 elements at line 1 column 5"},
      {R"j([1,2,"t",null])j", nullptr},
      {R"j([1,2,"t"])j", "invalid length 3, expected struct Rec with 5 elements at line 1 column 9"},
      {R"j([1,2,"t",null,[],9])j", "trailing characters at line 1 column 17"},
      {R"j({"page":1,"x":1,"text":"a"} x)j", "trailing characters at line 1 column 29"},
      {"{\"page\":1,\n\"x\":1,\n\"text\":\"a\"", "EOF while parsing an object at line 3 column 10"},
      {R"j({"page":1,"x":1,"text":"a)j", "EOF while parsing a string at line 1 column 25"},
      {R"j({"page":01})j", "invalid number at line 1 column 10"},
      {R"j({"page":1,})j", "trailing comma at line 1 column 11"},
      {R"j({"page" 1})j", "expected `:` at line 1 column 9"},
      {R"j({"page":1 "x":1})j", "expected `,` or `}` at line 1 column 11"},
      {R"j({"page":1,"x":1e999,"text":"a"})j", "number out of range at line 1 column 19"},
      {R"j({"page":1,"x":1,"text":"\q"})j", "invalid escape at line 1 column 26"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = decode_text<Rec>(c.in);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.in << " -> " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error(), c.error) << c.in;
    }
  }
}

// Text decoding stops at the sixth element with "trailing characters", whereas a parsed value
// knows its full length and reports all 7.
TEST(JsonDecoder, ValueModeHasNoPositionsAndCountsExtraElements) {
  auto r = decode_value<Rec>(R"j([1,2,"t",null,[],9,10])j");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid length 7, expected fewer elements in array");
  auto m = decode_value<Rec>(R"j({"x":1})j");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "missing field `page`");
}

TEST(JsonDecoder, NumberKindsStayApart) {
  auto r = decode_text<Rec>(R"j({"page":7,"x":12,"text":"é\u00e9\ud83d\ude00","list":[0,4294967295]})j");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->page, 7u);
  EXPECT_EQ(r->x, 12.0f);
  EXPECT_EQ(r->text, "éé😀");
  EXPECT_EQ(r->list.back(), 4294967295u);
  EXPECT_FALSE(r->label);
  // A float beyond the single-precision range becomes an infinity of its sign.
  auto big = decode_text<float>("-1e300");
  ASSERT_TRUE(big);
  EXPECT_TRUE(std::isinf(*big) && *big < 0);
}

TEST(JsonDecoder, DepthCapAndDuplicateKeysInAnyValue) {
  // Nesting of 200 is refused and 100 accepted, so the test fixes the cap only to somewhere
  // between them.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto d = parse(deep);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("recursion limit exceeded"), std::string::npos);
  std::string ok_depth(100, '[');
  ok_depth += std::string(100, ']');
  EXPECT_TRUE(parse(ok_depth));

  // Duplicates are refused without a record type and below the top level too. Column 16 is the
  // colon after the second "b".
  auto dup = parse(R"j({"a":{"b":1,"b":2}})j");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `b` at line 1 column 16");
}

// Reading is stricter than writing: the writer replaces an invalid byte, the parser refuses it. A
// raw control character and a lone low surrogate are refused as well; only the complete pair
// passes.
TEST(JsonDecoder, StringsMustBeValidText) {
  EXPECT_FALSE(parse("\"\xff\""));
  EXPECT_FALSE(parse("\"a\x01\""));
  EXPECT_FALSE(parse(R"j("\udc00")j"));
  EXPECT_TRUE(parse(R"j("\ud83d\ude00")j"));
}

}  // namespace
}  // namespace tw::json
