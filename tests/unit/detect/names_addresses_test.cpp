// Names and addresses: the plausibility gate, the address finder, the name passes and
// a fixture letter through the whole pipeline.
#include <gtest/gtest.h>

#include "detect/address.hpp"
#include "detect/builtin.hpp"
#include "detect/candidate_list.hpp"
#include "detect/name_check.hpp"
#include "detect/name_passes.hpp"
#include "detect/normalize.hpp"
#include "detect/pipeline.hpp"
#include "detect_fixtures.hpp"

namespace tw::detect {
namespace {

// Writes one "type|text|confidence" line per match in list order, so a single string comparison
// checks kind, text, score, number and order together. An empty list gives "", which the tables
// below use for "nothing found".
std::string summary(const std::vector<RawMatch>& ms) {
  std::string out;
  for (const auto& m : ms) out += m.sensitivity_type + "|" + m.text + "|" + std::to_string(m.confidence) + "\n";
  return out;
}

// Runs the address finder alone, with `taken` placed in the list first as ranges that are already
// occupied. Ranges count characters, not bytes: in "Hauptstraße 030" the number lies at 12 to 15,
// end exclusive, although ß takes two bytes.
std::string addresses(const std::string& text, std::vector<RawMatch> taken = {}) {
  auto t = build_offset_tables(text);
  CandidateList list;
  for (auto& m : taken) list.add(m);
  find_address_candidates(text, 1, t.byte_to_char, list);
  auto all = list.take();
  // Drops the matches put in beforehand so that only new addresses are compared. This relies on
  // the list keeping each of them, in insertion order, at its front.
  all.erase(all.begin(), all.begin() + static_cast<long>(taken.size()));
  return summary(all);
}

// Starts from an empty list, so no other detector can have claimed a range; the tests that call
// detect_sensitive_data cover the combined case.
std::string names(const std::string& text) {
  auto t = build_offset_tables(text);
  CandidateList list;
  name_passes(text, 1, t.byte_to_char, list);
  return summary(list.take());
}

TEST(Names, PlausiblePersonName) {
  struct Case {
    const char* text;
    uint16_t conf;
    bool ok;
  };
  // Several rows differ in one property only. The unknown "Mülller" fails at 79 and passes at 80,
  // while the known surname "Müller" passes at 79 already. "Ort Berlin" is refused but "ort
  // berlin" is not, and capitals throughout are refused while one word in normal case is enough to
  // pass.
  const Case cases[] = {
      {"Rechnungsnummer", 90, false}, {"Max Rechnungsnummer", 90, false}, {"Kunde: Meier", 90, false},
      {"Meier GmbH", 90, false},      {"Meier G.m.b.H.", 90, false},       {"Meier & Co.", 90, true},
      {"Ort Berlin", 90, false},      {"ort berlin", 90, true},            {"HANS MÜLLER", 90, false},
      {"Hans MÜLLER", 90, true},      {"Müller", 79, true},                {"Mülller", 79, false},
      {"Mülller", 80, true},          {"Anna Schmidt", 50, true},          {"", 90, false},
      {"   ", 90, false},             {"MÜLLER Hans", 90, true},           {"Max\u00A0 Müller", 90, true},
  };
  for (const auto& c : cases) EXPECT_EQ(plausible_person_name(c.text, c.conf), c.ok) << c.text;
  EXPECT_TRUE(is_common_surname("Müller"));
  // The surname lookup does not fold case, so a caller with text in capitals gets no hit.
  EXPECT_FALSE(is_common_surname("MÜLLER"));
  EXPECT_TRUE(is_common_given_name("Fatima-Zahra"));
}

TEST(Addresses, Shapes) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The score shows which parts were joined: 70 for a street alone, 65 for postcode and town
  // alone, 78 for both with the postcode first, 75 for the comma form with the town first. Words
  // or a wide gap between the parts leave two separate matches. A town name is required after the
  // postcode, and "Herr" neither counts as one nor extends one.
  const Case cases[] = {
      {"Hauptstraße, 5, Berlin, 10115,", "address|Hauptstraße, 5, Berlin, 10115|75\n"},
      {"Am Alten Weg 5\n10115 Berlin", "address|Am Alten Weg 5\n10115 Berlin|78\n"},
      {"Hauptstraße 5 und dann 10115 Berlin", "address|Hauptstraße 5|70\naddress|10115 Berlin|65\n"},
      {"Hauptstraße 5           10115 Berlin", "address|Hauptstraße 5|70\naddress|10115 Berlin|65\n"},
      {"10115 Berlin Herr Meier", "address|10115 Berlin|65\n"},
      {"10115 Herr", ""},
      {"15230 Frankfurt an der Oder", "address|15230 Frankfurt an|65\n"},
      {"10115 BerlinMitte", ""},
      {"10115 Berlin-Mitte", "address|10115 Berlin|65\n"},
      {"10115  Weiß", "address|10115  Weiß|65\n"},
      {"Lindenstr. 12 · 10115 Berlin", "address|Lindenstr. 12 · 10115 Berlin|78\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(addresses(c.text), c.expected) << c.text;
  // A street overlapping a phone number already taken is not added.
  EXPECT_EQ(addresses("Hauptstraße 030", {RawMatch{"phone", "030", 12, 15, 1, 75}}), "");
}

TEST(Names, Passes) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"Anna Schmidt", "name|Anna Schmidt|95\n"},
      {"Lorem Ipsum", ""},
      {"Dr. Lorem Ipsum", "name|Lorem Ipsum|75\n"},
      {"Lorem Ipsum\nlorem@example.de", "name|Lorem Ipsum|70\n"},
      {"x\ny\nz\nLorem Ipsum\nlorem@example.de", ""},
      {"Anna Berlin", ""},
      {"Dr. Anna Berlin", ""},
      {"Maria Anna Schmidt", "name|Maria Anna Schmidt|95\n"},
      {"AnnaSchmidt kam", "name|AnnaSchmidt|70\n"},
      {"AnnaLorem kam", ""},
      {"Dr. Weber kam", "name|Weber|88\n"},
      {"Dr. Anna kam", ""},
      {"Kanzlei am Markt: Weber & Partner", "name|Weber|86\n"},
      // The line scoring runs first and takes "Kanzlei Weber" at 40 (below the name floor).
      {"Kanzlei Weber & Partner", "name|Kanzlei Weber|40\n"},
      {"Kanzlei am Markt. Weber & Partner", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.text), c.expected) << c.text;
  // Six capitalised words give at most four per match.
  EXPECT_EQ(names("Anna Maria Lisa Eva Petra Sonja"), "name|Anna Maria Lisa Eva|95\nname|Petra Sonja|80\n");
}

TEST(Names, LabelledRowsAndTakenRanges) {
  // Runs all detectors rather than the name passes alone, and keeps every type, so an expected ""
  // means that nothing at all was found.
  auto pass = [](const std::string& text) {
    auto t = build_offset_tables(text);
    return summary(detect_sensitive_data(text, 1, t.byte_to_char, t.char_to_byte));
  };
  // Row 34 (after "Herr") comes before the salutation row: 88 + 10 for "herr".
  EXPECT_EQ(pass("Sehr geehrter Herr Dr. Müller,"), "name|Müller|98\n");
  // The label may stand on the line above its value. It lifts the score to 99, where the name
  // passes alone give the same two words 95.
  EXPECT_EQ(pass("Name:\nAnna Schmidt"), "name|Anna Schmidt|99\n");
  // A label does not force its value through: "Kunde" is dropped although it follows "Vorname:".
  EXPECT_EQ(pass("Vorname: Kunde"), "");
}

// A redacted address block leaves the salutation right above the date line; the row's
// white space then reaches the place at its head.
TEST(Names, PlaceOfDateLineIsNoName) {
  // Filters by type because dates, file numbers and streets in these texts may be reported as
  // well, and only the names matter here.
  auto name_candidates = [](const std::string& text) {
    auto t = build_offset_tables(text);
    std::vector<RawMatch> kept;
    for (auto& m : detect_sensitive_data(text, 1, t.byte_to_char, t.char_to_byte))
      if (m.sensitivity_type == "name") kept.push_back(std::move(m));
    return summary(kept);
  };
  struct Case {
    const char* text;
    const char* expected;
  };
  // The date alone does not decide: "Müller, 14. März 2025" has the same form as "Köln, 14. März
  // 2025" and stays a name. The rows without a name vary the date format and the place, with
  // several words or a hyphen.
  const Case cases[] = {
      {"Frau\nKöln, 14. März 2025", ""},
      {"Frau \nKöln, 14. März 2025 \nAktenzeichen: SP-2025-0417", ""},
      {"Herrn\nBonn, den 03.02.2025", ""},
      {"Sehr geehrte Frau\nErftstadt, 3. Dez. 2025", ""},
      {"Frau\nFrankfurt am Main, 2025-03-14", ""},
      {"Frau\nCastrop-Rauxel, 14.3.25", ""},
      // Names stay names.
      {"Frau\nErika Mustermann\nKöln, 14. März 2025", "name|Erika Mustermann|98\n"},
      {"Frau\nMüller, 14. März 2025", "name|Müller|98\n"},
      {"Frau\nMustermann\nKöln", "name|Mustermann|98\n"},
      {"Frau\nMustermann, Hauptstraße 5", "name|Mustermann|98\n"},
      {"Frau\nMustermann, 14. März 2025, wegen der Akte", "name|Mustermann|98\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_candidates(c.text), c.expected) << c.text;
}

TEST(Names, FixtureLetter) {
  // Holds near misses next to the real hits: the firm line at the top must give no name, while
  // "Weber" in the second line and the two addresses, each split over two lines, must be found.
  const std::string letter =
      "Müller & Partner Rechtsanwälte mbB\n"
      "Kanzlei am Markt: Weber und Partner\n"
      "Lindenallee 12\n"
      "50667 Köln\n"
      "\n"
      "Herrn\n"
      "Thomas Schneider\n"
      "Am Alten Weg 5\n"
      "20095 Hamburg\n"
      "\n"
      "Sehr geehrter Herr Dr. Müller,\n"
      "wir melden uns in der Sache Postfach 12 34 56.\n"
      "Mit freundlichen Grüßen\n"
      "Anna Schmidt\n";
  DetectOptions o;
  o.regex_only = true;
  auto r = detect_document(test::one_page(letter), o);
  ASSERT_TRUE(r);
  std::string got;
  for (const auto& s : r->suggestions)
    got += s.sensitivity_type + "|" + s.detected_text.value_or("") + "|" + std::to_string(s.confidence) + "\n";
  // The expected list runs by falling confidence, with equal scores in text order, so "Weber" at
  // 86 follows "Anna Schmidt" at 95 although it stands earlier in the letter. For the post office
  // box only the digits are reported, without the word "Postfach".
  EXPECT_EQ(got,
            "name|Thomas Schneider|98\n"
            "name|Müller|98\n"
            "name|Anna Schmidt|95\n"
            "name|Weber|86\n"
            "address|Lindenallee 12\n50667 Köln|78\n"
            "address|Am Alten Weg 5\n20095 Hamburg|78\n"
            "address|12 34 56|70\n");
}

}  // namespace
}  // namespace tw::detect
