// Generic documents of the import, page conversion, and the page ownership guard.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/font.hpp"
#include "pdfengine/pixmap.hpp"
#include "pdfengine/shape.hpp"
#include "pdfengine/text_page.hpp"

namespace tw::pdf {
namespace {

using test::TempDir;

// Checks documents opened from a byte buffer, conversion of their pages to PDF, HTML layout,
// built-in font metrics and the guard against mixing documents. The helper joins the words of a
// page without separators, so the conversion test can tell pages apart by one word each. That test
// saves a three-page PDF to bytes, reopens it as a generic document and converts it back into a
// PDF.
std::string page_text(const PdfDocument& doc, int index) {
  auto page = load_page(doc, index);
  auto text = new_text_page(*page);
  std::string out;
  for (const auto& w : text_page_words(*text)) out += w.text;
  return out;
}

TEST(EngineDocuments, PagesAreConvertedInTheAskedDirection) {
  TempDir dir;
  // Three pages reading One, Two, Three, converted backwards through the engine's own
  // PDF-writing device.
  const std::string bytes = test::make_pdf(dir, "p1", "%%MediaBox 0 0 200 100\n%%Font Helv Helvetica\n",
                                           "BT /Helv 12 Tf 10 50 Td (One) Tj ET\n");
  std::string merged;
  {
    auto doc = pdf_document_from_bytes(bytes);
    ASSERT_TRUE(doc.has_value());
    for (const char* word : {"Two", "Three"}) {
      // Index -1 appends, so the order becomes One, Two, Three.
      auto page = new_pdf_page(*doc, -1, 200, 100);
      ASSERT_TRUE(page.has_value());
      auto shape = new_shape(*page);
      ASSERT_TRUE(insert_text(*shape, 10, 50, word, default_text_options()).has_value());
      ASSERT_TRUE(commit_shape(*shape, *doc).has_value());
    }
    merged = pdf_document_bytes(*doc, WriteOptions{}).value();
  }
  auto buffer = buffer_from_bytes(merged);
  ASSERT_TRUE(buffer.has_value());
  auto generic = open_engine_document(*buffer, "application/pdf");
  ASSERT_TRUE(generic.has_value()) << generic.error().display();
  ASSERT_EQ(page_count(*generic).value(), 3);
  ASSERT_TRUE(layout_document(*generic, 0, 0, 12).has_value());  // not reflowable: nothing happens

  // 45 is not a multiple of 90, so the conversion fails with an engine error instead of rounding
  // the angle.
  auto rotated = convert_pages_to_pdf(*generic, 0, 0, 45);
  ASSERT_FALSE(rotated.has_value());
  EXPECT_EQ(rotated.error().display(), "MuPDF error, code: 1, message: rotation not multiple of 90");

  // A first page above the last one reverses the order: pages 2, 1, 0 become output pages 0, 1, 2.
  // The quarter turn swaps the sides of the 200 x 100 pages.
  auto out = convert_pages_to_pdf(*generic, 2, 0, 90);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_EQ(page_count(*out).value(), 3);
  EXPECT_EQ(page_text(*out, 0), "Three");
  EXPECT_EQ(page_text(*out, 1), "Two");
  EXPECT_EQ(page_text(*out, 2), "One");
  auto page = load_page(*out, 0);
  auto bounds = page_bounds(*page).value();
  EXPECT_EQ(bounds.width(), 100);  // rotated by 90
  EXPECT_EQ(bounds.height(), 200);

  // The explicit length 3 keeps the zero byte in the string; without it the literal would end
  // after "a".
  EXPECT_EQ(open_engine_document(*buffer, std::string("a\0b", 3)).error().kind(), BindingError::Kind::Nul);
}

TEST(EngineDocuments, HtmlIsLaidOut) {
  auto buffer = buffer_from_bytes(std::string_view("<html><body><p>Hallo Welt</p></body></html>"));
  auto doc = open_engine_document(*buffer, "text/html");
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  // Width 0 is refused, and the same document can still be laid out with valid sizes afterwards.
  auto bad = layout_document(*doc, 0, 800, 12);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "MuPDF error, code: 1, message: invalid width or height");
  ASSERT_TRUE(layout_document(*doc, 400, 600, 12).has_value());
  EXPECT_EQ(page_count(*doc).value(), 1);
}

TEST(Fonts, MetricsOfTheBuiltInHelvetica) {
  auto font = base14_font("Helvetica");
  ASSERT_TRUE(font.has_value());
  EXPECT_GT(font->ascender(), 0.6f);
  EXPECT_LT(font->descender(), -0.1f);
  auto gid = encode_character(*font, 'M');
  ASSERT_TRUE(gid.has_value());
  // The advance is a fraction of the font size: at 12 pt an M moves the pen by about 0.833 x 12 =
  // 10 pt.
  EXPECT_NEAR(glyph_advance(*font, *gid).value(), 0.833f, 0.01f);
  EXPECT_FALSE(base14_font("/tmp/not-a-font").has_value());
}

TEST(PageOwnershipDeathTest, PageOfAnotherDocumentStopsTheProgram) {
  auto a = new_pdf_document();
  auto b = new_pdf_document();
  auto page = new_pdf_page(*a, -1, 100, 100);
  ASSERT_TRUE(page.has_value());
  // The statement runs in a child process, which must die with this text on stderr; the test
  // process itself goes on.
  EXPECT_DEATH(check_page_ownership(*page, *b), "PdfPage ownership mismatch");
}

}  // namespace
}  // namespace tw::pdf
