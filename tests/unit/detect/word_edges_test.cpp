// Word and run edges of candidates: letters outside the German alphabet, combining
// marks, and numbers whose groups were found only in part.
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "detect/pipeline.hpp"
#include "detect/word_edges.hpp"
#include "detect_fixtures.hpp"

namespace tw::detect {
namespace {

RawMatch at(const std::u32string& t, std::u32string_view part, std::string type, size_t from = 0) {
  RawMatch m;
  m.sensitivity_type = std::move(type);
  m.start = static_cast<uint32_t>(t.find(part, from));
  m.end = m.start + static_cast<uint32_t>(part.size());
  m.text = text::to_utf8(part);
  m.page_number = 1;
  m.confidence = 75;
  return m;
}

TEST(WordEdges, CandidatesAreWidenedToWholeWordsAndRuns) {
  struct Case {
    std::u32string text;
    std::u32string part;
    const char* type;
    const char* expect_type;
    const char* expect;
  };
  const Case cases[] = {
      {U"Frau Ayşe Özdemir", U"Ay", "name", "name", "Ayşe"},
      {U"Frau Ays\u0327e Özdemir", U"Ays", "name", "name", "Ays\u0327e"},  // decomposed cedilla
      {U"Herr Doğan", U"an", "name", "name", "Doğan"},
      {U"Kunde Nr 123456789", U"34567", "customer_number", "customer_number", "123456789"},
      // The run's last groups were found as a phone number; its digits are a valid tax id.
      {U"an 37 095 742 813 zahlen", U"095 742 813", "phone", "tax_id", "37 095 742 813"},
      {U"Tel. 0221/4710/12 vormittags", U"0221/4710", "phone", "phone", "0221/4710/12"},
      {U"Tel. 0221 4710 123 45", U"4710 123", "phone", "phone", "0221 4710 123 45"},
      // Not one word or run: letters against digits, two separators, a date and a time.
      {U"Seite3", U"Seite", "name", "name", "Seite"},
      {U"E-Mailmax@example.de", U"max@example.de", "email", "email", "max@example.de"},  // label cut by the clean-up
      {U"Tel. 0221 4710, 12 Uhr", U"0221 4710", "phone", "phone", "0221 4710"},
      {U"am 12.03.2024 15 Uhr", U"12.03.2024", "birth_date", "birth_date", "12.03.2024"},
  };
  for (const auto& c : cases) {
    std::vector<RawMatch> ms{at(c.text, c.part, c.type)};
    snap_to_word_edges(c.text, 1, ms);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].text, c.expect) << text::to_utf8(c.text);
    EXPECT_EQ(ms[0].sensitivity_type, c.expect_type) << text::to_utf8(c.text);
    EXPECT_EQ(text::to_utf8(c.text.substr(ms[0].start, ms[0].end - ms[0].start)), ms[0].text);
  }
  // A candidate of another page is not measured against this page's text.
  std::u32string t = U"Frau Ayşe";
  std::vector<RawMatch> other{at(t, U"Ay", "name")};
  other[0].page_number = 2;
  snap_to_word_edges(t, 1, other);
  EXPECT_EQ(other[0].text, "Ay");
}

// Through the whole pipeline: names with letters outside the German alphabet are taken
// whole, and a spaced tax id without a label leaves no group visible.
TEST(WordEdges, LettersWithForeignNamesAndSpacedNumbers) {
  const std::string letter =
      "Sehr geehrte Frau Ayşe Özdemir,\n"
      "sehr geehrter Herr Çağrı Doğan,\n"
      "Ihre Angaben: Name: Işıl Yılmaz\n"
      "bitte nennen Sie 37 095 742 813 bei jeder Zahlung.\n";
  DetectOptions o;
  o.regex_only = true;
  auto r = detect_document(test::one_page(letter), o);
  ASSERT_TRUE(r);
  std::string got;
  for (const auto& s : r->suggestions) got += s.sensitivity_type + "|" + s.detected_text.value_or("") + "\n";
  for (const char* want : {"name|Ayşe Özdemir\n", "name|Çağrı Doğan\n", "name|Işıl Yılmaz\n", "tax_id|37 095 742 813\n"})
    EXPECT_NE(got.find(want), std::string::npos) << want << "in\n" << got;
  EXPECT_EQ(got.find("phone"), std::string::npos) << got;
}

}  // namespace
}  // namespace tw::detect
