// The detection frame: normalisation and offsets, user patterns, floors, the
// never-list, fusion, type filter, page boxes and overlap resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "detect/boxes.hpp"
#include "detect/categories.hpp"
#include "detect/consolidate.hpp"
#include "detect/custom_patterns.hpp"
#include "detect/normalize.hpp"
#include "commands/app_context.hpp"
#include "base/events.hpp"
#include "base/task_pool.hpp"
#include "detect/pipeline.hpp"
#include "detect_fixtures.hpp"
#include "base/text.hpp"

namespace tw::detect {
namespace {

// Takes the confidence and origin ahead of the page, unlike RawMatch, so that most tests can leave
// out the last two arguments. Origin 0 on page 1 is the default.
RawMatch cand(std::string type, std::string text, uint32_t s, uint32_t e, uint16_t conf, uint8_t origin = 0,
              uint32_t page = 1) {
  return RawMatch{std::move(type), std::move(text), s, e, page, conf, false, origin};
}

// Each row goes there and back: normalise the page, locate the value in the result, map its
// offsets back and read that range from the original page.
TEST(Normalize, EdgeCasesAndOffsetsBack) {
  struct Case {
    const char* page;
    const char* normalized;
    const char* value;  // a value in the normalised text that must map back onto itself
  };
  // In the first row a space goes in at character 10, so "+4930" stands at 11 to 16 and must map
  // back to 10 to 15. "Betrag:" goes the other way: a removed space puts the value at 8 to 13,
  // which maps back to 9 to 14. "Namen" and "4mitarbeiter" must stay whole, while a capital after
  // the label or digit splits "NameMüller" and "4Mitarbeiter".
  const Case cases[] = {
      {"Tel.030123+4930", "Tel.030123 +4930", "+4930"},
      {"Mobil+49170123456789max.m@example.de", "Mobil +49170123456789 max.m@example.de", "max.m@example.de"},
      {"NameMüller", "Name Müller", "Müller"},
      {"Namen", "Namen", "Namen"},
      {"IBANDE89370400440532013000", "IBAN DE89370400440532013000", "DE89370400440532013000"},
      {"XIBANDE89370400440532013000", "XIBAN DE89370400440532013000", "DE89370400440532013000"},
      {"Seite3", "Seite 3", "3"},
      {"max3@example.de", "max3@example.de", "max3@example.de"},
      {"12max@example.de", "12 max@example.de", "max@example.de"},
      {"4Mitarbeiter", "4 Mitarbeiter", "Mitarbeiter"},
      {"4mitarbeiter", "4mitarbeiter", "4mitarbeiter"},
      {"a|b", "a | b", "b"},
      {"a | b", "a | b", "b"},
      {"Betrag:  12,50", "Betrag: 12,50", "12,50"},
      {"Straße5 München", "Straße 5 München", "München"},
  };
  for (const auto& c : cases) {
    std::string n = normalize_page_text(c.page);
    EXPECT_EQ(n, c.normalized) << c.page;
    auto remap = build_remap(c.page, n);
    // A remap exists only if normalisation changed the text; without one, map_back must take the
    // offsets as they are.
    EXPECT_EQ(remap.has_value(), n != c.page) << c.page;
    auto tables = build_offset_tables(n);
    size_t at = n.rfind(c.value);
    ASSERT_NE(at, std::string::npos);
    // Candidates hold character offsets while rfind gives bytes, hence the table. In each row the
    // value ends the text, so the table also needs an entry for the position just past the last
    // byte.
    std::vector<RawMatch> ms = {cand("x", c.value, tables.byte_to_char[at],
                                     tables.byte_to_char[at + std::string_view(c.value).size()], 90)};
    // Counted in characters, as map_back cuts ends to this length: "NameMüller" has 10 characters
    // but 11 bytes.
    uint32_t page_chars = static_cast<uint32_t>(text::scalar_count(c.page));
    map_back(ms, remap, page_chars);
    std::u32string page = text::to_u32(c.page);
    EXPECT_EQ(text::to_utf8(std::u32string_view(page).substr(ms[0].start, ms[0].end - ms[0].start)), c.value)
        << c.page;
  }
  // An end beyond the page text is cut to its character count.
  std::vector<RawMatch> ms = {cand("x", "abc", 0, 10, 90)};
  map_back(ms, std::nullopt, 3);
  EXPECT_EQ(ms[0].end, 3u);
}

TEST(CustomPatterns, CompileAndMatch) {
  // The expected values fit a fraction limited to 0 to 1, multiplied by 99 and cut to a whole
  // number: 0.95 gives 94.05 and so 94, 0.5 gives 49.5 and so 49.
  EXPECT_EQ(custom_confidence(0.95), 94);
  EXPECT_EQ(custom_confidence(0.5), 49);
  EXPECT_EQ(custom_confidence(2), 99);
  EXPECT_EQ(custom_confidence(0.01), 0);
  EXPECT_EQ(custom_confidence(-1), 0);

  auto words = [](std::vector<std::string> e) {
    return CustomPattern{"", "party", 0.9, std::string("dictionary"), std::move(e)};
  };
  // Four of the six survive. The broken expression is dropped without failing the others, and so
  // is the list that has only one-letter entries. "Dictionary" with a capital is not taken as a
  // word list, so its expression is used and its entries are ignored.
  std::vector<CustomPattern> ps = {
      CustomPattern{"([a-z", "bad", 0.9, std::nullopt, {}},
      words({"Anna", "Anna Maria", "A"}),
      CustomPattern{R"(AZ-\d+)", "aktenzeichen", 0.9, std::string("Dictionary"), {"ignored"}},
      words({"A", "B"}),
      words({"Meier", "meier", "MEIER"}),
      words({"Dr. (Kinder)", "Müll", "Dr."}),
  };
  auto ms = compile_custom_patterns(ps);
  ASSERT_EQ(ms.size(), 4u);
  EXPECT_EQ(ms[0].sensitivity_type, "party");
  EXPECT_EQ(ms[1].sensitivity_type, "aktenzeichen");
  EXPECT_FALSE(ms[1].word_list);

  // Runs one compiled pattern over a text and returns the matched texts in the order found; k
  // counts the surviving patterns, not the six given.
  auto find = [&](size_t k, const std::string& text) {
    auto t = build_offset_tables(text);
    std::vector<RawMatch> out;
    match_custom_patterns(text, t.byte_to_char, 1, {ms[k]}, out);
    std::vector<std::string> texts;
    for (auto& m : out) texts.push_back(m.text);
    return texts;
  };
  // At the same start the longer entry wins, even though "Anna" comes first in the list.
  EXPECT_EQ(find(0, "Anna Maria und Anna"), (std::vector<std::string>{"Anna Maria", "Anna"}));
  // A plain expression has no word boundary added and may match inside a longer word.
  EXPECT_EQ(find(1, "XAZ-12"), (std::vector<std::string>{"AZ-12"}));
  // Word lists ignore case but match whole words only. Three spellings of one entry still give one
  // match per place.
  EXPECT_EQ(find(2, "Herr Meier, (MEIER) Meierhof Obermeier"), (std::vector<std::string>{"Meier", "MEIER"}));
  // Brackets and full stops in an entry are taken literally. "Müll" must not match inside
  // "Müller", yet "Dr." matches right before "Meier": an entry that ends in punctuation needs no
  // boundary after it.
  EXPECT_EQ(find(3, "DR. (KINDER) Müller Dr.Meier"), (std::vector<std::string>{"DR. (KINDER)", "Dr."}));
}

TEST(Consolidate, OverlapFloorsAndOrder) {
  // Overlap removal runs before the floors: the ssn removes the phone and then fails.
  std::vector<RawMatch> a = {cand("phone", "x", 0, 10, 62), cand("ssn", "y", 5, 15, 65), cand("email", "z", 20, 30, 75),
                             cand("email", "w", 30, 40, 80), cand("aktenzeichen", "v", 50, 52, 49)};
  remove_overlapping_candidates(a);
  // Only the phone goes. The two emails meet at 30 without sharing a character, so they don't
  // overlap.
  ASSERT_EQ(a.size(), 4u);
  // The ssn at 65, the email at 75 and the aktenzeichen at 49 fall here. With the order reversed,
  // the ssn would be gone before it could remove the phone.
  apply_confidence_floors(a, uint16_t{80});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].text, "w");
  std::vector<RawMatch> b = {cand("ssn", "y", 5, 15, 69), cand("email", "x", 0, 3, 70)};
  // A user floor of 10 doesn't lower the built-in ones: the ssn still falls at 69.
  apply_confidence_floors(b, uint16_t{10});
  ASSERT_EQ(b.size(), 1u);
  // Equal confidence, page and start: the text that sorts first stays; then the earlier.
  std::vector<RawMatch> c = {cand("name", "Meierx", 5, 11, 90), cand("party", "Meier", 5, 10, 90),
                             cand("name", "Meier", 5, 10, 90, 0, 2)};
  remove_overlapping_candidates(c);
  // The third candidate has the same range but lies on page 2, so it competes with neither of the
  // others.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].sensitivity_type, "party");
}

// The pairwise rules, comparing every candidate with every other one: what the indexed
// overlap search must give on any input.
std::vector<RawMatch> pairwise_overlap_removal(std::vector<RawMatch> m) {
  // The sort must be stable: candidates equal in all four keys keep their input order, and the
  // indexed search has to settle such ties in the same way.
  std::stable_sort(m.begin(), m.end(), [](const RawMatch& a, const RawMatch& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    if (a.page_number != b.page_number) return a.page_number < b.page_number;
    if (a.start != b.start) return a.start < b.start;
    return a.text < b.text;
  });
  // Only kept candidates block others. With 90 at 0 to 10, 80 at 5 to 15 and 70 at 12 to 20, the
  // 80 falls to the 90, and the 70 then stays although it overlaps the 80.
  std::vector<RawMatch> kept;
  for (const auto& c : m)
    if (std::none_of(kept.begin(), kept.end(), [&](const RawMatch& k) {
          // Ranges are half-open, so touching ones pass. An empty range strictly inside another
          // overlaps it, but two empty ranges at the same position don't.
          return k.page_number == c.page_number && k.start < c.end && c.start < k.end;
        }))
      kept.push_back(c);
  return kept;
}

std::vector<RawMatch> pairwise_fusion(std::vector<RawMatch> m) {
  // Lower origins come first, so within a group the later origins are folded into the earlier.
  // Page and text are no keys here; the stable sort leaves such ties in input order.
  std::stable_sort(m.begin(), m.end(), [](const RawMatch& a, const RawMatch& b) {
    if (a.origin != b.origin) return a.origin < b.origin;
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.start < b.start;
  });
  std::vector<bool> gone(m.size(), false);
  for (size_t i = 0; i < m.size(); ++i) {
    if (gone[i]) continue;
    for (size_t j = i + 1; j < m.size(); ++j) {
      // Not const, because the confidence grows with each candidate absorbed and the next bonus
      // builds on the raised value. The range stays that of the first candidate.
      RawMatch& a = m[i];
      const RawMatch& b = m[j];
      // Names and addresses are never fused, so a pattern and a model candidate for the same name
      // both survive.
      if (gone[j] || a.page_number != b.page_number || !(a.start < b.end && b.start < a.end) ||
          a.sensitivity_type != b.sensitivity_type || a.sensitivity_type == "name" || a.sensitivity_type == "address")
        continue;
      // Only an origin 0 candidate gains, and only from another origin. Other duplicates are
      // removed without a bonus. The clamp keeps the sum from passing 99.
      if (a.origin == 0 && b.origin != 0)
        a.confidence = static_cast<uint16_t>(std::clamp(
            int(a.confidence) + int(std::round(min_ner_score(a.sensitivity_type) * (b.confidence / 100.0f) * 15.0f)),
            1, 99));
      gone[j] = true;
    }
  }
  // The result keeps the sorted order, which the comparison below checks along with the content.
  std::vector<RawMatch> kept;
  for (size_t i = 0; i < m.size(); ++i)
    if (!gone[i]) kept.push_back(m[i]);
  return kept;
}

// One line per candidate makes a failed comparison readable. The dictionary_nie flag is not
// printed, so a difference in it would go unnoticed here.
std::string listing(const std::vector<RawMatch>& m) {
  std::string out;
  for (const auto& c : m)
    out += c.sensitivity_type + "/" + c.text + " p" + std::to_string(c.page_number) + " [" + std::to_string(c.start) +
           "," + std::to_string(c.end) + ") c" + std::to_string(c.confidence) + " o" + std::to_string(c.origin) + "\n";
  return out;
}

// Crowded pages of short, long, nested, touching and empty ranges of a few types and
// origins, in many seeded draws.
TEST(Consolidate, IndexedOverlapSearchMatchesThePairwiseRules) {
  const char* types[] = {"iban", "phone", "name", "address", "email"};
  // A fixed seed lets a failing round be repeated with the same build. The standard doesn't fix
  // how the distribution draws, so another library may produce other candidates.
  std::mt19937 rng(41);
  auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 300; ++round) {
    std::vector<RawMatch> m;
    // Zero is a possible draw, which covers empty input.
    const int n = draw(0, 60);
    for (int i = 0; i < n; ++i) {
      const auto start = static_cast<uint32_t>(draw(0, 80));
      // About one range in four is empty; the others are 1 to 25 characters long.
      const auto end = start + static_cast<uint32_t>(draw(0, 3) == 0 ? 0 : draw(1, 25));
      // Few texts, pages and confidences (50 to 60) make ties and overlaps frequent, and these are
      // where the indexed search could differ from the plain loops.
      m.push_back(cand(types[draw(0, 4)], "t" + std::to_string(draw(0, 3)), start, end,
                       static_cast<uint16_t>(draw(50, 60)), static_cast<uint8_t>(draw(0, 2)),
                       static_cast<uint32_t>(draw(1, 3))));
    }
    // Both functions work in place, so each gets its own copy and m stays the common input for the
    // pairwise versions.
    std::vector<RawMatch> removed = m;
    remove_overlapping_candidates(removed);
    ASSERT_EQ(listing(removed), listing(pairwise_overlap_removal(m))) << "round " << round;
    std::vector<RawMatch> fused = m;
    order_and_fuse(fused);
    ASSERT_EQ(listing(fused), listing(pairwise_fusion(m))) << "round " << round;
  }
}

TEST(Consolidate, NeverListFusionAndTypeFilter) {
  std::vector<RawMatch> m = {cand("name", "max müller", 0, 10, 90), cand("name", "Max Müller", 20, 30, 85, 2),
                             cand("iban", "DE89", 40, 60, 70), cand("iban", "DE89", 40, 60, 80, 2),
                             cand("phone", "1", 70, 80, 60, 1), cand("phone", "1", 70, 80, 95, 2),
                             cand("email", "a@b.de", 90, 96, 98), cand("email", "a@b.de", 90, 96, 100, 3),
                             cand("name", "Anna", 100, 104, 60), cand("name", "Anna", 100, 104, 85, 2)};
  // The list must match despite letter case and spacing. The pattern candidate is taken out and
  // returned; the model's "Max Müller" stays in m with its flag set.
  auto kept = apply_never_list(m, {"Max  Müller "});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].value, "max müller");
  EXPECT_EQ(kept[0].sensitivity_type, "name");
  order_and_fuse(m);
  std::vector<std::string> got;
  for (auto& c : m) got.push_back(c.sensitivity_type + ":" + std::to_string(c.confidence) + ":" + std::to_string(c.origin));
  // The model iban raises the pattern's 70 to 73. The email stops at 99. The phone has origin 1
  // and so absorbs the model's 95 without gaining. "Anna" remains twice, at 60 and at 85, because
  // names are not fused.
  EXPECT_EQ(got, (std::vector<std::string>{"email:99:0", "iban:73:0", "name:60:0", "phone:60:1", "name:85:2",
                                           "name:85:2"}));
  // Both model names stand at 85, and the check accepts the flag on either of them.
  EXPECT_TRUE(m[4].dictionary_nie || m[5].dictionary_nie);

  // Returns the types that pass the filter and, after the bar, the pack name that would be
  // reported, or "null" if there is none.
  auto types = [&](DetectOptions o) {
    std::vector<RawMatch> v = {cand("url", "u", 0, 1, 90), cand("passport", "p", 2, 3, 90),
                               cand("aktenzeichen", "a", 4, 5, 90), cand("iban", "i", 6, 7, 90)};
    apply_type_filter(v, o);
    std::string s;
    for (auto& c : v) s += c.sensitivity_type + ",";
    return s + "|" + reported_industry_pack(o).value_or("null");
  };
  DetectOptions foia;
  foia.industry_pack = "foia";
  foia.custom_patterns = {CustomPattern{"x", "aktenzeichen", 1, std::nullopt, {}}};
  // The profile removes the url, while the type of the user's own pattern stays.
  EXPECT_EQ(types(foia), "passport,aktenzeichen,iban,|foia");
  DetectOptions caps;
  caps.industry_pack = "DSGVO";
  // Nothing is filtered here, and the pack is reported in the spelling given.
  EXPECT_EQ(types(caps), "url,passport,aktenzeichen,iban,|DSGVO");
  DetectOptions empty_types = foia;
  // An empty list is not the same as no list: it lets even the url through, which the pack alone
  // would remove, yet the pack is still reported.
  empty_types.enabled_types = std::vector<std::string>{};
  EXPECT_EQ(types(empty_types), "url,passport,aktenzeichen,iban,|foia");
  DetectOptions only_iban;
  only_iban.enabled_types = std::vector<std::string>{"iban"};
  // A list with entries decides alone and is reported as "custom".
  EXPECT_EQ(types(only_iban), "iban,|custom");
}

TEST(Boxes, WordUnionTextSearchEstimateAndClamp) {
  ParseResult r;
  ParsedPage p;
  p.page_number = 1;
  p.width = 595;
  p.height = 842;
  p.text = "0123456789Anna Berg DE8937040044 x";
  // Each range of the first three items includes the separator after the word: "Anna" has four
  // letters but covers 10 to 15. The last item has no width.
  p.items = {TextItem{"Anna", 100, 50, 40, 10, 1, 10, 15}, TextItem{"Berg", 145, 50, 40, 10, 1, 15, 20},
             TextItem{"DE8937040044", 200, 50, 120, 10, 1, 20, 33}, TextItem{"zero", 300, 50, 0, 10, 1, 33, 34}};
  r.pages = {p};
  auto box = map_match_to_box(cand("name", "Anna Berg", 10, 19, 90), r);
  ASSERT_TRUE(box);
  EXPECT_FLOAT_EQ(box->x, 100);
  // The union runs from the left edge of "Anna" at 100 to the right edge of "Berg", 145 + 40 =
  // 185.
  EXPECT_FLOAT_EQ(box->x + box->width, 185);
  // Only the separator after a word: zero width, degraded, widened to 1 by the clamp.
  auto sep = map_match_to_box(cand("name", " ", 14, 15, 90), r);
  ASSERT_TRUE(sep);
  EXPECT_TRUE(sep->degraded);
  EXPECT_FLOAT_EQ(sep->width, 1);
  // A model candidate placed by text search; one that matches nothing is dropped.
  auto ner = map_match_to_box(cand("iban", "DE89 3704", 100, 109, 90, 2), r);
  ASSERT_TRUE(ner);
  EXPECT_FLOAT_EQ(ner->x, 200);
  EXPECT_FLOAT_EQ(ner->width, 120);
  EXPECT_FALSE(map_match_to_box(cand("name", "Unbekannt", 100, 109, 90, 2), r));
  // Page 9 doesn't exist, so there is no box even though the text occurs on page 1.
  EXPECT_FALSE(map_match_to_box(cand("name", "Anna", 10, 14, 90, 0, 9), r));
  // A pattern candidate without items gets a line-grid box on an A4 page, unclamped.
  ParseResult scan;
  // Width and height of 0 make the estimate fall back to A4.
  scan.pages = {ParsedPage{1, 0, 0, "abc\nHerr Meier", {}, {}}};
  auto est = map_match_to_box(cand("name", "Meier", 9, 14, 90), scan);
  ASSERT_TRUE(est);
  EXPECT_FALSE(est->degraded);
  EXPECT_GE(est->width, 20.0f);
  // "Meier" starts at column 5 of a line of 10 characters. The left margin is 8% of the width,
  // about 47.6, and each character takes a tenth of 84%, about 50, so x is about 297.6.
  EXPECT_NEAR(est->x, 0.08f * 595.28f + 5 * (595.28f * 0.84f / 10), 0.01);
}

// A value beside punctuation in the same word: the box reaches the word's edge, so no
// narrow comma or bracket leaves part of the value's last or first letter uncovered;
// a letter beside the value keeps the cut by character count.
TEST(Boxes, PunctuationBesideTheValueGoesUnderTheBox) {
  struct Case {
    std::string word;
    size_t start, end;  // the value's characters within the word
    float left, right;  // expected box edges for a word at 100..180
  };
  // "Müllers" has 7 characters on 80 units, so the box ends after six of them, at about 168.6. In
  // "Kto:DE89" a colon touches the value, but letters lie beyond it, so the left edge stays at the
  // cut, 140.
  const Case cases[] = {
      {"\u00d6zdemir,", 0, 7, 100, 180},
      {"(\u00d6zdemir)", 1, 8, 100, 180},
      {"\u00d6zdemir.\u00bb", 0, 7, 100, 180},
      {"M\u00fcllers", 0, 6, 100, 100 + 80.0f * 6 / 7},
      {"Kto:DE89", 4, 8, 100 + 80.0f * 4 / 8, 180},
  };
  for (const auto& c : cases) {
    ParseResult r;
    ParsedPage p;
    p.page_number = 1;
    p.width = 595;
    p.height = 842;
    p.text = c.word;
    // Item ranges count characters; a byte count would be one too high for each umlaut and distort
    // the cut.
    const auto n = static_cast<uint32_t>(text::scalar_count(c.word));
    p.items = {TextItem{c.word, 100, 50, 80, 10, 1, 0, n}};
    r.pages = {p};
    // The text "v" occurs in none of the words, so the box can come only from the character range.
    auto box = map_match_to_box(cand("name", "v", c.start, c.end, 90), r);
    ASSERT_TRUE(box) << c.word;
    EXPECT_FLOAT_EQ(box->x, c.left) << c.word;
    EXPECT_FLOAT_EQ(box->x + box->width, c.right) << c.word;
  }
}

TEST(Boxes, OverlapResolution) {
  // All boxes share the same page, top and height, so only x and width decide how far two of them
  // overlap.
  auto sug = [](std::string type, std::optional<std::string> text, uint16_t conf, float x, float w,
                bool degraded = false) {
    Suggestion s;
    s.sensitivity_type = std::move(type);
    s.detected_text = std::move(text);
    s.confidence = conf;
    s.page_number = 1;
    s.bbox_x = x;
    s.bbox_y = 0;
    s.bbox_width = w;
    s.bbox_height = 10;
    s.bbox_degraded = degraded;
    return s;
  };
  // The phone lies exactly on the first name but has another type, so both stay. The two emails
  // share 4 of 10 units, too little to merge. The degraded iban loses to the precise one in spite
  // of 99 against 10.
  std::vector<Suggestion> v = {sug("name", "Anna", 60, 0, 10), sug("name", "Anna", 85, 1, 10),
                               sug("phone", "1", 60, 0, 10), sug("email", "a", 50, 100, 10),
                               sug("email", "b", 90, 106, 10), sug("iban", "x", 99, 200, 10, true),
                               sug("iban", "y", 10, 201, 10)};
  resolve_bbox_overlaps(v);
  std::vector<std::string> got;
  for (auto& s : v) got.push_back(s.sensitivity_type + ":" + std::to_string(s.confidence));
  EXPECT_EQ(got, (std::vector<std::string>{"name:85", "phone:60", "email:50", "email:90", "iban:10"}));
  EXPECT_FLOAT_EQ(v[0].bbox_x, 0);  // equal texts: the kept box grows over both
  EXPECT_FLOAT_EQ(v[0].bbox_width, 11);
}

TEST(Pipeline, UserWordListsIdsAndRepeatability) {
  DetectOptions o;
  o.regex_only = true;
  o.custom_patterns = {CustomPattern{"", "party", 0.95, std::string("dictionary"), {"Meier"}}};
  auto r = detect_document(test::one_page("Frau Dr. Meier, Meierhof"), o);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->suggestions.size(), 1u);
  // Compared from "-p" on, so the test checks page and range but leaves open which type and source
  // the suggestion has.
  EXPECT_EQ(r->suggestions[0].id.substr(r->suggestions[0].id.find("-p")), "-p1-s9-e14");

  o.custom_patterns = {CustomPattern{"", "party", 0.95, std::string("dictionary"), {}}};
  // Letters only: a digit after a lower-case letter is split off by the normalisation.
  auto word = [](int i) {
    std::string w = "Partei";
    // Writes i in base 26 with the lowest digit first: 0 gives "Parteiaaaa" and 4999 gives
    // "Parteihkha". Four letters keep all 5000 words distinct and 10 characters long.
    for (int k = 0; k < 4; ++k, i /= 26) w.push_back(static_cast<char>('a' + i % 26));
    return w;
  };
  for (int i = 0; i < 5000; ++i) o.custom_patterns[0].entries.push_back(word(i));
  // Uses the first and the last entry, so a list cut short would be noticed. The words stand at 2
  // to 12 and 15 to 25, as the ids below expect.
  auto big = detect_document(test::one_page("x " + word(0) + " y " + word(4999) + " z"), o);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->suggestions.size(), 2u);
  EXPECT_EQ(big->suggestions[0].id, "regex-party-p1-s2-e12");
  EXPECT_EQ(big->suggestions[1].id, "regex-party-p1-s15-e25");
  EXPECT_EQ(big->suggestions[0].confidence, 94);

  auto doc = test::one_page("Sehr geehrter Herr Müller,\nIBAN DE89 3704 0044 0532 0130 00\nTel. 030 1234567");
  auto a = detect_document(doc, std::nullopt);
  auto b = detect_document(doc, std::nullopt);
  ASSERT_TRUE(a && b);
  // Two runs on the same input must agree in content and order.
  EXPECT_EQ(a->suggestions, b->suggestions);
  EXPECT_EQ(a->ner_status, "missing_models");
}

TEST(Pipeline, CancellationAndProgressPositions) {
  RecordingEventSink sink;
  TaskPool pool(1);
  AppContext app(sink, pool);
  app.window_present = true;

  // Set before the call, so the run has to stop before it reports any progress.
  std::atomic<bool> cancel{true};
  auto r = detect_document(test::one_page("Herr Meier"), std::nullopt, &cancel, &app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().wire_code(), "cancelled");
  EXPECT_EQ(r.error().message(), "Vorgang abgebrochen.");
  EXPECT_TRUE(sink.events().empty());

  ParseResult doc;
  // The page numbers have gaps on purpose: progress must count positions 1 to 3, not 3, 7 and 9.
  for (uint32_t n : {3u, 7u, 9u}) doc.pages.push_back(test::grid_page(n, "Seite"));
  cancel = false;
  ASSERT_TRUE(detect_document(doc, std::nullopt, &cancel, &app));
  std::vector<std::string> payloads;
  for (auto& [name, payload] : sink.events()) {
    EXPECT_EQ(name, "work-progress");
    payloads.push_back(payload);
  }
  // The model stage announces itself once, with current at 0, even though no runners were passed
  // in.
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          R"({"stage":"detect","current":1,"total":3,"label":"Seite 1/3 wird analysiert"})",
                          R"({"stage":"detect","current":2,"total":3,"label":"Seite 2/3 wird analysiert"})",
                          R"({"stage":"detect","current":3,"total":3,"label":"Seite 3/3 wird analysiert"})",
                          R"({"stage":"detect-ner","current":0,"total":3,"label":"KI-Modell sucht weitere Namen …"})",
                      }));
}

TEST(Categories, KeywordsAndBoosts) {
  auto cats = [](std::string t) {
    std::string out;
    for (auto& c : detect_document_categories({t})) out += c + ",";
    return out;
  };
  EXPECT_EQ(cats("MwSt"), "invoice,");
  EXPECT_EQ(cats("Gate 7"), "travel,");
  EXPECT_EQ(cats("Bruttobetrag"), "invoice,");
  EXPECT_EQ(cats("x Brutto"), "payroll,");
  EXPECT_EQ(cats("Gesamtbetrag"), "government,invoice,");
  // A line break between keyword and number counts like a space.
  EXPECT_EQ(cats("gate\n7"), "travel,");
  // Pages are searched one by one, so a keyword split over two pages is not found.
  EXPECT_EQ(detect_document_categories({"gat", "e 7"}).size(), 0u);
  std::vector<RawMatch> m = {cand("birth_date", "x", 0, 1, 60), cand("name", "y", 0, 1, 95),
                             cand("Name", "z", 0, 1, 60), cand("aktenzeichen", "a", 0, 1, 120)};
  // The name stops at 99. "Name" with a capital is a different type and gains nothing. A
  // confidence already above 99 is left alone and not cut down.
  apply_category_boosts({"payroll", "medical", "government", "cv"}, m);
  EXPECT_EQ(m[0].confidence, 93);
  EXPECT_EQ(m[1].confidence, 99);
  EXPECT_EQ(m[2].confidence, 60);
  EXPECT_EQ(m[3].confidence, 120);
}

}  // namespace
}  // namespace tw::detect
