// The re-scan of a saved output: classification of findings against kept values, the
// message lines, and the fail-closed decision of the pipeline end to end.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/format.hpp"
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

TEST(ResidualPipeline, AnUnreadableOutputFailsTheCheck) {
  TempDir dir;
  auto r = check_residual_pii(dir / "missing.pdf", nullptr, nullptr, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("read redacted output: ", 0), 0u) << r.error().message();
}

}  // namespace
}  // namespace tw
