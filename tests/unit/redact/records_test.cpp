// The request and result records: style normalisation, counters, the document label,
// argument decoding and the fixed key order of the answer.
#include <gtest/gtest.h>

#include "base/decode.hpp"
#include "redact/redact_request.hpp"

namespace tw {
namespace {

// Only the pages vary between calls. No test here runs a redaction on the result, so neither path
// has to exist on disk.
RedactRequest plain_request(std::vector<RedactPage> pages = {}) {
  return RedactRequest("/in/a.pdf", "/out/a.pdf", std::move(pages), {}, false);
}

TEST(RedactRecords, StyleNormalisation) {
  // Matching is exact, with no case folding or trimming: "BLUR" ends as "black", not "blur", and
  // "white " with its trailing blank does too. "Black" therefore reaches "black" through the
  // fallback for unknown styles.
  const std::pair<const char*, const char*> cases[] = {
      {"black", "black"}, {"white", "white"}, {"blur", "blur"},   {"pixelate", "pixelate"},
      {"Black", "black"}, {"BLUR", "black"},  {"grey", "black"}, {"Grey", "black"},
      {"", "black"},      {"white ", "black"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(with_redaction_style(plain_request(), in).redaction_style, want) << in;
}

TEST(RedactRecords, DefaultsOfANewRequest) {
  RedactRequest r = plain_request();
  // No constructor argument names a style, so this is the record's own default, the same value an
  // unknown style falls back to.
  EXPECT_EQ(r.redaction_style, "black");
  EXPECT_FALSE(r.resiscan);
  EXPECT_FALSE(r.watermark);
  EXPECT_FALSE(r.password);
  EXPECT_TRUE(r.kept_values.empty());
  EXPECT_FALSE(r.cancel);
  EXPECT_EQ(r.progress, nullptr);
}

TEST(RedactRecords, Counters) {
  Rect box{1, 2, 3, 4, std::nullopt, std::nullopt};
  std::vector<RedactPage> pages = {{1, {box, box}}, {1, {box}}, {2, {}}, {3, {box}}};
  // Boxes are counted one by one, even identical ones on the same page: 2 + 1 + 0 + 1 = 4.
  EXPECT_EQ(count_total_redactions(pages), 4u);
  EXPECT_EQ(count_pages_affected(pages), 3u);  // the same page twice counts twice; an empty entry not at all
  EXPECT_EQ(count_total_redactions({}), 0u);
  EXPECT_EQ(count_pages_affected({}), 0u);
}

TEST(RedactRecords, DocumentLabel) {
  EXPECT_EQ(pseudonym::document_label_of("/data/Akte 12/Brief.pdf"), "Brief.pdf");
  EXPECT_EQ(pseudonym::document_label_of("/data/Ärztebrief.pdf"), "Ärztebrief.pdf");
  // A path without a last component has no name to show, so the fixed word stands in for it.
  EXPECT_EQ(pseudonym::document_label_of("/"), "dokument");
  EXPECT_EQ(pseudonym::document_label_of(""), "dokument");
  // 0xFF never occurs in UTF-8, and one bad byte discards the whole name instead of being
  // replaced. The literal is split because "e" and "f" are hex digits and would otherwise extend
  // the escape.
  EXPECT_EQ(pseudonym::document_label_of(std::string("/data/br\xFF" "ef.pdf")), "dokument");
  // 0xC3 opens a two-byte sequence, but "(" (0x28) is no continuation byte, so the name is invalid
  // although its lead byte is fine.
  EXPECT_EQ(pseudonym::document_label_of(std::string("/data/\xC3(.pdf")), "dokument");
}

TEST(RedactRecords, ResultJsonKeyOrder) {
  RedactResult r;
  r.out_path = "/out/\"x\".pdf";
  r.output_usable = true;
  r.total_redactions = 3;
  r.pages_affected = 2;
  r.verification.passed = true;
  r.verification.details.push_back(PageVerification{1, true, {}, std::nullopt});
  r.verification.details.push_back(PageVerification{2, false, {"rect#0", "Müller"}, "pixel_glyph_survives"});
  r.anonymize_mapping.push_back(AnonymizeMappingEntry{"[NAME_1]", "name", "Max"});
  r.blackout_fallback = 1;
  r.kept_values.push_back(PageValue{1, "iban", "DE89"});
  r.residual_pages = {1, 3};
  r.residual_texts.push_back(PageValue{3, "email", "a@b.de"});
  r.residual_texts.push_back(PageValue{1, "name", "Bird"});
  // A place where the re-scan knew one; the first entry has none.
  r.residual_places = {std::nullopt, ResidualPlace{10, 20.5f, 30, 12}};
  // The whole string is compared, so key order, escaping and number format all count: a place's 10
  // prints as 10.0. An unset reason or error prints as null, while a residual text without a place
  // omits its four coordinate keys. Places pair with texts by index. remainingPii is the field as
  // stored, still 0 here despite two residual texts.
  EXPECT_EQ(redact_result_json(r),
            R"({"outPath":"/out/\"x\".pdf","outputUsable":true,"totalRedactions":3,"pagesAffected":2,)"
            R"("verification":{"passed":true,"textLayerOnly":false,"details":[)"
            R"({"pageNumber":1,"verified":true,"remaining":[],"reason":null},)"
            R"({"pageNumber":2,"verified":false,"remaining":["rect#0","Müller"],"reason":"pixel_glyph_survives"}],)"
            R"("error":null},"remainingPii":0,)"
            R"("anonymizeMapping":[{"token":"[NAME_1]","sensitivityType":"name","original":"Max"}],)"
            R"("blackoutFallback":1,"keptValues":[{"pageNumber":1,"sensitivityType":"iban","text":"DE89"}],)"
            R"("residualPages":[1,3],"residualTexts":[{"pageNumber":3,"sensitivityType":"email","text":"a@b.de"},)"
            R"({"pageNumber":1,"sensitivityType":"name","text":"Bird","x":10.0,"y":20.5,"width":30.0,"height":12.0}]})");
}

TEST(RedactRecords, DecodingPagesAndKeptValues) {
  // The unknown key "extra" is ignored, the absent detected text is accepted, and 1e1 is a valid
  // width, read as 10.
  auto pages = json::decode_value<std::vector<RedactPage>>(
      R"([{"pageNumber":2,"rects":[{"x":1,"y":2.5,"width":1e1,"height":4,"sensitivityType":"iban"}],"extra":true}])");
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ((*pages)[0].page_number, 2u);
  EXPECT_EQ((*pages)[0].rects[0].width, 10.0f);
  EXPECT_EQ((*pages)[0].rects[0].sensitivity_type, "iban");

  // A page number must be written as an integer, so 1.0 is refused although its value is whole. A
  // repeated key is an error even when both values agree.
  const std::pair<const char*, const char*> bad_pages[] = {
      {R"([{"pageNumber":1}])", "missing field `rects`"},
      {R"([{"rects":[]}])", "missing field `pageNumber`"},
      {R"([{"pageNumber":1.0,"rects":[]}])", "invalid type"},
      {R"([{"pageNumber":1,"rects":[],"rects":[]}])", "duplicate field `rects`"},
      {R"([{"pageNumber":1,"rects":[{"x":1,"y":2,"width":3}]}])", "missing field `height`"},
  };
  for (const auto& [text, want] : bad_pages) {
    auto r = json::decode_value<std::vector<RedactPage>>(text);
    ASSERT_FALSE(r) << text;
    // Only a part of the message is matched, so it may carry further detail around the wanted
    // words.
    EXPECT_NE(r.error().find(want), std::string::npos) << r.error();
  }

  auto kept = json::decode_value<std::vector<PageValue>>(R"([{"pageNumber":1,"sensitivityType":"iban","text":"x"}])");
  ASSERT_TRUE(kept) << kept.error();
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas into
  // several macro arguments.
  EXPECT_EQ((*kept)[0], (PageValue{1, "iban", "x"}));
  auto missing = json::decode_value<std::vector<PageValue>>(R"([{"pageNumber":1,"text":"x"}])");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `sensitivityType`"), std::string::npos);
}

}  // namespace
}  // namespace tw
