// E-mail and web addresses that a PDF broke over a line end after "-", "." or "@": the
// re-scan reads them whole, so an address left in clear is never called verified, while
// a sentence after an address, or a hyphenated word, is not joined into one.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "parse/parse_result.hpp"
#include "redact/residual.hpp"
#include "redact_helpers.hpp"
#include "support/redact_invoke.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

TEST(BrokenAddresses, AreReadWholeOverTheLineEndOnly) {
  struct Case {
    const char* text;  // as the parse gives it: words each with a blank, a line feed per line end
    std::vector<ResidualFinding> found;
  } cases[] = {
      {"Mail: j.weiss@kanzlei- \nweiss.de ", {{1, "email", "j.weiss@kanzlei-weiss.de"}}},
      {"ayse.oezdemir@example. \nde oder ", {{1, "email", "ayse.oezdemir@example.de"}}},
      {"m.schroeder@ \nexample.org ", {{1, "email", "m.schroeder@example.org"}}},
      {"a.b@sub- \ndomain. \nexample.org ", {{1, "email", "a.b@sub-domain.example.org"}}},
      {"Siehe https://www.kanzlei- \nweiss.de/kontakt ", {{1, "url", "https://www.kanzlei-weiss.de/kontakt"}}},
      // A sentence begins after the full stop; a hyphen ends a word's first half; a
      // whole address at a line end is found by the patterns already.
      {"Schreiben Sie an info@kanzlei.de. \nDanach ", {}},
      {"Die Kanzlei- \nGruppe ", {}},
      {"info@kanzlei.de \nweiss.de ", {}},
      // The break on one line is no line end.
      {"j.weiss@kanzlei- weiss.de ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedPage page;
    page.page_number = 1;
    page.text = c.text;
    const auto found = broken_address_findings({page});
    ASSERT_EQ(found.size(), c.found.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].sensitivity_type, c.found[i].sensitivity_type);
      EXPECT_EQ(found[i].text, c.found[i].text);
    }
  }
}

// A PDF from elsewhere that breaks an address after "kanzlei-", exported without a box
// on it: withheld, with the address named whole.
TEST(BrokenAddresses, AnUnboxedBrokenAddressWithholdsTheExport) {
  TempDir dir, data;
  PageSpec page;
  page.lines = {{72, 700, 12, "Ihre Ansprechpartnerin erreichen Sie unter j.weiss@kanzlei-"},
                {72, 686, 12, "weiss.de oder telefonisch im Sekretariat."}};
  const fs::path in = dir / "brief.pdf", out = dir / "brief_geschwaerzt.pdf";
  write_file(in, make_pdf({page}));
  json::Value result = invoke_ok(data.path(), "redact", redact_args(in, out, {}));
  EXPECT_EQ(result["outputUsable"], false) << json::dump(result);
  EXPECT_FALSE(fs::exists(out));
  ASSERT_GE(result["residualTexts"].size(), 1u) << json::dump(result);
  EXPECT_EQ(result["residualTexts"][0]["text"], "j.weiss@kanzlei-weiss.de");
  EXPECT_NE(result["verification"]["error"].get<std::string>().find("\"j.weiss@kanzlei-weiss.de\""), std::string::npos)
      << json::dump(result);

  // Kept as the user chose, the same address passes.
  json::Value args = redact_args(in, out, {});
  args["keptValues"] =
      json::Value::array({{{"pageNumber", 1}, {"sensitivityType", "email"}, {"text", "j.weiss@kanzlei-weiss.de"}}});
  json::Value kept = invoke_ok(data.path(), "redact", args);
  EXPECT_EQ(kept["outputUsable"], true) << json::dump(kept);
}

}  // namespace
}  // namespace tw
