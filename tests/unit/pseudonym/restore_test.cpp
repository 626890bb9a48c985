// Re-identification and the replacement pass of the text export, on rows built here.
#include "pseudonym/restore.hpp"

#include <gtest/gtest.h>

namespace tw::test {
namespace {

using pseudonym::CasePseudonymEntry;

// A row of type "name" in case fall-1 without a role. The tests vary only the token, the value and
// the custom label.
CasePseudonymEntry row(std::string token, std::string value, std::optional<std::string> custom = std::nullopt) {
  return {std::move(token), "name", std::move(value), "fall-1", std::move(custom), std::nullopt};
}

TEST(TokenShape, Cases) {
  // The rule the table spells out: an opening bracket, capitals or underscores, an underscore, at
  // least one digit, and the closing bracket directly after the digits. "[_7]" shows that nothing
  // has to stand before the underscore.
  struct Case {
    const char* label;
    bool shaped;
  } cases[] = {{"[NAME_1]", true}, {"[_7]", true},    {"[A_B_12]", true},   {"[Name_1]", false}, {"[NAME_]", false},
               {"[NAME1]", false}, {"NAME_1", false}, {"[NAME_1a]", false}, {"Kläger", false},   {"", false}};
  for (auto c : cases) EXPECT_EQ(pseudonym::is_token_shaped(c.label), c.shaped) << c.label;
}

TEST(Restore, TokenFormsAreRestoredAndCountedInTheInput) {
  auto r = pseudonym::restore_with_entries({row("[NAME_1]", "Max Müller")},
                                           "**[name_1]** [ NAME_1 ] NAME_1 NAME_10 [NAME_10]");
  // NAME_1 must not match inside NAME_10, or the text would read "Max Müller0". No row exists for
  // [NAME_10], so it stays and is not reported either.
  EXPECT_EQ(r.text, "Max Müller Max Müller Max Müller NAME_10 [NAME_10]");
  EXPECT_EQ(r.restored, 3u);
  EXPECT_TRUE(r.unrestored.empty());
  EXPECT_TRUE(r.ambiguous.empty());

  auto empty = pseudonym::restore_with_entries({row("[NAME_1]", "x")}, "");
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.restored, 0u);
}

TEST(Restore, LongerTokenFirstAndAlteredTokensReported) {
  auto r = pseudonym::restore_with_entries({row("[NAME_1]", "A"), row("[NAME_12]", "B")},
                                           "[NAME_12] [NAME_1] [NAME 1] [Name-1] [NAME.1]");
  // [NAME_12] begins with the characters of NAME_1, and each token still gets its own value.
  EXPECT_EQ(r.text, "B A [NAME 1] [Name-1] [NAME.1]");
  EXPECT_EQ(r.restored, 2u);
  // Three altered spellings point to the same token, which is listed once and in its proper form.
  EXPECT_EQ(r.unrestored, std::vector<std::string>{"[NAME_1]"});
}

TEST(Restore, HandLabelsAmbiguityAndLiteralValues) {
  // "Zeugin" and "zeugin" differ only in case and count as the same label given twice. The value
  // of the last row looks like regex placeholders and must be inserted as it is.
  auto r = pseudonym::restore_with_entries({row("[NAME_1]", "Klaus", "Kläger"), row("[NAME_2]", "Eva", "Zeugin"),
                                            row("[NAME_3]", "Udo", "zeugin"), row("[NAME_4]", "$1 Geld \\0")},
                                           "[Kläger] sagt, der Kläger [NAME_1] und [Zeugin] [NAME_4]");
  // A hand label is restored only in brackets, because the bare word "Kläger" may be ordinary
  // text. "[Zeugin]" stays, as it could mean Eva or Udo.
  EXPECT_EQ(r.text, "Klaus sagt, der Kläger [NAME_1] und [Zeugin] $1 Geld \\0");
  // The two are [Kläger] and [NAME_4].
  EXPECT_EQ(r.restored, 2u);
  EXPECT_TRUE(r.unrestored.empty());  // a row with a custom label answers only to it
  // Both kinds of doubt share one list: a label that also occurs as a bare word, and a label given
  // to two rows, which carries the explanation in its entry.
  EXPECT_EQ(r.ambiguous, (std::vector<std::string>{"Kläger", "Zeugin (doppelt vergeben — nicht eindeutig)"}));
}

TEST(ReplaceConfirmed, PunctuationAtTheEdgesWholeWordsAndAliases) {
  // The values begin or end in "+", "(" and ".", where a plain word-boundary test would fail. "$1"
  // as a replacement shows that the new text is not read as a pattern.
  std::vector<pseudonym::ReplacementPair> values = {{"+49 30 1234", "[TELEFON_1]"}, {"(030) 555", "[TELEFON_2]"},
                                                    {"Müller GmbH.", "[NAME_2]"},   {"Müller", "[NAME_1]"},
                                                    {"Müller", "[NAME_1]"},         {"Ab", "$1"}};
  std::vector<pseudonym::ReplacementPair> aliases = {{"dr. klaus", "[NAME_3]"}};
  auto [text, n] = pseudonym::replace_confirmed_values(
      "Ruf +49 30 1234 oder (030) 555 an. MÜLLER GMBH. und müller, Müllerin, Dr.\n Klaus; Abend ab.", values, aliases);
  // "Müllerin" and "Abend" contain a value but go on with letters, so they stay. The alias "dr.
  // klaus" matches across the line break.
  EXPECT_EQ(text, "Ruf [TELEFON_1] oder [TELEFON_2] an. [NAME_2] und [NAME_1], Müllerin, [NAME_3]; Abend $1.");
  // Five distinct values and one alias make 6.
  EXPECT_EQ(n, 6u);  // the doubled value counts once
}

// What the assistant text must never hold: any accepted value, however the text breaks
// or groups it. Each case lists the values (and aliases) and the expected text.
TEST(ReplaceConfirmed, NoAcceptedValueSurvivesAndTheCountIsWhatWasReplaced) {
  using Pairs = std::vector<pseudonym::ReplacementPair>;
  // The count is the number of entries that replaced something, not of places: the phone number is
  // found in three groupings and counts 1. An entry found only inside a longer replaced one counts
  // 0, as "Weiß" in "Jürgen Weiß". In the last case "name" must match the word in the text but not
  // the inside of the [NAME_1] just inserted, so replaced parts are not searched again.
  struct Case {
    const char* name;
    const char* text;
    Pairs values, aliases;
    const char* expected;
    size_t count;
  } cases[] = {
      {"alias shorter than the full name",
       "Frau Ayşe Özdemir und Özdemir.",
       {{"Ayşe Özdemir", "[NAME_1]"}},
       {{"özdemir", "[NAME_1]"}},
       "Frau [NAME_1] und [NAME_1].",
       2},
      {"alias that is the longer form",
       "Dr. Ayşe Özdemir kam.",
       {{"Özdemir", "[NAME_1]"}},
       {{"dr. ayşe özdemir", "[NAME_1]"}},
       "[NAME_1] kam.",
       1},
      {"value over a line break",
       "Frau Ayşe\nÖzdemir wohnt",
       {{"Ayşe Özdemir", "[NAME_1]"}},
       {},
       "Frau [NAME_1] wohnt",
       1},
      {"value with a double blank and a final line feed",
       "an Ayşe Özdemir.",
       {{"Ayşe  Özdemir\n", "[NAME_1]"}},
       {},
       "an [NAME_1].",
       1},
      {"IBAN stored with a line feed",
       "IBAN DE89 3704 0044 0532 0130 00 bei",
       {{"DE89 3704 0044 0532 0130 00\n", "[IBAN_1]"}},
       {},
       "IBAN [IBAN_1] bei",
       1},
      {"IBAN grouped otherwise in the text",
       "IBAN DE89370400440532013000 und DE89 37040044\n0532013000",
       {{"DE89 3704 0044 0532 0130 00", "[IBAN_1]"}},
       {},
       "IBAN [IBAN_1] und [IBAN_1]",
       1},
      {"phone groupings",
       "Tel. 0941 5678-123 oder 09415678123 oder 0941/5678 123",
       {{"0941 5678-123", "[TELEFON_1]"}},
       {},
       "Tel. [TELEFON_1] oder [TELEFON_1] oder [TELEFON_1]",
       1},
      {"a number inside a longer number stays",
       "Konto 1234567890",
       {{"123456", "[KONTO_1]"}},
       {},
       "Konto 1234567890",
       0},
      {"value absent from the text is not counted", "Nur Text.", {{"Ayşe Özdemir", "[NAME_1]"}}, {}, "Nur Text.", 0},
      {"a shorter value inside a replaced longer one is not counted",
       "Herr Jürgen Weiß",
       {{"Weiß", "[NAME_2]"}, {"Jürgen Weiß", "[NAME_1]"}},
       {},
       "Herr [NAME_1]",
       1},
      {"a value that spells a label does not reach into it",
       "Ayşe Özdemir, NAME",
       {{"Ayşe Özdemir", "[NAME_1]"}, {"name", "[X_1]"}},
       {},
       "[NAME_1], [X_1]",
       2},
  };
  for (const auto& c : cases) {
    // Values and aliases go in as separate lists but compete by length: the longer one wins
    // whichever list it is in, as the first two cases show from both sides.
    auto [text, n] = pseudonym::replace_confirmed_values(c.text, c.values, c.aliases);
    EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_EQ(n, c.count) << c.name;
  }
}

}  // namespace
}  // namespace tw::test
