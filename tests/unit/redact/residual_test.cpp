// The re-scan of a saved output: classification of findings against kept values, the
// message lines, and the fail-closed decision of the pipeline end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include "base/format.hpp"
#include "base/text.hpp"
#include "detect/pipeline.hpp"
#include "fixtures/parse/letters.hpp"
#include "parse/ocr_settings.hpp"
#include "parse/parse_core.hpp"
#include "redact/redact_pdf.hpp"
#include "redact/residual.hpp"
#include "redact_helpers.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

TEST(ResidualClassify, KeptValuesMatchByPageAndNormalisedTextOnly) {
  const std::vector<PageValue> kept = {
      {1, "person", "Max  Muster"},
      {2, "iban", "DE89 3704"},
      {2, "iban", "de89 3704."},  // same key: the later entry wins
  };
  const std::vector<ResidualFinding> findings = {
      {1, "name", "max muster,"},   // case, blanks and trailing punctuation differ: kept
      {3, "name", "Max Muster"},    // another page: residual
      {2, "phone", "DE89 3704"},    // another type still matches: kept as the later entry
      {2, "iban", "DE89  3704"},    // kept again, once per finding
  };
  const ResidualCheck r = classify_residual_findings(findings, kept);
  EXPECT_EQ(r.remaining_pii, 1u);
  EXPECT_EQ(r.residual_pages, (std::vector<uint32_t>{3}));
  EXPECT_EQ(r.residual_texts, (std::vector<PageValue>{{3, "name", "Max Muster"}}));
  EXPECT_EQ(r.kept_values, (std::vector<PageValue>{kept[0], kept[2], kept[2]}));
}

TEST(ResidualClassify, CountsAllButListsTheFirstTen) {
  std::vector<ResidualFinding> findings;
  for (uint32_t i = 0; i < 12; ++i) findings.push_back({i % 2 == 0 ? 3u : 1u, "email", format("a{}@b.de", i)});
  const ResidualCheck r = classify_residual_findings(findings, {});
  EXPECT_EQ(r.remaining_pii, 12u);
  EXPECT_EQ(r.residual_pages, (std::vector<uint32_t>{1, 3}));
  ASSERT_EQ(r.residual_texts.size(), 10u);
  EXPECT_EQ(r.residual_texts.front().text, "a0@b.de");
  EXPECT_EQ(r.residual_texts.back().text, "a9@b.de");
  const std::string msg = residual_message(r);
  EXPECT_EQ(msg.rfind("residual PII detected after redaction: 12 — S. 3 [email]: \"a0@b.de\"; S. 1 [email]: \"a1@b.de\"", 0),
            0u)
      << msg;
  EXPECT_EQ(msg.find("a10@"), std::string::npos);
  EXPECT_EQ(residual_message(ResidualCheck{{}, {}, 2, {}}), "residual PII detected after redaction: 2");
}

struct Letter {
  TempDir dir;
  fs::path in = dir / "brief.pdf";
  fs::path out = dir / "brief_redigiert.pdf";
  Letter() { write_file(in, make_pdf({letter_page()})); }
};

TEST(ResidualPipeline, AnUnboxedIbanFailsClosedUnlessKept) {
  {
    Letter run;
    auto r = redact_pdf(RedactRequest(run.in.string(), run.out.string(), {}, {}, false));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->output_usable);
    EXPECT_FALSE(fs::exists(run.out));
    EXPECT_EQ(r->remaining_pii, 1u);
    EXPECT_EQ(r->residual_pages, (std::vector<uint32_t>{1}));
    ASSERT_TRUE(r->verification.error);
    EXPECT_NE(r->verification.error->find("residual PII detected after redaction: 1 — S. 1 [iban]:"), std::string::npos)
        << *r->verification.error;
    EXPECT_TRUE(r->kept_values.empty());
  }
  {
    Letter run;
    RedactRequest req(run.in.string(), run.out.string(), {}, {}, false);
    req.kept_values = {{1, "iban", "DE89 3704 0044 0532 0130 00"}};
    auto r = redact_pdf(std::move(req));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->remaining_pii, 0u) << (r->verification.error ? *r->verification.error : "");
    EXPECT_TRUE(r->residual_texts.empty());
    EXPECT_EQ(r->kept_values, (std::vector<PageValue>{{1, "iban", "DE89 3704 0044 0532 0130 00"}}));
  }
}

// A set of generated letters with every proposal accepted, as the export runs it.
struct LetterSet {
  TempDir dir;
  fs::path in = dir / "briefe.pdf";
  std::vector<fixture::LetterText> letters;
  std::vector<detect::Suggestion> suggestions;

  explicit LetterSet(size_t count) {
    fixture::LetterGenerator gen(4141);
    std::vector<PageSpec> pages;
    for (size_t i = 0; i < count; ++i) {
      letters.push_back(gen.next());
      pages.push_back(fixture::LetterGenerator::page_of(letters.back()));
    }
    const std::string bytes = make_pdf(pages);
    write_file(in, bytes);
    auto parsed = parse_bytes_with_config(bytes, ocr_config_from(std::nullopt, std::nullopt), nullptr, nullptr, std::nullopt);
    EXPECT_TRUE(parsed) << parsed.error().message();
    detect::DetectOptions options;
    options.regex_only = true;
    auto detected = detect::detect_document(*parsed, options, nullptr, nullptr);
    EXPECT_TRUE(detected) << detected.error().message();
    suggestions = std::move(detected->suggestions);
  }

  // Redacts every proposal except those `skip` picks.
  RedactResult redact(const std::string& name, const std::function<bool(const detect::Suggestion&)>& skip = {}) {
    std::map<uint32_t, RedactPage> pages;
    for (const auto& s : suggestions) {
      if (skip && skip(s)) continue;
      RedactPage& p = pages[s.page_number];
      p.page_number = s.page_number;
      p.rects.push_back(Rect{s.bbox_x, s.bbox_y, s.bbox_width, s.bbox_height, s.sensitivity_type, s.detected_text});
    }
    std::vector<RedactPage> list;
    for (auto& [n, p] : pages) list.push_back(std::move(p));
    auto r = redact_pdf(RedactRequest(in.string(), (dir / name).string(), std::move(list), {}, false));
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : RedactResult{};
  }
};

std::string residual_lines(const RedactResult& r) {
  return r.verification.error ? *r.verification.error : std::string();
}

// Emptied address blocks, removed dates and removed names leave labels, salutations and
// places beside the gaps; none of them may be taken for a name that stayed visible.
TEST(ResidualLetters, EveryProposalAcceptedLeavesNoResidual) {
  LetterSet set(24);
  ASSERT_FALSE(set.suggestions.empty());
  const RedactResult r = set.redact("alle.pdf");
  EXPECT_EQ(r.remaining_pii, 0u) << residual_lines(r);
  EXPECT_TRUE(r.output_usable) << residual_lines(r);
  EXPECT_TRUE(fs::exists(set.dir / "alle.pdf"));
}

TEST(ResidualLetters, ANameLeftUnboxedIsCaught) {
  LetterSet set(24);
  const uint32_t page = 7;
  const auto& person = set.letters[page - 1].recipient;
  const std::string full = person.given + " " + person.surname;
  size_t skipped = 0;
  const RedactResult r = set.redact("einer_offen.pdf", [&](const detect::Suggestion& s) {
    const bool hit = s.page_number == page && s.detected_text && s.detected_text->find(full) != std::string::npos;
    skipped += hit;
    return hit;
  });
  ASSERT_GE(skipped, 1u) << full << " was not proposed";
  EXPECT_FALSE(r.output_usable);
  EXPECT_FALSE(fs::exists(set.dir / "einer_offen.pdf"));
  EXPECT_GE(r.remaining_pii, 1u);
  EXPECT_EQ(r.residual_pages, (std::vector<uint32_t>{page}));
  const bool named = std::any_of(r.residual_texts.begin(), r.residual_texts.end(), [&](const PageValue& v) {
    return v.page_number == page && v.text.find(person.surname) != std::string::npos;
  });
  EXPECT_TRUE(named) << residual_lines(r);
}

// A name removed after its title on page 1 stands again, without a title, in the
// signature on page 2 and over a line end on page 1: the patterns alone see neither, the
// accepted value does, and the export is not called verified.
TEST(ResidualPipeline, AnAcceptedValueLeftInClearElsewhereIsResidual) {
  TempDir dir;
  PageSpec first, second;
  first.lines = {{72, 700, 12, "Sehr geehrte Frau J\xfcrgens Wei\xdf,"},
                 {72, 660, 12, "wie besprochen schreibt Ihnen J\xfcrgens"},
                 {72, 646, 12, "Wei\xdf heute noch einmal."}};
  second.lines = {{72, 700, 12,
                   "Mit freundlichen Gr\xfc\xdf"
                   "en"},
                  {72, 660, 12, "J\xfcrgens Wei\xdf"}};
  const std::string bytes = make_pdf({first, second});
  const fs::path in = dir / "brief.pdf", out = dir / "brief_redigiert.pdf";
  write_file(in, bytes);
  // Only the first line's name: the two words after "Frau".
  int after_title = -1;
  Rect name = words_box(bytes, 0, [&](const std::string& w) {
    if (w == "Frau")
      after_title = 0;
    else if (after_title >= 0 && after_title < 2)
      return ++after_title > 0;
    return false;
  });
  name.sensitivity_type = "person";
  name.detected_text = "J\u00fcrgens Wei\u00df";
  auto r = redact_pdf(RedactRequest(in.string(), out.string(), {{1, {name}}}, {}, false));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->output_usable);
  EXPECT_EQ(r->remaining_pii, 2u) << residual_lines(*r);
  EXPECT_EQ(r->residual_pages, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(r->residual_texts,
            (std::vector<PageValue>{{1, "person", "J\u00fcrgens Wei\u00df"}, {2, "person", "J\u00fcrgens Wei\u00df"}}));
  EXPECT_NE(residual_lines(*r).find("S. 2 [person]: \"J\u00fcrgens Wei\u00df\""), std::string::npos)
      << residual_lines(*r);

  // Left visible on purpose where it stands again, the value is kept, not residual.
  RedactRequest kept(in.string(), out.string(), {{1, {name}}, {2, {}}}, {}, false);
  kept.kept_values = {{2, "person", "J\u00fcrgens Wei\u00df"}, {1, "person", "J\u00fcrgens Wei\u00df"}};
  auto k = redact_pdf(std::move(kept));
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ(k->remaining_pii, 0u) << residual_lines(*k);
  EXPECT_EQ(k->kept_values.size(), 2u);
}

// One line of words at y 100, 12 high; each word given with its left edge and width.
ParsedPage line_page(uint32_t number, const std::vector<std::tuple<std::string, float, float>>& words) {
  ParsedPage page;
  page.page_number = number;
  page.width = 595;
  page.height = 842;
  for (const auto& [word, x, width] : words) {
    const auto start = static_cast<uint32_t>(text::scalar_count(page.text));
    page.text += word + " ";
    page.items.push_back(TextItem{word, x, 100, width, 12, number, start, start + static_cast<uint32_t>(text::scalar_count(word)) + 1});
  }
  return page;
}

Rect removed_box(float x, float width, const char* value) {
  Rect r{x, 99, width, 14};
  r.sensitivity_type = "name";
  r.detected_text = value;
  return r;
}

// The re-scan of a scanned output reads the black box as ink: what it reads over or against
// a removed area is no evidence of a value left, on a page read by OCR; a value that stands
// beside the box, or elsewhere, is still found, and so is the accepted name's surname alone.
TEST(ResidualScan, WhatOcrReadsFromARemovedAreaIsNoValue) {
  // "Frau Özdemir wird": the box over "Özdemir" and "ird" read as one word "Bird".
  const Rect ozdemir = removed_box(108, 47, "\u00d6zdemir");
  const ParsedPage bird = line_page(1, {{"Frau", 81, 23}, {"Bird", 107, 71}, {"gebeten,", 183, 46}, {"die", 233, 15}});
  // The box over "Anna" of "Anna Özdemir", read together with the surname beside it.
  const Rect anna = removed_box(108, 26, "Anna \u00d6zdemir");
  const ParsedPage merged = line_page(1, {{"Frau", 81, 23}, {"B\u00d6zdemir", 107, 75}, {"wird", 186, 21}});
  struct Case {
    const char* name;
    ParsedPage page;
    Rect box;
    bool ocr;
    std::vector<std::string> residual;
  } cases[] = {
      {"read across the box on a scan", bird, ozdemir, true, {}},
      {"the same words in a text layer are text", bird, ozdemir, false, {"Bird"}},
      {"a surname beside the box on a scan", merged, anna, true, {"\u00d6zdemir"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult parsed;
    parsed.pages = {c.page};
    parsed.page_count = 1;
    if (c.ocr) parsed.ocr_pages = {1};
    auto r = check_parsed_output(parsed, nullptr, nullptr, {}, {{1, {c.box}}});
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> texts;
    for (const auto& v : r->residual_texts) texts.push_back(v.text);
    EXPECT_EQ(texts, c.residual) << residual_message(*r);
  }
}

// An accepted name stands again on page 2 (the signature of the letter); its surname alone
// stands in the subject line. Both are residual, each with its place on its page, and the
// surname inside the whole name is not counted twice.
TEST(ResidualScan, AcceptedNamesAndTheirSurnamesLeftElsewhereComeWithTheirPlaces) {
  ParseResult parsed;
  parsed.pages = {line_page(1, {{"Betreff:", 72, 40}, {"Steuererkl\u00e4rung", 116, 90}, {"\u00d6zdemir", 210, 45}}),
                  line_page(2, {{"Ay\u015fe", 72, 26}, {"\u00d6zdemir", 102, 45}})};
  parsed.page_count = 2;
  for (const bool ocr : {false, true}) {
    SCOPED_TRACE(ocr ? "scanned" : "text layer");
    parsed.ocr_pages = ocr ? std::vector<uint32_t>{1, 2} : std::vector<uint32_t>{};
    auto r = check_parsed_output(parsed, nullptr, nullptr, {}, {{1, {removed_box(300, 60, "Ay\u015fe \u00d6zdemir")}}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->remaining_pii, 2u) << residual_message(*r);
    EXPECT_EQ(r->residual_texts, (std::vector<PageValue>{{1, "name", "\u00d6zdemir"}, {2, "name", "Ay\u015fe \u00d6zdemir"}}));
    ASSERT_EQ(r->residual_places.size(), 2u);
    EXPECT_EQ(r->residual_places[0], (ResidualPlace{210, 100, 45, 12}));
    EXPECT_EQ(r->residual_places[1], (ResidualPlace{72, 100, 75, 12}));
  }
}

TEST(ResidualPipeline, AnUnreadableOutputFailsTheCheck) {
  TempDir dir;
  auto r = check_residual_pii(dir / "missing.pdf", nullptr, nullptr, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("read redacted output: ", 0), 0u) << r.error().message();
}

}  // namespace
}  // namespace tw
