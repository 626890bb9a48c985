// Opening: the password questions, broken files and how engine texts are classified.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "fixtures/parse/text_pdf.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine_bridge/open_pdf.hpp"

namespace tw::pdf {
namespace {

using test::TempDir;

// Checks how opening PDF bytes ends: with a document whose pages can be counted, or with an error
// carrying a wire code and a message. Made, cut and typed-in bytes go through the whole opening
// path, while the classifier is fed binding errors directly, so its choice of code is tested
// without a file. The last test opens hand-built page trees and compares the pages loaded while a
// page tree map exists with known widths. Cases sit in tables, and the tests share no state.
struct OpenCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> password;
  std::string code;  // empty: opens
  std::string message;
};

TEST(OpenPdf, PasswordAndCorruptionProbe) {
  TempDir dir;
  const std::string plain = test::hello_pdf(dir);
  const std::string enc = test::encrypted_pdf(dir);
  // make_pdf returns an empty string when mutool fails, so a missing tool stops the test here
  // instead of showing up as a wrong error code in the table.
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(enc.empty());
  // The three password failures must stay distinct: none given, one that does not match, and one
  // that cannot be passed on. The last needs the explicit length 7, since a plain literal would
  // end at the NUL and try "se"; the NUL is byte 2 counted from 0, as the message says.
  const std::vector<OpenCase> cases = {
      {"plain", plain, std::nullopt, "", ""},
      {"plain with ignored password", plain, "whatever", "", ""},
      {"encrypted, no password", enc, std::nullopt, "password_protected", kPasswordProtectedMessage},
      {"encrypted, wrong password", enc, "nope", "wrong_password", "Das Passwort ist falsch. Bitte erneut versuchen."},
      {"encrypted, right password", enc, "secret", "", ""},
      {"encrypted, NUL in password", enc, std::string("se\0cret", 7), "unknown",
       "PDF öffnen: nul byte found in provided data at position: 2"},
      {"garbage", std::string(200, 'x') + "garbage", std::nullopt, "corrupt_pdf",
       "Dieses PDF ist beschädigt oder kein gültiges PDF-Dokument."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An absent password stays nullopt rather than becoming an empty one. The view points into the
    // case's own string, which outlives the call.
    std::optional<std::string_view> pw;
    if (c.password) pw = *c.password;
    auto doc = open_pdf_document(c.bytes, pw);
    if (c.code.empty()) {
      ASSERT_TRUE(doc.has_value()) << doc.error().message();
      EXPECT_EQ(page_count(*doc).value(), 1);
    } else {
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().wire_code(), c.code);
      EXPECT_EQ(doc.error().message(), c.message);
    }
  }
  // The table compares against the constant itself and would follow a change to it; this pins the
  // wording.
  EXPECT_STREQ(kPasswordProtectedMessage,
               "Dieses PDF ist passwortgeschützt. Bitte entferne den Schutz (z. B. »Als PDF drucken«) und versuche "
               "es erneut.");
}

// A file cut off after its catalog opens by repair but has no pages: the caller's
// page-count check turns that into "empty_pdf".
TEST(OpenPdf, TruncatedFileHasNoPages) {
  TempDir dir;
  const std::string plain = test::hello_pdf(dir);
  // The cut also drops what follows the objects, including the cross-reference data at the end of
  // the file. Were the marker not found, substr would keep the whole file and the count below
  // would be 1.
  auto doc = open_pdf_document(plain.substr(0, plain.find("2 0 obj")), std::nullopt);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  auto count = page_count(*doc);
  ASSERT_TRUE(count.has_value()) << count.error().display();
  EXPECT_EQ(*count, 0);
}

// Bytes that are no PDF at all reach the user as a broken file in German, never as the
// engine's own words.
TEST(OpenPdf, EmptyAndForeignBytesAreCorrupt) {
  // Empty input shares the code of the other rows but has its own message. The ZIP-like row is
  // built with lengths because its NUL bytes would end a literal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", kEmptyFileMessage},
      {"%PDF-1.7\n", kCorruptPdfMessage},
      {"%PDF-", kCorruptPdfMessage},
      {"\n\n  \n", kCorruptPdfMessage},
      {"Sehr geehrte Damen und Herren,\nanbei die Unterlagen.\n", kCorruptPdfMessage},
      {std::string("PK\x03\x04", 4) + std::string(60, '\0'), kCorruptPdfMessage},
      {"\x89PNG\r\n\x1a\n", kCorruptPdfMessage},
  };
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(bytes.substr(0, 12));
    auto doc = open_pdf_document(bytes, std::nullopt);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().wire_code(), "corrupt_pdf");
    EXPECT_EQ(doc.error().message(), message);
  }
}

TEST(ClassifyOpenError, KeywordOrderAndCase) {
  struct Case {
    BindingError error;
    std::string code;
    std::string message;
  };
  // Code 2 leads to both outcomes, so the text decides between them. "xref broken, password
  // needed" fits both and must count as a password question; the upper-case row shows that case
  // does not matter. Text without a known keyword keeps the engine's words behind the caller's
  // prefix.
  const std::vector<Case> cases = {
      {BindingError::mupdf(2, "cannot find startxref"), "corrupt_pdf", kCorruptPdfMessage},
      {BindingError::mupdf(2, "cannot authenticate password"), "password_protected", kPasswordProtectedMessage},
      {BindingError::mupdf(2, "xref broken, password needed"), "password_protected", kPasswordProtectedMessage},
      {BindingError::mupdf(2, "Invalid PDF header"), "corrupt_pdf", kCorruptPdfMessage},
      {BindingError::mupdf(7, "something else"), "unknown",
       "PDF lesen: MuPDF error, code: 7, message: something else"},
      {BindingError::io("UNSUPPORTED ENCRYPTION"), "password_protected", kPasswordProtectedMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.display());
    auto e = classify_pdf_open_error(c.error, "PDF lesen");
    EXPECT_EQ(e.wire_code(), c.code);
    EXPECT_EQ(e.message(), c.message);
  }
}

// The page map serves only trees it describes exactly; every page is then the one the walk
// finds. Pages are told apart by their width.
TEST(PageTreeMap, MapsOnlyTreesItDescribesExactly) {
  // page(101) gives the box [0 0 101 100], so the width names the page.
  auto page = [](int width) { return "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + std::to_string(width) + " 100]>>"; };
  struct Case {
    const char* name;
    // Numbered from 1 in order: the first is the catalog, and "2 0 R" means the second.
    std::vector<std::string> objects;
    bool mapped;
    std::vector<float> widths;  // of the pages that load, in order
  };
  // In the nested tree the root's 3 is one direct page plus the 2 under object 4, read in the
  // order 3, 5, 6. The second tree claims 3 but holds 2. The third counts correctly, yet one kid
  // is a dictionary in place of a reference, which is enough to leave it unmapped.
  const std::vector<Case> cases = {
      {"nested",
       {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Count 3/Kids[3 0 R 4 0 R]>>", page(101),
        "<</Type/Pages/Parent 2 0 R/Count 2/Kids[5 0 R 6 0 R]>>", page(102), page(103)},
       true,
       {101, 102, 103}},
      {"count above the leaves",
       {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Count 3/Kids[3 0 R 4 0 R]>>", page(101), page(102)},
       false,
       {101, 102}},
      {"page written inline",
       {"<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Count 2/Kids[3 0 R <</Type/Page/Parent 2 0 R/MediaBox[0 0 104 100]>>]>>", page(101)},
       false,
       {101, 104}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = pdf_document_from_bytes(fixture::pdf_file(c.objects));
    ASSERT_TRUE(doc.has_value()) << doc.error().display();
    // Stays alive through the loads below, so they run with the map in place; where it is
    // inactive, the pages must load all the same.
    PageTreeMap map(*doc);
    EXPECT_EQ(map.active(), c.mapped);
    // Goes by the expected widths, not by /Count, so the third page claimed by the second tree is
    // not asked for.
    for (size_t i = 0; i < c.widths.size(); ++i) {
      auto p = load_page(*doc, static_cast<int32_t>(i));
      ASSERT_TRUE(p.has_value()) << i;
      auto b = page_bounds(*p);
      ASSERT_TRUE(b.has_value());
      // Exact comparison works because these small whole numbers have exact float values.
      EXPECT_EQ(b->x1 - b->x0, c.widths[i]);
    }
  }
}

}  // namespace
}  // namespace tw::pdf
