/*
 * Exercises the regex wrapper: how compiled patterns match Unicode text, which constructs are
 * refused in patterns from users, how compiled programs are shared, and how a long word list is
 * searched in several parts. Matches carry a start and an exclusive end.
 */
#include <gtest/gtest.h>

#include "detect/regex_cache.hpp"

namespace tw::detect {
namespace {

// Reduces matches to pairs so that a whole result compares in one step; an empty match shows as
// equal numbers, such as {2, 2} at the end of "ab".
std::vector<std::pair<size_t, size_t>> spans(const std::vector<Match>& ms) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const auto& m : ms) out.emplace_back(m.start(), m.end());
  return out;
}

TEST(Regex, EngineSemantics) {
  // Unicode classes, leftmost-first alternation, "$" only at the end, "." not a line feed.
  EXPECT_TRUE(compile_regex(R"(^\d+$)").value()->is_match("١٢٣"));
  EXPECT_TRUE(compile_regex(R"(\bMüller\b)").value()->is_match("Herr Müller."));
  EXPECT_FALSE(compile_regex(R"(\bMüll\b)").value()->is_match("Müller"));
  EXPECT_FALSE(compile_regex(R"(^a$)").value()->is_match("a\n"));
  EXPECT_FALSE(compile_regex(R"(a.b)").value()->is_match("a\nb"));
  auto alt = compile_regex("Anna|Anna Maria").value()->find("Anna Maria");
  EXPECT_EQ(alt->end(), 4u);
  EXPECT_TRUE(compile_regex("ä", {.caseless = true}).value()->is_match("Ä"));
  // No empty match right where the previous one ended.
  EXPECT_EQ(spans(compile_regex("a*").value()->find_all("ab")),
            (std::vector<std::pair<size_t, size_t>>{{0, 1}, {2, 2}}));
  EXPECT_EQ(compile_regex("(\\d)([a-z]+@)").value()->replace_all("x1max@", "$1 $2"), "x1 max@");
}

TEST(Regex, UserPatternsRefuseUnsupportedConstructs) {
  const char* refused[] = {R"((a)\1)", R"((?<n>a)\k<n>)", R"((?P<n>a)(?P=n))", "a(?=b)", "a(?!b)", "(?<=a)b",
                           "(?<!a)b", "(a|(?R))", "(a)(?1)", "(?C1)a", "(*SKIP)a", "(?(1)a|b)", R"(\g{1})"};
  for (const char* p : refused) EXPECT_FALSE(compile_user_regex(p)) << p;
  // These only look like refused constructs: "(?=" inside a class, after an escaped parenthesis or
  // between \Q and \E is plain text. A mere substring search would reject them.
  const char* accepted[] = {R"(AZ-\d+)", "(?<name>a)", "[(?=]x", R"(\(?=)", R"(\Q(?=\E)", "(?i)abc", "[[:alpha:]]+"};
  for (const char* p : accepted) EXPECT_TRUE(compile_user_regex(p)) << p;
  EXPECT_FALSE(compile_user_regex("([a-z"));
}

TEST(Regex, CacheSharesProgramsAndKeepsCaseModesApart) {
  auto a = cached_regex("abc");
  auto b = cached_regex("abc");
  auto ci = cached_regex_ci("abc");
  // Compares addresses, since equal behaviour alone would not prove that the program was shared.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), ci.get());
  EXPECT_FALSE(a->is_match("ABC"));
  EXPECT_TRUE(ci->is_match("ABC"));
}

TEST(Regex, LargeWordListIsSplitWithoutLosingEntries) {
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) words.push_back(escape_literal("Name" + std::to_string(100000 + i) + "ä"));
  auto list = compile_word_list(words);
  ASSERT_TRUE(list) << list.error();
  EXPECT_GT(list->part_count(), 1u);
  // Picks the first, middle and last region of the 5000 entries, so a part lost in splitting would
  // show. The capital Ä in the second also requires matching without regard to case.
  std::string text = "x Name100000ä y Name104999Ä z Name102500ä";
  EXPECT_EQ(list->find_all(text).size(), 3u);
  // Leftmost-first across parts: at one start the earlier alternative wins.
  std::vector<std::string> two = {escape_literal("Anna Maria"), escape_literal("Anna")};
  auto l2 = compile_word_list(two);
  ASSERT_TRUE(l2);
  auto m = l2->find_all("Anna Maria");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].end(), 10u);
  EXPECT_EQ(escape_literal("Dr. (Kinder)"), R"(Dr\. \(Kinder\))");
}

}  // namespace
}  // namespace tw::detect
