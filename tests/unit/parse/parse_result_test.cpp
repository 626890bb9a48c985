// The parse-result JSON: exact writer output, byte-identical round trip, and the
// readers' messages for malformed records (text with positions, values without).
#include "parse/parse_result.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/app_context.hpp"
#include "commands/dispatcher.hpp"

namespace tw {
namespace {

// The offsets count characters, not bytes, and take in the separator behind the word: "Straße"
// starts at 15 and ends at 22, six letters plus a space, though ß takes two bytes in UTF-8. The
// odd floats exercise the number format: very large, very small, negative zero, and 841.92, which
// a float cannot hold exactly. One region carries both optional texts and the other neither. These
// values and kSampleJson must be changed together.
ParseResult sample() {
  ParseResult r;
  ParsedPage p;
  p.page_number = 1;
  p.width = 595.0f;
  p.height = 841.92f;
  p.text = "Hallo \"Max\"\t\\ \nStraße 😀 ";
  p.items.push_back({"Hallo", 72.0f, 100.5f, 30.25f, 12.0f, 1, 0, 6});
  p.items.push_back({"\"Max\"\t\\", 0.00125f, 1e30f, 1.5e-7f, -0.0f, 1, 6, 14});
  p.items.push_back({"Straße", 1000.0f, 12.0f, 3.0f, 4.0f, 1, 15, 22});
  p.image_regions.push_back({10.0f, 20.0f, 30.0f, 40.0f, std::string("qr_code"), std::string("")});
  p.image_regions.push_back({1.0f, 2.0f, 3.0f, 4.0f, std::nullopt, std::nullopt});
  r.pages.push_back(p);
  ParsedPage empty;
  empty.page_number = 2;
  empty.width = 612.0f;
  empty.height = 792.0f;
  r.pages.push_back(empty);
  r.page_count = 2;
  r.ocr_pages = {2};
  r.low_confidence_ocr = {{1, LowConfidenceReason::SparseTextLayer}, {2, LowConfidenceReason::OcrUnavailable}};
  return r;
}

// Whole floats keep their ".0", a positive exponent has no plus sign (1e30), and 841.92 comes out
// short although the float behind it is only near that number. Text outside ASCII stays raw UTF-8.
// Absent optional texts are written as null rather than left out, and a page without content still
// lists its arrays.
constexpr std::string_view kSampleJson =
    R"({"pages":[{"pageNumber":1,"width":595.0,"height":841.92,"text":"Hallo \"Max\"\t\\ \nStraße 😀 ",)"
    R"("items":[{"text":"Hallo","x":72.0,"y":100.5,"width":30.25,"height":12.0,"pageNumber":1,"charStart":0,"charEnd":6},)"
    R"({"text":"\"Max\"\t\\","x":0.00125,"y":1e30,"width":1.5e-7,"height":-0.0,"pageNumber":1,"charStart":6,"charEnd":14},)"
    R"({"text":"Straße","x":1000.0,"y":12.0,"width":3.0,"height":4.0,"pageNumber":1,"charStart":15,"charEnd":22}],)"
    R"("imageRegions":[{"x":10.0,"y":20.0,"width":30.0,"height":40.0,"sensitivityType":"qr_code","detectedText":""},)"
    R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0,"sensitivityType":null,"detectedText":null}]},)"
    R"({"pageNumber":2,"width":612.0,"height":792.0,"text":"","items":[],"imageRegions":[]}],)"
    R"("pageCount":2,"ocrPages":[2],"lowConfidenceOcr":[{"page":1,"reason":"sparseTextLayer"},)"
    R"({"page":2,"reason":"ocrUnavailable"}]})";

TEST(ParseResultJson, WritesCompactFixedOrderAndRoundTripsByteIdentical) {
  std::string first = parse_result_json(sample());
  EXPECT_EQ(first, kSampleJson);

  auto back = read_parse_result_json(first);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sample());
  EXPECT_EQ(parse_result_json(*back), first);
  // Negative zero compares equal to zero, so comparing the floats cannot show a lost sign; the
  // sign bit is checked on its own.
  EXPECT_TRUE(std::signbit(back->pages[0].items[1].height));
}

// Streamed, the same bytes arrive a page at a time, each page released once written;
// the last piece carries the fields after the pages.
TEST(ParseResultJson, StreamedTextIsTheSameTextPageByPage) {
  std::vector<std::string> pieces;
  ParseResult r = sample();
  // The callback gets views, so each one is copied into an owned string that stays readable after
  // the callback returns. Two pages give three pieces: the opening together with page one, page
  // two with its leading comma, and the tail that closes the array.
  stream_parse_result_json(std::move(r), [&](std::string_view p) { pieces.emplace_back(p); });
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_TRUE(pieces[0].starts_with(R"({"pages":[{"pageNumber":1,)")) << pieces[0];
  EXPECT_TRUE(pieces[1].starts_with(R"(,{"pageNumber":2)")) << pieces[1];
  EXPECT_TRUE(pieces[2].starts_with(R"(],"pageCount":2)")) << pieces[2];
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, kSampleJson);
  // A moved-from object has no promised content in general. Here the call must leave the caller's
  // page list empty, so the pages are really given up.
  EXPECT_TRUE(r.pages.empty());

  pieces.clear();
  // Without pages there is nothing to send ahead of the tail, so the whole document arrives as one
  // piece.
  stream_parse_result_json(ParseResult{}, [&](std::string_view p) { pieces.emplace_back(p); });
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], parse_result_json(ParseResult{}));
}

// The writer appends, and a text that escapes far more than usual outgrows the buffer
// sized ahead without losing a byte.
TEST(ParseResultJson, AppendsBehindExistingTextAndOutgrowsItsSizeHint) {
  ParseResult r = sample();
  r.pages[0].text = std::string(5000, '\\') + std::string(3000, '\x01');
  r.pages[0].items[0].text = std::string(2000, '"');
  std::string out = "head:";
  write_parse_result_json(r, out);
  ASSERT_TRUE(out.starts_with("head:"));
  EXPECT_EQ(out.substr(5), parse_result_json(r));
  // The reader expects a bare document, so the five bytes of "head:" are cut off first. The
  // replaced texts no longer fit the item offsets, which the reader does not mind.
  auto back = read_parse_result_json(std::string_view(out).substr(5));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
}

TEST(ParseResultJson, ControlCharactersAndNonFiniteFloats) {
  ParseResult r;
  ParsedPage p;
  p.page_number = 1;
  // JSON has no number for NaN or infinity, so the writer puts null for both.
  p.width = std::numeric_limits<float>::quiet_NaN();
  p.height = -std::numeric_limits<float>::infinity();
  p.text = std::string("a\x01\x1f\x7f/\b\f\r", 8);
  r.pages.push_back(p);
  r.page_count = 1;
  std::string out = parse_result_json(r);
  EXPECT_EQ(out, R"({"pages":[{"pageNumber":1,"width":null,"height":null,"text":"a\u0001\u001f)"
                 "\x7f"
                 R"(/\b\f\r","items":[],"imageRegions":[]}],"pageCount":1,"ocrPages":[],"lowConfidenceOcr":[]})");
  // Null in a float position never reads back.
  auto back = read_parse_result_json(out);
  ASSERT_FALSE(back);
  // Reading stops at the first failure. Column 38 is the last letter of the width's null (10 + 16
  // + 8 + 4 characters), and the height's null is never reached.
  EXPECT_EQ(back.error(), "invalid type: null, expected f32 at line 1 column 38");
}

// A record in array form takes its fields by position, in the order the writer uses for the keys:
// the second element of a page is its width, the sixth of a region its detected text.
TEST(ParseResultJson, ReaderAcceptsTheLenientForms) {
  // Unknown keys at every level, integers for floats, both reason forms, a page in
  // array form, optional texts missing or null, white space around the document.
  std::string text =
      " \n\t{\"extra\":{\"deep\":[1,{\"a\":null}]},\"pages\":[[1,595,842,\"ab \",[{\"text\":\"ab\",\"x\":12,\"y\":1e1,"
      "\"width\":-3,\"height\":0.5,\"pageNumber\":1,\"charStart\":0,\"charEnd\":3,\"z\":true}],"
      "[{\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"q\":\"?\"},[1,2,3,4,null,\"label\"]]]],"
      "\"pageCount\":1,\"ocrPages\":[],\"lowConfidenceOcr\":[{\"page\":1,\"reason\":{\"ocrUnavailable\":null}},"
      "{\"reason\":\"ocrUnreadable\",\"page\":1,\"x\":[]}]}\r\n ";
  auto r = read_parse_result_json(text);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->pages.size(), 1u);
  const ParsedPage& p = r->pages[0];
  EXPECT_EQ(p.width, 595.0f);
  EXPECT_EQ(p.items[0].x, 12.0f);
  EXPECT_EQ(p.items[0].y, 10.0f);
  // A negative width passes, because the reader checks types and not geometry.
  EXPECT_EQ(p.items[0].width, -3.0f);
  // The first region lacks the key and the second has null in fifth place; both read as nullopt.
  EXPECT_EQ(p.image_regions[0].sensitivity_type, std::nullopt);
  EXPECT_EQ(p.image_regions[1].sensitivity_type, std::nullopt);
  EXPECT_EQ(p.image_regions[1].detected_text, std::optional<std::string>("label"));
  EXPECT_EQ(r->low_confidence_ocr[0].reason, LowConfidenceReason::OcrUnavailable);
  // This record gives its reason as a plain string and ahead of the page, so key order is free;
  // the one before it uses an object with a single key whose value is null.
  EXPECT_EQ(r->low_confidence_ocr[1].reason, LowConfidenceReason::OcrUnreadable);
  // Relations are not checked: page numbers and offsets come back as given.
  auto loose = read_parse_result_json(R"({"pages":[],"pageCount":7,"ocrPages":[9,9],"lowConfidenceOcr":[]})");
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_EQ(loose->page_count, 7u);
}

// Ten characters stand in front of the page, so an expected column is ten plus the place inside
// the page: the lone 5 is at column 11. Changing a wrapper shifts the columns of the cases built
// with it.
std::string page(std::string_view page_json) {
  return std::string(R"({"pages":[)") + std::string(page_json) +
         R"(],"pageCount":1,"ocrPages":[],"lowConfidenceOcr":[]})";
}
// The members go in without their braces, behind 67 characters. A leading "text":null is 11 long
// and therefore fails at column 78.
std::string item(std::string_view members) {
  return page(std::string(R"({"pageNumber":1,"width":1,"height":2,"text":"","items":[{)") + std::string(members) +
              R"(}],"imageRegions":[]})");
}
// Here 84 characters come first, so the nine of [1,2,3,4] end at column 93.
std::string region(std::string_view region_json) {
  return page(std::string(R"({"pageNumber":1,"width":1,"height":2,"text":"","items":[],"imageRegions":[)") +
              std::string(region_json) + "]}");
}
// Here 79 characters come first, so a reason of 3 is reported at column 80.
std::string reason(std::string_view reason_json) {
  return std::string(R"({"pages":[],"pageCount":0,"ocrPages":[],"lowConfidenceOcr":[{"page":1,"reason":)") +
         std::string(reason_json) + "}]}";
}
// There is no comma at the end; a caller starts the remaining members with one.
constexpr std::string_view kItem = R"("text":"a","x":1,"y":2,"width":3,"height":4)";

// The message is compared whole, so wording and position both count. In ReadersOfValues the input
// is the command's argument object instead of a bare parse result.
struct ErrorCase {
  std::string input;
  std::string message;
};

TEST(ParseResultJson, ReaderErrorsFromText) {
  // A wrong scalar is reported at its last character, a missing field at the closing brace, and a
  // bad or repeated key at the colon behind it: the second `pageCount` ends at 37 and the error
  // says 38. Floats are printed anew, so 1e0 is named `1.0`. 4294967296 is 2^32, one more than a
  // u32 holds. A page array that is too short names the length it reached, while a seventh element
  // counts as trailing characters, found at the comma before it.
  const std::vector<ErrorCase> cases = {
      {"{}", "missing field `pages` at line 1 column 2"},
      {R"({"pages":[],"pageCount":0,"ocrPages":[]})", "missing field `lowConfidenceOcr` at line 1 column 40"},
      {R"({"pages":[],"pageCount":0,"pageCount":1,"ocrPages":[],"lowConfidenceOcr":[]})",
       "duplicate field `pageCount` at line 1 column 38"},
      {R"({"pages":[],"pageCount":1.0,"ocrPages":[],"lowConfidenceOcr":[]})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 27"},
      {R"({"pages":[],"pageCount":1e0,"ocrPages":[],"lowConfidenceOcr":[]})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 27"},
      {R"({"pages":[],"pageCount":0,"ocrPages":[-1],"lowConfidenceOcr":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 40"},
      {item(std::string(kItem) + R"(,"pageNumber":1,"charStart":4294967296,"charEnd":0)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 148"},
      {item(std::string(kItem) + R"(,"pageNumber":1,"charStart":-2,"charEnd":0)"),
       "invalid value: integer `-2`, expected u32 at line 1 column 140"},
      {item(R"("text":"a","x":null,"y":2,"width":3,"height":4,"pageNumber":1,"charStart":0,"charEnd":1)"),
       "invalid type: null, expected f32 at line 1 column 86"},
      {item(R"("text":null,"x":1,"y":2,"width":3,"height":4,"pageNumber":1,"charStart":0,"charEnd":1)"),
       "invalid type: null, expected a string at line 1 column 78"},
      {item(R"("text":"a","x":"1","y":2,"width":3,"height":4,"pageNumber":1,"charStart":0,"charEnd":1)"),
       "invalid type: string \"1\", expected f32 at line 1 column 85"},
      {item(std::string(kItem) + R"(,"pageNumber":1,"charStart":0)"), "missing field `charEnd` at line 1 column 140"},
      {page(R"({"pageNumber":1,"width":1,"height":null,"text":"","items":[],"imageRegions":[]})"),
       "invalid type: null, expected f32 at line 1 column 49"},
      {page(R"({"pageNumber":1,"width":1,"height":2,"text":"","items":null,"imageRegions":[]})"),
       "invalid type: null, expected a sequence at line 1 column 69"},
      {page(R"([1,595,842,"",[]])"),
       "invalid length 5, expected struct ParsedPage with 6 elements at line 1 column 27"},
      {page(R"([1,595,842,"",[],[],7])"), "trailing characters at line 1 column 30"},
      {page("5"), "invalid type: integer `5`, expected struct ParsedPage at line 1 column 11"},
      {region(R"({"x":1,"y":2,"width":3,"height":4,"sensitivityType":5})"),
       "invalid type: integer `5`, expected a string at line 1 column 137"},
      {region(R"({"x":1,"y":2,"height":4})"), "missing field `width` at line 1 column 108"},
      {region("[1,2,3,4]"), "invalid length 4, expected struct Rect with 6 elements at line 1 column 93"},
      {reason(R"("bogus")"),
       "unknown variant `bogus`, expected one of `sparseTextLayer`, `ocrUnreadable`, `ocrUnavailable` at line 1 column "
       "86"},
      {reason(R"({"sparse":null})"),
       "unknown variant `sparse`, expected one of `sparseTextLayer`, `ocrUnreadable`, `ocrUnavailable` at line 1 "
       "column 89"},
      {reason(R"({"ocrUnavailable":1})"), "invalid type: integer `1`, expected unit at line 1 column 98"},
      {reason("{}"), "invalid value: map, expected map with a single key at line 1 column 81"},
      {reason(R"({"ocrUnavailable":null,"ocrUnreadable":null})"),
       "invalid value: map, expected map with a single key at line 1 column 118"},
      {reason("3"), "invalid type: integer `3`, expected string or map at line 1 column 80"},
      {R"([[],0,[]])", "invalid length 3, expected struct ParseResult with 4 elements at line 1 column 9"},
      {R"({"pages":"x","pageCount":0,"ocrPages":[],"lowConfidenceOcr":[]})",
       "invalid type: string \"x\", expected a sequence at line 1 column 12"},
      {R"({"pages":[],"pageCount":0,"ocrPages":[],"lowConfidenceOcr":[]} {})",
       "trailing characters at line 1 column 64"},
      {"{\n  \"pages\": [],\n  \"pageCount\": -3\n}", "invalid value: integer `-3`, expected u32 at line 3 column 17"},
      {R"({"pages":[)", "EOF while parsing a list at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto r = read_parse_result_json(c.input);
    // An accepted input ends the whole test, since there is no error to compare; a wrong message
    // still lets the remaining cases run.
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.message) << c.input;
  }
}

TEST(ParseResultJson, ReadersOfValues) {
  RecordingEventSink sink;
  TaskPool pool(1);
  // The context is built from the sink and the pool, so both are declared before it and are
  // destroyed after it.
  AppContext ctx(sink, pool);
  // Only the `parsed` argument is fetched from the call. A failure comes back with the argument
  // and the command named in front of the reader's own message.
  auto read = [&](std::string args) {
    Call call(ctx, "detect", std::move(args));
    return call.try_arg<ParseResult>("parsed");
  };
  auto ok = read(std::string(R"({"parsed":)") + std::string(kSampleJson) + "}");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, sample());

  // A missing key and an explicit null give different messages, because null is passed on to the
  // struct reader. An array that is too long is reported by its length, where the text reader
  // speaks of trailing characters.
  const std::vector<ErrorCase> cases = {
      {"{}", "invalid args `parsed` for command `detect`: command detect missing required key parsed"},
      {R"({"parsed":null})",
       "invalid args `parsed` for command `detect`: invalid type: null, expected struct ParseResult"},
      {R"({"parsed":{"pages":[],"pageCount":1.5,"ocrPages":[],"lowConfidenceOcr":[]}})",
       "invalid args `parsed` for command `detect`: invalid type: floating point `1.5`, expected u32"},
      {R"({"parsed":[[],0,[],[],1]})",
       "invalid args `parsed` for command `detect`: invalid length 5, expected fewer elements in array"},
      {R"({"parsed":{"pages":[],"pageCount":0,"ocrPages":[],"lowConfidenceOcr":[{"page":1,"reason":[]}]}})",
       "invalid args `parsed` for command `detect`: invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    auto r = read(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.message) << c.input;
  }

  auto none = read_rect_value("[]");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Object and array form may be mixed in one list. The first rect has no sensitivityType key and
  // the second has null as detected text; both become nullopt.
  auto rects = read_rect_value(R"([{"x":1,"y":2.5,"width":3,"height":4,"detectedText":"Max"},[5,6,7,8,"name",null]])");
  ASSERT_TRUE(rects) << rects.error();
  ASSERT_EQ(rects->size(), 2u);
  EXPECT_EQ((*rects)[0], (Rect{1, 2.5f, 3, 4, std::nullopt, std::string("Max")}));
  EXPECT_EQ((*rects)[1], (Rect{5, 6, 7, 8, std::string("name"), std::nullopt}));
  EXPECT_EQ(read_rect_value("{}").error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(read_rect_value("null").error(), "invalid type: null, expected a sequence");
  // The four numbers are required, unlike the two texts.
  EXPECT_EQ(read_rect_value(R"([{"x":1,"y":2,"width":3}])").error(), "missing field `height`");
}

}  // namespace
}  // namespace tw
