// Token form and numbering inside one run, with and without a case.
#include "pseudonym/tokens.hpp"

#include <thread>

#include "case_fixture.hpp"
#include "pseudonym/case_pseudonyms.hpp"

namespace tw::test {
namespace {

using pseudonym::TokenAssigner;

std::string assign(TokenAssigner& a, std::string_view type, std::string_view text) {
  auto r = a.assign(type, text);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r && *r ? **r : std::string("<none>");
}

TEST(PseudonymLabel, TableAndFallback) {
  // The type is compared exactly. Another case or a leading blank already falls through to ANGABE,
  // as do types without a label of their own.
  struct Case {
    const char* type;
    const char* label;
  } cases[] = {{"name", "NAME"}, {"phone", "TELEFON"},  {"birth_date", "DATUM"}, {"license_plate", "KENNZEICHEN"},
               {"url", "URL"},   {"qr_code", "ANGABE"}, {"Name", "ANGABE"},      {" name", "ANGABE"},
               {"", "ANGABE"}};
  for (auto c : cases) EXPECT_EQ(pseudonym::pseudonym_label(c.type), c.label) << c.type;
}

TEST(TokenAssigner, WithoutCaseNumbersPerLabelAndKeysOnTrimmedLowerText) {
  TokenAssigner a;
  EXPECT_EQ(assign(a, "name", "  Max Müller "), "[NAME_1]");
  EXPECT_EQ(assign(a, "name", "max müller"), "[NAME_1]");
  EXPECT_EQ(assign(a, "name", "Max  Müller"), "[NAME_2]");  // inner white space is part of the key
  EXPECT_EQ(assign(a, "phone", "030 1234"), "[TELEFON_1]");
  // "face" and "whatever" are different types but share the label ANGABE, and with it one counter.
  // Counting per type would give [ANGABE_1] twice.
  EXPECT_EQ(assign(a, "face", "x"), "[ANGABE_1]");
  EXPECT_EQ(assign(a, "whatever", "y"), "[ANGABE_2]");
  // The type is part of the key: the same text as an address is a new entry with its own label and
  // number.
  EXPECT_EQ(assign(a, "address", "max müller"), "[ADRESSE_1]");
  // The no-break space counts as white space, so nothing is left after trimming and neither a
  // token nor a mapping entry is made.
  EXPECT_EQ(assign(a, "email", "  \u00a0 "), "<none>");
  // Eight calls, of which one repeats a name and one is blank, leave six entries in the order of
  // first use.
  ASSERT_EQ(a.mapping().size(), 6u);
  // The entry keeps the trimmed text of the first call, not the lower-case key.
  EXPECT_EQ(a.mapping()[0].original, "Max Müller");
  EXPECT_EQ(a.mapping()[0].token, "[NAME_1]");
  EXPECT_EQ(a.mapping()[5].sensitivity_type, "address");

  TokenAssigner b;
  EXPECT_EQ(assign(b, "name", "Erika"), "[NAME_1]");
}

TEST(TokenAssigner, DocumentLabel) {
  EXPECT_EQ(pseudonym::document_label_of("/a/b/Akte 7.pdf"), "Akte 7.pdf");
  // Without a file name, or with one that is not valid UTF-8, a fixed word stands in, so the label
  // can be stored as text.
  EXPECT_EQ(pseudonym::document_label_of("/a/b/"), "dokument");
  EXPECT_EQ(pseudonym::document_label_of("/a/\xff.pdf"), "dokument");
}

using CaseStoreTest = CaseFixture;

TEST_F(CaseStoreTest, NumberingContinuesAcrossDocumentsOfACase) {
  {
    // The assigner gets a pointer to the store, so the store is declared first and outlives it.
    // Each block closes its store at the end, and the next one can know the earlier numbers only
    // from the database.
    auto s = store();
    TokenAssigner a(&s, "a.pdf");
    EXPECT_EQ(assign(a, "name", "Max Müller"), "[NAME_1]");
    EXPECT_EQ(assign(a, "name", "Erika Muster"), "[NAME_2]");
    EXPECT_EQ(assign(a, "qr_code", "Q1"), "[ANGABE_1]");
    EXPECT_EQ(assign(a, "other", "O1"), "[ANGABE_2]");
    EXPECT_EQ(assign(a, "address", "Max Müller"), "[ADRESSE_1]");
  }
  {
    auto s = store();
    TokenAssigner b(&s, "b.pdf");
    // With a case the inner white space is evened out too, so this finds the row of "Max Müller".
    // Without a case the double blank would have made a new entry.
    EXPECT_EQ(assign(b, "name", "  MAX   müller "), "[NAME_1]");
    // Numbering goes on from the highest number of the case: 1 and 2 came from a.pdf, so b.pdf
    // starts with 3.
    EXPECT_EQ(assign(b, "name", "Hans Dampf"), "[NAME_3]");
  }
  {
    auto s = store("fall-2");
    TokenAssigner c(&s, "c.pdf");
    // Numbers belong to a case, so the same name starts again at 1 in fall-2.
    EXPECT_EQ(assign(c, "name", "Max Müller"), "[NAME_1]");
  }
  // Six rows for seven assignments: the second spelling of Max Müller made none and left the
  // display value and the first document as they were.
  EXPECT_EQ(query("SELECT token || ',' || seq || ',' || display_value || ',' || first_seen_document FROM "
                  "case_pseudonyms WHERE case_id = 'fall-1' ORDER BY label, seq"),
            "[ADRESSE_1],1,Max Müller,a.pdf|[ANGABE_1],1,Q1,a.pdf|[ANGABE_2],2,O1,a.pdf|"
            "[NAME_1],1,Max Müller,a.pdf|[NAME_2],2,Erika Muster,a.pdf|[NAME_3],3,Hans Dampf,b.pdf");
}

TEST_F(CaseStoreTest, ReplacementPrecedenceAndAliases) {
  auto s = store();
  auto look = [&](std::string_view type, std::string_view v) {
    auto r = pseudonym::case_pseudonym_lookup(s, type, v, pseudonym::pseudonym_label(type), std::nullopt);
    EXPECT_TRUE(r);
    return r ? *r : std::string();
  };
  EXPECT_EQ(look("name", "Klaus Müller"), "[NAME_1]");
  // Changed through a second connection while the store is open. The next lookup must show it, so
  // answers may not be kept in memory.
  exec("UPDATE case_pseudonyms SET custom_label = 'Kläger' WHERE norm_value = 'klaus müller'");
  EXPECT_EQ(look("name", "klaus müller"), "Kläger");
  EXPECT_EQ(look("name", "Anna Berg"), "[NAME_2]");  // the custom label takes no number away

  // Only an active case rule of this case with action "pseudonym" wins over the custom label.
  exec(
      "INSERT INTO woerterbuch_entries (id, user_id, scope, ref_id, action, begriff, norm_value, label, active, "
      "created_at, updated_at) VALUES "
      "('w1','u','fall','fall-2','pseudonym','x','klaus müller','Fremd',1,1,1),"
      "('w2','u','kanzlei',NULL,'pseudonym','x','klaus müller','Kanzlei',1,1,1),"
      "('w3','u','fall','fall-1','pseudonym','x','klaus müller','Inaktiv',0,1,1)");
  // Each of the three rules misses on something else: another case, a scope that is not a case,
  // and an inactive entry.
  EXPECT_EQ(look("name", "Klaus Müller"), "Kläger");
  exec(
      "INSERT INTO woerterbuch_entries (id, user_id, scope, ref_id, action, begriff, norm_value, label, active, "
      "created_at, updated_at) VALUES ('w4','v','fall','fall-1','pseudonym','x','klaus müller','Mandant',1,1,2)");
  // The rule belongs to user v and the earlier ones to u; which user owns a rule plays no part in
  // the lookup.
  EXPECT_EQ(look("name", "Klaus Müller"), "Mandant");

  // Alias whose target has a row: the target's answer, no row, no number; rules skipped.
  exec("INSERT INTO case_aliases VALUES ('fall-1','name','dr. müller','klaus müller',1)");
  // The rule "Mandant" is keyed on the target's value, and still the alias gets the custom label.
  // It reads the target's row and does not run the full lookup for it.
  EXPECT_EQ(look("name", "Dr.  Müller"), "Kläger");
  // Alias whose target has none: the target gets a row showing its normalised text
  // until the target itself is seen.
  exec("INSERT INTO case_aliases VALUES ('fall-1','name','lisa','lisa schmidt',1)");
  // The number is 3 because Klaus Müller and Anna Berg hold 1 and 2; the alias "dr. müller" used
  // none.
  EXPECT_EQ(look("name", "Lisa"), "[NAME_3]");
  EXPECT_EQ(query("SELECT display_value FROM case_pseudonyms WHERE norm_value = 'lisa schmidt'"), "lisa schmidt");
  EXPECT_EQ(look("name", "Lisa  Schmidt"), "[NAME_3]");
  EXPECT_EQ(query("SELECT display_value FROM case_pseudonyms WHERE norm_value = 'lisa schmidt'"), "Lisa Schmidt");
  EXPECT_EQ(query("SELECT count(*) FROM case_pseudonyms WHERE norm_value IN ('dr. müller', 'lisa')"), "0");
}

TEST_F(CaseStoreTest, UnknownCaseFailsWithTheStorePrefix) {
  auto s = store("kein-ordner");
  TokenAssigner a(&s, std::nullopt);
  auto r = a.assign("name", "Max");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Fall-Pseudonyme: ")) << r.error().message();
  // The failed assignment must leave no row behind.
  EXPECT_EQ(query("SELECT count(*) FROM case_pseudonyms"), "0");
}

// Several runs on their own connections number one case at once; the immediate
// transaction must keep (case, label, seq) unique and give a shared value one row.
TEST_F(CaseStoreTest, ConcurrentRunsNeverShareANumber) {
  constexpr int kThreads = 6;
  constexpr int kValues = 25;
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start, so they can write without a lock and the
  // vector never moves.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      // Every thread opens its own store, so the runs meet in the database file and not in a
      // shared object.
      auto s = db::open_case_store(db_path(), "fall-1");
      if (!s) {
        failures[t] = s.error().message();
        return;
      }
      TokenAssigner a(&*s, "t.pdf");
      for (int i = 0; i < kValues; ++i) {
        // Half the values are shared by every thread, half are its own.
        auto v = i % 2 ? "gemeinsam " + std::to_string(i) : "eigen " + std::to_string(t) + " " + std::to_string(i);
        // The type depends on i alone, so a shared value has the same type in every thread and
        // must end up as one row.
        if (auto r = a.assign(i % 3 ? "name" : "qr_code", v); !r) failures[t] = r.error().message();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  // Of i = 0 to 24, 12 are odd and shared and 13 are even and separate: 12 + 6 * 13 = 90 rows.
  const int shared = kValues / 2, own = kValues - shared;
  EXPECT_EQ(query("SELECT count(*) FROM case_pseudonyms"), std::to_string(shared + kThreads * own));
  // Groups by label rather than by type, since the label is what a number has to be unique within.
  EXPECT_EQ(query("SELECT count(*) FROM (SELECT 1 FROM case_pseudonyms GROUP BY case_id, label, seq HAVING "
                  "count(*) > 1)"),
            "0");
  // Numbers run 1..n without gaps within each label.
  EXPECT_EQ(query("SELECT count(*) FROM (SELECT label FROM case_pseudonyms GROUP BY label HAVING max(seq) <> "
                  "count(*) OR min(seq) <> 1)"),
            "0");
}

}  // namespace
}  // namespace tw::test
