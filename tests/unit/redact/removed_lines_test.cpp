// Lines after a text object the redaction removes entirely stay where they were: the
// engine, left alone, writes the next kept line at the sum of the removed objects'
// offsets, and the integrity check then discards the whole export.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "redact/redact_pdf.hpp"
#include "redact_helpers.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

struct RemovedLinesCase {
  const char* name;
  std::string content;  // Helvetica as /F1; the first two objects are the address
  std::vector<std::string> kept;
};

TEST(RedactRemovedLines, LinesAfterAWhollyRemovedTextObjectKeepTheirPlace) {
  const std::string address =
      "BT /F1 12 Tf 72 688 Td (Anna Beispiel) Tj ET\n"
      "BT /F1 12 Tf 72 672 Td (Musterweg 5) Tj ET\n";
  const RemovedLinesCase cases[] = {
      {"Td", address + "BT /F1 12 Tf 400 620 Td (Berlin, 3. Mai) Tj ET\n", {"Berlin,", "Mai"}},
      // TD also sets the leading, which the second line of the object needs.
      {"TD", address + "q 1 0 0 1 0 634 cm BT /F1 12 Tf 400 -14 TD (Berlin) Tj T* (Mai) Tj ET Q\n", {"Berlin", "Mai"}},
      {"later Td", address + "BT /F1 12 Tf 400 620 Td (Berlin) Tj 0 -14 Td (Mai) Tj ET\n", {"Berlin", "Mai"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PageSpec page;
    page.extra = c.content;
    const std::string bytes = make_pdf({page});
    const fs::path in = dir / "brief.pdf", out = dir / "brief_redigiert.pdf";
    write_file(in, bytes);
    auto is_address = [](const std::string& w) {
      return w == "Anna" || w == "Beispiel" || w == "Musterweg" || w == "5";
    };
    const Rect box = words_box(bytes, 0, is_address, 2.0f);
    auto r = redact_pdf(RedactRequest(in.string(), out.string(), {{1, {box}}}, {}, false));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->output_usable) << r->verification.error.value_or("");
    ASSERT_TRUE(fs::exists(out));
    const std::string redacted = read_file(out);
    const std::string text = pdftotext(out);
    EXPECT_EQ(text.find("Anna"), std::string::npos) << text;
    EXPECT_EQ(text.find("Musterweg"), std::string::npos) << text;
    for (const auto& word : c.kept) {
      SCOPED_TRACE(word);
      auto pick = [&](const std::string& w) { return w == word; };
      const Rect before = words_box(bytes, 0, pick, 0.0f);
      const Rect after = words_box(redacted, 0, pick, 0.0f);
      EXPECT_LE(std::fabs(after.x - before.x), 1.0f);
      EXPECT_LE(std::fabs(after.y - before.y), 1.0f);
      EXPECT_LE(std::fabs(after.width - before.width), 1.0f);
    }
  }
}

}  // namespace
}  // namespace tw
