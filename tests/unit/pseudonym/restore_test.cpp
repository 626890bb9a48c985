// Re-identification and the replacement pass of the text export, on rows built here.
#include "pseudonym/restore.hpp"

#include <gtest/gtest.h>

namespace tw::test {
namespace {

using pseudonym::CasePseudonymEntry;

CasePseudonymEntry row(std::string token, std::string value, std::optional<std::string> custom = std::nullopt) {
  return {std::move(token), "name", std::move(value), "fall-1", std::move(custom), std::nullopt};
}

TEST(TokenShape, Cases) {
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
  EXPECT_EQ(r.text, "B A [NAME 1] [Name-1] [NAME.1]");
  EXPECT_EQ(r.restored, 2u);
  EXPECT_EQ(r.unrestored, std::vector<std::string>{"[NAME_1]"});
}

TEST(Restore, HandLabelsAmbiguityAndLiteralValues) {
  auto r = pseudonym::restore_with_entries({row("[NAME_1]", "Klaus", "Kläger"), row("[NAME_2]", "Eva", "Zeugin"),
                                            row("[NAME_3]", "Udo", "zeugin"), row("[NAME_4]", "$1 Geld \\0")},
                                           "[Kläger] sagt, der Kläger [NAME_1] und [Zeugin] [NAME_4]");
  EXPECT_EQ(r.text, "Klaus sagt, der Kläger [NAME_1] und [Zeugin] $1 Geld \\0");
  EXPECT_EQ(r.restored, 2u);
  EXPECT_TRUE(r.unrestored.empty());  // a row with a custom label answers only to it
  EXPECT_EQ(r.ambiguous, (std::vector<std::string>{"Kläger", "Zeugin (doppelt vergeben — nicht eindeutig)"}));
}

TEST(ReplaceConfirmed, PunctuationAtTheEdgesWholeWordsAndAliases) {
  std::vector<pseudonym::ReplacementPair> values = {{"+49 30 1234", "[TELEFON_1]"}, {"(030) 555", "[TELEFON_2]"},
                                                    {"Müller GmbH.", "[NAME_2]"},   {"Müller", "[NAME_1]"},
                                                    {"Müller", "[NAME_1]"},         {"Ab", "$1"}};
  std::vector<pseudonym::ReplacementPair> aliases = {{"dr. klaus", "[NAME_3]"}};
  auto [text, n] = pseudonym::replace_confirmed_values(
      "Ruf +49 30 1234 oder (030) 555 an. MÜLLER GMBH. und müller, Müllerin, Dr.\n Klaus; Abend ab.", values, aliases);
  EXPECT_EQ(text, "Ruf [TELEFON_1] oder [TELEFON_2] an. [NAME_2] und [NAME_1], Müllerin, [NAME_3]; Abend $1.");
  EXPECT_EQ(n, 6u);  // the doubled value counts once
}

}  // namespace
}  // namespace tw::test
