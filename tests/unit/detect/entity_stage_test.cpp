// The entity-model stage with scripted runners: routing, fallbacks, outcome texts, the
// hit gate, and the stage's effect on the whole detection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "detect/ner_stage.hpp"
#include "detect/pipeline.hpp"
#include "detect_fixtures.hpp"

namespace tw::detect {
namespace {

// Availability by model family and a scripted answer per runner; records the calls.
class FakeRunners : public EntityRunners {
 public:
  // Availability goes by family, the part of a path before the first slash. A case leaves a family
  // out to make the stage skip or replace its runner.
  std::set<std::string> installed;  // "gliner_pii", "gliner2", "gliner", "ner", "xlmr_pii", "bardsai_pii"
  // The keys are the names given to answer() ("gliner-pii", "bert", "secure", "xlmr" and so on),
  // not the family names in installed. A value other than "cancel", "coded" or "io" gives a plain
  // message error.
  std::map<std::string, std::string> fail;  // runner → "msg", "io", "coded", "cancel"; "ocr:<runner>" for OCR subsets
  // Reported by the secure runner only while the gliner2 family is installed; without it the tag
  // is "gliner".
  std::string secure_tag = "gliner2";
  std::vector<std::string> calls;
  // Every runner that succeeds returns this same list. It is empty by default, so the routing
  // cases reach "ok" without a single hit.
  std::vector<EntityHit> hits;

  bool resolves(std::string_view rel) const override {
    // For a path without a slash, find gives npos and the whole path is taken as the family.
    std::string family(rel.substr(0, rel.find('/')));
    return installed.contains(family);
  }
  // The runtime is reported as present, so installed alone decides what can run.
  bool onnx_runtime_found() const override { return true; }

  // Common end of all runners: notes the call, then looks up the scripted failure under the same
  // name, and otherwise returns hits.
  HitsResult answer(const std::string& name, const ParseResult* subset) {
    // A call counts as an OCR pass when the subset handed over lists OCR pages. For a mixed
    // document the stage must therefore leave ocr_pages empty in the text pass, or "secure" would
    // be logged as "ocr:secure".
    bool ocr = subset && !subset->ocr_pages.empty();
    // Logged before the failure lookup, so failed attempts show up in the expected call order too.
    calls.push_back(ocr ? "ocr:" + name : name);
    auto it = fail.find(ocr ? "ocr:" + name : name);
    if (it == fail.end()) return hits;
    if (it->second == "cancel") return std::unexpected(cancelled_error());
    if (it->second == "coded") return std::unexpected(CommandError::coded(ErrorCode::Unknown, "x"));
    if (it->second == "io") return std::unexpected(CommandError::io(IoError::from_errno(5)));
    return std::unexpected(CommandError::msg("model exploded"));
  }
  HitsResult run_gliner_pii(const ParseResult& p, RunContext) override { return answer("gliner-pii", &p); }
  HitsResult run_gliner(const ParseResult& p, RunContext) override { return answer("gliner", &p); }
  HitsResult run_ner(const ParseResult& p, RunContext) override { return answer("bert", &p); }
  TaggedHitsResult run_secure_gliner(const ParseResult& p, RunContext) override {
    auto r = answer("secure", &p);
    if (!r) return std::unexpected(r.error());
    return std::make_pair(std::move(*r), installed.contains("gliner2") ? secure_tag : std::string("gliner"));
  }
  // This runner gets page numbers instead of a subset. The marker turns them back into what
  // answer() checks: a first page of 100 or more means OCR, which matches the numbering in doc().
  // An empty list counts as a text pass.
  HitsResult run_xlmr_pii(const ParseResult&, const std::vector<uint32_t>& pages, RunContext) override {
    ParseResult marker;
    if (!pages.empty() && pages[0] >= 100) marker.ocr_pages = pages;
    return answer("xlmr", &marker);
  }
  // The null subset means that this call is logged as "bardsai" without the OCR prefix, whatever
  // pages it is asked for.
  HitsResult run_bardsai_pii(const ParseResult&, const std::vector<uint32_t>&, RunContext) override {
    return answer("bardsai", nullptr);
  }
};

// Pages 1 and 2 have a text layer; page 100 (when asked for) was read by OCR.
ParseResult doc(bool with_ocr, bool only_ocr = false) {
  ParseResult r;
  if (!only_ocr) {
    r.pages.push_back(test::grid_page(1, "Herr Meier"));
    r.pages.push_back(test::grid_page(2, "Seite zwei"));
  }
  if (with_ocr) {
    r.pages.push_back(test::grid_page(100, "gescannt"));
    r.ocr_pages = {100};
  }
  // The number of pages built, not the highest page number: with OCR this is 3 although the last
  // page is number 100.
  r.page_count = static_cast<uint32_t>(r.pages.size());
  return r;
}

// Checks which runners the stage tries, in which order, and what it reports. With no variant set,
// the expected results are those of the secure path, which treats text pages and OCR pages in
// separate passes.
TEST(EntityStage, RoutingAndOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> variant;
    std::set<std::string> installed;
    std::map<std::string, std::string> fail;
    bool with_ocr;
    bool only_ocr;
    const char* engine;
    const char* status;
    // Runner names in call order, each followed by a comma; an empty string means that no runner
    // was called.
    const char* calls;
  };
  const std::set<std::string> all = {"gliner_pii", "gliner2", "gliner", "ner", "xlmr_pii", "bardsai_pii"};
  // In "secure all fail" the text pass tries four runners and the OCR pass three: bert is not
  // tried on OCR pages although its files are there. The earlier failures are "msg" and the last
  // is "io", and the status is "failed:io". A fallback to xlmr reports "ok_fallback", while one to
  // gliner-pii keeps "ok" and shows the fallback in the engine name.
  const Case cases[] = {
      {"minimal", "minimal", all, {}, false, false, "none", "missing_models", ""},
      {"lite runs bert", "lite", all, {}, false, false, "bert", "ok", "bert,"},
      {"pii without its files", "pii", {"gliner", "ner"}, {}, false, false, "gliner", "ok", "gliner,"},
      {"pii", "pii", all, {}, false, false, "gliner-pii", "ok", "gliner-pii,"},
      {"standard failure", "auto", all, {{"gliner", "msg"}}, false, false, "gliner", "failed:msg", "gliner,"},
      {"standard io failure", "full", {"gliner"}, {{"gliner", "io"}}, false, false, "gliner", "failed:io", "gliner,"},
      {"standard nothing", "auto", {}, {}, false, false, "none", "missing_models", ""},
      {"secure text only", std::nullopt, all, {}, false, false, "gliner2", "ok", "secure,"},
      {"secure all ocr", "secure", {"gliner"}, {}, true, true, "gliner-ocr", "ok", "ocr:secure,"},
      {"secure xlmr fallback", std::nullopt, {"gliner2", "xlmr_pii"}, {{"secure", "msg"}}, false, false, "xlmr-pii",
       "ok_fallback", "secure,xlmr,"},
      {"secure ocr fails", std::nullopt, {"gliner2"}, {{"ocr:secure", "coded"}}, true, false, "gliner2", "partial",
       "secure,ocr:secure,"},
      {"secure none", std::nullopt, {}, {}, true, false, "none", "missing_models", ""},
      {"secure all fail",
       std::nullopt,
       all,
       {{"secure", "msg"}, {"gliner-pii", "msg"}, {"xlmr", "msg"}, {"bert", "msg"}, {"ocr:secure", "msg"},
        {"ocr:gliner-pii", "msg"}, {"ocr:xlmr", "io"}},
       true,
       false,
       "xlmr-pii",
       "failed:io",
       "secure,gliner-pii,xlmr,bert,ocr:secure,ocr:gliner-pii,ocr:xlmr,"},
      {"secure pii fallback both passes",
       std::nullopt,
       {"gliner_pii"},
       {},
       true,
       false,
       "gliner-pii-fallback+gliner-pii-ocr-fallback",
       "ok",
       "gliner-pii,ocr:gliner-pii,"},
  };
  for (const auto& c : cases) {
    FakeRunners r;
    r.installed = c.installed;
    r.fail = c.fail;
    DetectOptions o;
    o.ner_variant = c.variant;
    std::vector<RawMatch> cands;
    auto out = run_entity_stage(doc(c.with_ocr, c.only_ocr), o, r, {}, cands);
    // A failed model is no error of the stage: even the rows in which each attempt fails expect a
    // value, with the failure in the status text.
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->engine_used, c.engine) << c.name;
    EXPECT_EQ(out->status, c.status) << c.name;
    std::string calls;
    for (auto& k : r.calls) calls += k + ",";
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

TEST(EntityStage, BardsaiFusionAndCancellation) {
  FakeRunners r;
  r.installed = {"gliner2", "bardsai_pii"};
  // The tag already holds a plus sign; the stage must append "+bardsai" to it unchanged.
  r.secure_tag = "gliner2+gliner";
  // The upper-case spelling must switch the fusion on.
  setenv("VX_BARDSAI_FUSION", "TRUE", 1);
  std::vector<RawMatch> cands;
  auto out = run_entity_stage(doc(false), DetectOptions{}, r, {}, cands);
  // Cleared before the first assertion, because a failing ASSERT leaves the test at once and the
  // variable would then reach later tests in the process.
  unsetenv("VX_BARDSAI_FUSION");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->engine_used, "gliner2+gliner+bardsai");
  EXPECT_EQ(out->status, "ok");

  FakeRunners c;
  c.installed = {"gliner2"};
  // Cancellation is the one scripted failure that comes back as an error instead of a status text.
  c.fail = {{"secure", "cancel"}};
  auto cancelled = run_entity_stage(doc(false), DetectOptions{}, c, {}, cands);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().wire_code(), "cancelled");

  DetectOptions regex_only;
  regex_only.regex_only = true;
  auto off = run_entity_stage(doc(false), regex_only, c, {}, cands);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->engine_used, "none");
  EXPECT_EQ(off->status, "off");
  // The same fake served the cancelled run, which made one call. A count still at 1 shows that the
  // regex-only run called no runner.
  EXPECT_TRUE(c.calls.size() == 1);
}

TEST(EntityStage, HitGate) {
  ParseResult d;
  d.pages = {test::grid_page(1, "xMaria Schneider 1030 1234567 Finanzamt Mitte geboren 12.03.1985 Kowalczyk"),
             test::grid_page(2, "IBAN DE89")};
  // Page 2 counts as read by OCR, where weaker hits may pass: its iban at 30 is kept, while the
  // iban on page 1 is dropped at 89.
  d.ocr_pages = {2};
  auto hit = [](std::string type, std::string text, uint32_t page, uint32_t s, uint32_t e, uint16_t c) {
    return EntityHit{std::move(type), std::move(text), page, s, e, c};
  };
  struct Case {
    EntityHit h;
    int conf;  // -1: dropped
  };
  // Offsets are characters on the named page. The two page 1 iban rows point past that page's 74
  // characters, and the one at 95 is still kept. Hits on pages 0 and 9, which the document doesn't
  // have, are dropped.
  const Case cases[] = {
      {hit("name", "Ab", 1, 0, 2, 99), -1},
      {hit("iban", "DE89 3704", 1, 100, 109, 95), 54},
      {hit("iban", "DE89 3704", 1, 100, 109, 89), -1},
      {hit("iban", "DE89", 2, 5, 9, 30), 38},
      {hit("name", "Maria Schneider", 1, 1, 16, 90), -1},  // starts inside "xMaria"
      // 48 − 20 = 28, and then a lone unknown word below 80 is no plausible name.
      {hit("name", "Kowalczyk", 1, 65, 74, 50), -1},
      {hit("name", " Kowalczyk", 1, 64, 74, 99), -1},  // glued to the digit before it
      {hit("phone", "030 1234567", 1, 18, 29, 95), -1},  // glued to the digit before it
      {hit("address", "Finanzamt Mitte", 1, 30, 45, 99), -1},
      {hit("address", "Berlin", 0, 0, 6, 99), -1},
      // (1 − 0.55) × 40 + 90 × 0.55 in single precision is exactly 67.5: rounds to 68.
      {hit("birth_date", "12.03.1985", 1, 54, 64, 90), 68},
      {hit("customer_number", "4711 0815", 1, 0, 9, 99), -1},
      {hit("name", "Kowalczyk", 9, 3, 12, 99), -1},
  };
  for (const auto& c : cases) {
    std::vector<RawMatch> out;
    filter_ner_hits({c.h}, d.pages, d.ocr_pages, 2, out);
    if (c.conf < 0) {
      EXPECT_TRUE(out.empty()) << c.h.text;
    } else {
      ASSERT_EQ(out.size(), 1u) << c.h.text;
      EXPECT_EQ(out[0].confidence, c.conf) << c.h.text;
      // The origin given to the filter must be carried by each candidate it emits.
      EXPECT_EQ(out[0].origin, 2);
      EXPECT_EQ(out[0].text, c.h.text);
    }
  }
  // 'Maria Schneider' at 90 on a clean boundary: 80, then min(80, 84) + 15.
  ParseResult clean;
  // The same name at the same 90 is dropped in the table above, where an "x" touches its first
  // letter.
  clean.pages = {test::grid_page(1, "Maria Schneider")};
  std::vector<RawMatch> out;
  filter_ner_hits({hit("name", "Maria Schneider", 1, 0, 15, 90)}, clean.pages, {}, 3, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].confidence, 95);
}

TEST(EntityStage, DocumentWithModelHitsNeverListAndProfiles) {
  const std::string text = "Sehr geehrter Herr Müller,\nTel. 030 1234567 und Anna Berg\nwww https://kanzlei.de/x";
  ParseResult d = test::one_page(text);
  FakeRunners r;
  r.installed = {"gliner2"};
  // Hit offsets count characters, so the search runs on the UTF-32 text. In UTF-8 the two bytes of
  // "ü" would shift the result from 48 to 49.
  uint32_t anna = static_cast<uint32_t>(text::to_u32(text).find(U"Anna"));
  r.hits = {EntityHit{"name", "Anna Berg", 1, anna, anna + 9, 99}, EntityHit{"name", "Müller", 1, 19, 25, 99}};

  // Without models the pattern results are those of a regexOnly run.
  DetectOptions regex_only;
  regex_only.regex_only = true;
  auto patterns = detect_document(d, regex_only);
  auto none = detect_document(d, DetectOptions{});
  ASSERT_TRUE(patterns && none);
  EXPECT_EQ(none->ner_status, "missing_models");
  EXPECT_EQ(none->ner_engine_used, "none");
  EXPECT_EQ(none->suggestions, patterns->suggestions);

  DetectOptions o;
  // Entries must match in spite of letter case and surplus spaces: the first one has to find "Anna
  // Berg".
  o.dictionary_never = {"  ANNA   berg ", "030 1234567"};
  o.industry_pack = "foia";
  // The two null pointers leave out the cancel flag and the app context.
  auto res = detect_document(d, o, nullptr, nullptr, &r);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->ner_engine_used, "gliner2");
  EXPECT_EQ(res->ner_status, "ok");
  // The pattern candidates on the never-list are withheld (the name passes found "Anna
  // Berg" too); the model's "Anna Berg" stays, flagged.
  ASSERT_EQ(res->dictionary_kept.size(), 2u);
  EXPECT_EQ(res->dictionary_kept[0], (DictionaryKeptEntry{"030 1234567", 1, "phone"}));
  EXPECT_EQ(res->dictionary_kept[1], (DictionaryKeptEntry{"Anna Berg", 1, "name"}));
  // Starts as false, so the test also fails if the suggestion is missing altogether.
  bool anna_flagged = false;
  for (const auto& s : res->suggestions) {
    EXPECT_NE(s.sensitivity_type, "url");  // not in the foia profile
    if (s.detected_text == "Anna Berg") {
      anna_flagged = s.dictionary_nie;
      EXPECT_EQ(s.source, "ner");
      // The id is built from source, type, page and character range, here "ner-name-p1-s48-e57".
      EXPECT_EQ(s.id, "ner-name-p1-s" + std::to_string(anna) + "-e" + std::to_string(anna + 9));
    }
  }
  EXPECT_TRUE(anna_flagged);
  EXPECT_EQ(res->industry_pack, "foia");
}

}  // namespace
}  // namespace tw::detect
