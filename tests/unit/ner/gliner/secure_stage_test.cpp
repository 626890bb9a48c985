// The secure stage's choices between GLiNER2 and x-large, its tags, its dual-pass switch
// and the merge of the two lists, with scripted runners.
#include "ner/gliner/secure_stage.hpp"

#include <gtest/gtest.h>

#include "support/model_store.hpp"

namespace tw::ner::gliner {
namespace {

using detect::EntityHit;
using detect::HitsResult;
using tw::test::ScopedEnv;

// Page, start and end are neighbours of the same integer type, so two swapped arguments would
// still compile. The order here has to follow EntityHit's field order.
EntityHit hit(std::string type, std::string text, uint32_t page, uint32_t start, uint32_t end, uint16_t conf) {
  return EntityHit{std::move(type), std::move(text), page, start, end, conf};
}

// One scripted outcome per model; counts the calls.
struct Script {
  bool g2_installed = true;
  bool xl_installed = true;
  // The default hits differ in text and range (0..4 against 10..14), so the merge keeps both and a
  // dual-pass row can expect 2 hits.
  HitsResult g2 = std::vector<EntityHit>{hit("name", "Anna", 1, 0, 4, 80)};
  HitsResult xl = std::vector<EntityHit>{hit("name", "Bert", 1, 10, 14, 70)};
  int g2_calls = 0;
  int xl_calls = 0;

  // The lambdas hold `this`, so the Script must outlive the runners and stay where it is. They
  // read the fields when called, which lets a test change flags or results right up to run().
  SecureStageRunners runners() {
    SecureStageRunners r;
    r.gliner2_available = [this] { return g2_installed; };
    r.xlarge_files = [this] { return xl_installed; };
    r.run_gliner2 = [this](const ParseResult&, detect::RunContext) {
      ++g2_calls;
      return g2;
    };
    r.run_gliner = [this](const ParseResult&, detect::RunContext) {
      ++xl_calls;
      return xl;
    };
    return r;
  }
  // The ParseResult can be empty because the scripted runners ignore their arguments.
  detect::TaggedHitsResult run() { return run_secure_gliner(ParseResult{}, {}, runners()); }
};

// The two texts differ so that a row can tell whose error came back when both models fail.
const CommandError kG2Error = CommandError::msg("gliner2 encoder run: boom");
const CommandError kXlError = CommandError::msg("gliner ort run: bang");

TEST(SecureStage, TagsAndFallbacks) {
  struct Case {
    const char* what;
    // nullopt leaves the variable unset, while "" sets it to an empty value; both keep the dual
    // pass on.
    std::optional<std::string> dual;
    bool g2_installed, xl_installed, g2_fails, xl_fails;
    std::string tag;       // empty: an error
    std::string error;     // the error's text
    int g2_calls, xl_calls;
    size_t hits;
  };
  // With one model installed the switch changes nothing. In a single pass x-large runs after a
  // gliner2 failure, and the arrow in the tag records that. In a dual pass both run, and if one
  // fails the tag names the survivor alone, without an arrow. When both fail, x-large's error is
  // the one returned.
  const Case cases[] = {
      {"only x-large, dual pass off", "0", false, true, false, false, "gliner", "", 0, 1, 1},
      {"only x-large, dual pass on", std::nullopt, false, true, false, false, "gliner", "", 0, 1, 1},
      {"only x-large fails", std::nullopt, false, true, false, true, "", kXlError.message(), 0, 1, 0},
      {"only gliner2", std::nullopt, true, false, false, false, "gliner2", "", 1, 0, 1},
      {"only gliner2 fails: no fallback", std::nullopt, true, false, true, false, "", kG2Error.message(), 1, 0, 0},
      {"single pass", "FALSE", true, true, false, false, "gliner2", "", 1, 0, 1},
      {"single pass falls back", "0", true, true, true, false, "gliner2->gliner", "", 1, 1, 1},
      {"single pass, both fail", "false", true, true, true, true, "", kXlError.message(), 1, 1, 0},
      {"dual pass", std::nullopt, true, true, false, false, "gliner2+gliner", "", 1, 1, 2},
      {"dual pass with an off-like value", "off", true, true, false, false, "gliner2+gliner", "", 1, 1, 2},
      {"dual pass, gliner2 fails", "", true, true, true, false, "gliner", "", 1, 1, 1},
      {"dual pass, x-large fails", " false", true, true, false, true, "gliner2", "", 1, 1, 1},
      {"dual pass, both fail", std::nullopt, true, true, true, true, "", kXlError.message(), 1, 1, 0},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VX_DUAL_PASS", c.dual);
    Script s;
    s.g2_installed = c.g2_installed;
    s.xl_installed = c.xl_installed;
    if (c.g2_fails) s.g2 = std::unexpected(kG2Error);
    if (c.xl_fails) s.xl = std::unexpected(kXlError);
    auto r = s.run();
    // Error rows never reach the hits check, so their 0 in that column is not tested.
    if (c.tag.empty()) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(r->second, c.tag) << c.what;
      EXPECT_EQ(r->first.size(), c.hits) << c.what;
    }
    // Checked for success and error alike: the row "only gliner2 fails" needs 1 and 0 here to
    // prove that x-large was not tried.
    EXPECT_EQ(s.g2_calls, c.g2_calls) << c.what;
    EXPECT_EQ(s.xl_calls, c.xl_calls) << c.what;
  }
}

TEST(SecureStage, CancellationEndsTheStage) {
  // Both modes must stop at a cancelled gliner2. An ordinary error would lead on to x-large, so
  // xl_calls staying 0 shows that cancellation is told apart, and that gliner2 runs first even in
  // a dual pass.
  for (const char* dual : {"0", "1"}) {
    ScopedEnv env("VX_DUAL_PASS", dual);
    Script first;
    first.g2 = std::unexpected(cancelled_error());
    ::testing::internal::CaptureStderr();
    auto r = first.run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "cancellation is not logged";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(first.xl_calls, 0) << dual;
  }
  ScopedEnv env("VX_DUAL_PASS", std::nullopt);
  Script second;
  // Here gliner2 has already delivered its hit. An ordinary x-large failure would return that hit
  // under the tag "gliner2"; a cancellation discards it and becomes the result.
  second.xl = std::unexpected(cancelled_error());
  auto r = second.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
}

TEST(SecureStage, FailuresAreLogged) {
  ScopedEnv env("VX_DUAL_PASS", std::nullopt);
  Script s;
  s.xl_installed = false;
  s.g2 = std::unexpected(kG2Error);
  ::testing::internal::CaptureStderr();
  (void)s.run();
  // A substring search, so other output on stderr does not break the test. The runner's own
  // message has to follow the fixed prefix.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "[detect] gliner2 failed; falling back to x-large (gliner): gliner2 encoder run: boom"),
            std::string::npos);
}

// The value is compared as a whole, ignoring case but not blanks: "fAlSe" and "0" switch off,
// while " false", "false\n" and "00" leave the dual pass on.
TEST(SecureStage, DualPassSwitch) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{nullptr, true}, {"false", false}, {"FALSE", false}, {"fAlSe", false}, {"0", false},
                        {"off", true},   {"no", true},     {"", true},       {" false", true}, {"false\n", true},
                        {"00", true},    {"1", true}};
  for (const auto& c : cases) EXPECT_EQ(dual_pass_enabled(c.value), c.on) << (c.value ? c.value : "(unset)");
}

TEST(SecureStage, MergeKeepsTheFirstUnlessStrictlyMoreConfident) {
  struct Case {
    const char* what;
    std::vector<EntityHit> in;
    std::vector<EntityHit> want;
  };
  // The double blank and the mixed case, umlaut included, must not keep these hits apart. Ranges
  // 10..22 and 15..28 share 15..22, so they count as one find.
  const EntityHit xl = hit("name", "Anna  Müller", 2, 10, 22, 80);
  const EntityHit g2_better = hit("name", "anna MÜLLER", 2, 15, 28, 85);
  const EntityHit g2_equal = hit("name", "anna müller", 2, 15, 28, 80);
  // Hits are merged when type, page and folded text agree and the ranges overlap. The rows after
  // the tie break one of these conditions at a time, with confidence 90 against 80, so a wrong
  // merge would drop x-large's hit. Ends are exclusive: 10..22 and 22..33 share no character.
  const Case cases[] = {
      {"higher confidence replaces in place", {xl, g2_better}, {g2_better}},
      {"a tie keeps x-large", {xl, g2_equal}, {xl}},
      {"disjoint ranges of the same name", {xl, hit("name", "Anna Müller", 2, 40, 51, 90)},
       {xl, hit("name", "Anna Müller", 2, 40, 51, 90)}},
      {"ranges that only touch", {xl, hit("name", "Anna Müller", 2, 22, 33, 90)},
       {xl, hit("name", "Anna Müller", 2, 22, 33, 90)}},
      {"another page", {xl, hit("name", "Anna Müller", 3, 10, 22, 90)}, {xl, hit("name", "Anna Müller", 3, 10, 22, 90)}},
      {"another type", {xl, hit("address", "Anna Müller", 2, 10, 22, 90)},
       {xl, hit("address", "Anna Müller", 2, 10, 22, 90)}},
      {"another text", {xl, hit("name", "Anna Meier", 2, 10, 22, 90)}, {xl, hit("name", "Anna Meier", 2, 10, 22, 90)}},
  };
  // Text is compared exactly here, so the check also shows which spelling and which range
  // survived, not just that one hit is left.
  auto same = [](const EntityHit& a, const EntityHit& b) {
    return a.sensitivity_type == b.sensitivity_type && a.text == b.text && a.page_number == b.page_number &&
           a.start == b.start && a.end == b.end && a.confidence == b.confidence;
  };
  for (const auto& c : cases) {
    auto got = merge_gliner_hits(c.in);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], c.want[i])) << c.what << " #" << i;
  }

  // Dual pass: x-large's list first, so its hit survives a tie; duplicates within one
  // list are reduced too.
  ScopedEnv env("VX_DUAL_PASS", std::nullopt);
  Script s;
  // Three hits go in and one comes out: the repeated x-large hit collapses, then gliner2's equal
  // 80 fails to replace it.
  s.xl = std::vector<EntityHit>{xl, xl};
  s.g2 = std::vector<EntityHit>{g2_equal};
  auto r = s.run();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->first.size(), 1u);
  EXPECT_TRUE(same(r->first[0], xl));
}

}  // namespace
}  // namespace tw::ner::gliner
