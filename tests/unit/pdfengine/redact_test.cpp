// Redaction: the word under a box disappears, its neighbours stay; covered vector paths
// are removed, partly covered ones stay; the file stays valid.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "fixtures.hpp"
#include "fixtures/parse/text_pdf.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/internal/redact_apply.hpp"
#include "pdfengine/redact.hpp"
#include "pdfengine/text_page.hpp"

namespace tw::pdf {
namespace {

using test::TempDir;

// Two rectangles at the height of the text: one inside the word "secret" (x 52..88),
// one reaching past it. A third, inside a form XObject, also under the word.
const char* kContent =
    "BT /Helv 12 Tf 20 150 Td (Hello secret world) Tj ET\n"
    "0 0 1 rg 60 150 10 4 re f\n"
    "0 1 0 rg 80 150 30 4 re f\n"
    "1 0 0 RG 0.5 w 54 148 m 58 148 l S\n";

Rect word_box(const PdfPage& page, const std::string& word) {
  auto text = new_text_page(page);
  for (const auto& w : text_page_words(*text)) {
    if (w.text == word) return w.bbox;
  }
  return {};
}

size_t count_matches(const std::string& text, const std::string& pattern) {
  std::regex re(pattern);
  return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(Redaction, WordAndCoveredLineArtAreRemoved) {
  TempDir dir;
  const std::string bytes = test::make_pdf(dir, "red", test::kHelloHeader, kContent);
  auto doc = pdf_document_from_bytes(bytes);
  ASSERT_TRUE(doc.has_value());
  {
    auto page = load_page(*doc, 0);
    ASSERT_TRUE(page.has_value());
    Rect box = word_box(*page, "secret");
    ASSERT_GT(box.width(), 0);
    box = {box.x0 - 0.5f, box.y0 - 1, box.x1 + 0.5f, box.y1 + 1};
    auto annot = add_redact_annotation(*page, box);
    ASSERT_TRUE(annot.has_value()) << annot.error().display();
    // The runs the redaction hands out are those measured for its areas beforehand.
    auto expected = removed_text_widths(*page, {box});
    ASSERT_TRUE(expected.has_value());
    ASSERT_FALSE(expected->empty());
    std::vector<RemovedRunWidths> removed;
    auto done = redact_page(*page, false, &removed);
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_TRUE(*done);
    ASSERT_EQ(removed.size(), expected->size());
    for (size_t i = 0; i < removed.size(); ++i) {
      EXPECT_EQ(removed[i].widths, (*expected)[i].widths);
      EXPECT_EQ(removed[i].size, (*expected)[i].size);
    }
  }
  auto out = dir / "out.pdf";
  ASSERT_TRUE(save_pdf_document(*doc, out.string(), WriteOptions{}).has_value());

  const std::string text = test::run_command("pdftotext '" + out.string() + "' - 2>&1");
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("Hello"), std::string::npos) << text;
  EXPECT_NE(text.find("world"), std::string::npos) << text;

  int status = 0;
  test::run_command("qpdf --check '" + out.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0);

  const std::string qdf = test::run_command("qpdf --qdf --object-streams=disable '" + out.string() + "' - 2>/dev/null");
  EXPECT_EQ(count_matches(qdf, R"(\b60 150 10 4 re\b)"), 0u) << qdf;
  EXPECT_EQ(count_matches(qdf, R"(\b80 150 30 4 re\b)"), 1u) << qdf;
  EXPECT_EQ(count_matches(qdf, R"(\b54 148 m\b)"), 0u) << qdf;
}

// A PDF written by hand (mutool create makes neither forms nor optional content):
// catalog 1, pages 2, page 3 with the given resources and content 4, then `extra` objects.
std::string hand_pdf(const std::string& catalog_extra, const std::string& resources, const std::string& content,
                     const std::vector<std::string>& extra) {
  std::vector<std::string> objects = {
      "<</Type/Catalog/Pages 2 0 R" + catalog_extra + ">>", "<</Type/Pages/Count 1/Kids[3 0 R]>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Resources" + resources + "/Contents 4 0 R>>",
      "<</Length " + std::to_string(content.size()) + ">>stream\n" + content + "\nendstream"};
  objects.insert(objects.end(), extra.begin(), extra.end());
  return fixture::pdf_file(objects, "1.7");
}

// A form drawn on the page holds a covered path and an uncovered one.
TEST(Redaction, CoveredPathInsideAFormIsRemoved) {
  TempDir dir;
  const std::string form_content = "0 0 1 rg 5 5 10 10 re f 0 1 0 rg 0 0 100 100 re f\n";
  const std::string pdf =
      hand_pdf("", "<</XObject<</Fm0 5 0 R>>>>", "q 1 0 0 1 50 50 cm /Fm0 Do Q\n",
               {"<</Type/XObject/Subtype/Form/BBox[0 0 100 100]/Length " + std::to_string(form_content.size()) +
                ">>stream\n" + form_content + "\nendstream"});

  auto doc = pdf_document_from_bytes(pdf);
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  {
    auto page = load_page(*doc, 0);
    ASSERT_TRUE(page.has_value());
    // Form square 5..15 sits at 55..65 in user space, i.e. y 135..145 in page space.
    auto annot = add_redact_annotation(*page, Rect{54, 134, 66, 146});
    ASSERT_TRUE(annot.has_value());
    ASSERT_TRUE(redact_page(*page, false).has_value());
  }
  auto out = dir / "form.pdf";
  ASSERT_TRUE(save_pdf_document(*doc, out.string(), WriteOptions{}).has_value());
  int status = 0;
  test::run_command("qpdf --check '" + out.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  const std::string qdf = test::run_command("qpdf --qdf --object-streams=disable '" + out.string() + "' - 2>/dev/null");
  EXPECT_EQ(count_matches(qdf, R"(\b5 5 10 10 re\b)"), 0u) << qdf;
  EXPECT_GE(count_matches(qdf, R"(\b0 0 100 100 re\b)"), 1u) << qdf;
}

// Content in a hidden optional-content group is not line art of the view: it survives a
// rewrite of the page untouched.
TEST(Redaction, HiddenOptionalContentSurvivesTheFilter) {
  TempDir dir;
  const std::string pdf = hand_pdf(
      "/OCProperties<</OCGs[5 0 R]/D<</OFF[5 0 R]>>>>", "<</Properties<</oc1 5 0 R>>>>",
      "0 0 1 rg 10 10 5 5 re f\n/OC /oc1 BDC 1 0 0 rg 100 100 7 7 re f EMC\n", {"<</Type/OCG/Name(Hidden)>>"});
  auto doc = pdf_document_from_bytes(pdf);
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  {
    auto page = load_page(*doc, 0);
    ASSERT_TRUE(page.has_value());
    // Covers the visible square (user 10..15 → page y 185..190) only.
    ASSERT_TRUE(add_redact_annotation(*page, Rect{8, 183, 17, 192}).has_value());
    ASSERT_TRUE(redact_page(*page, false).has_value());
  }
  auto out = dir / "oc.pdf";
  ASSERT_TRUE(save_pdf_document(*doc, out.string(), WriteOptions{}).has_value());
  const std::string qdf = test::run_command("qpdf --qdf --object-streams=disable '" + out.string() + "' - 2>/dev/null");
  EXPECT_EQ(count_matches(qdf, R"(\b10 10 5 5 re\b)"), 0u) << qdf;
  EXPECT_EQ(count_matches(qdf, R"(\b100 100 7 7 re\b)"), 1u) << qdf;
}

// The redaction that reads each page's areas once must do exactly what the engine's own
// does: text on the page and in a form, a link and a free text meeting a box, one that
// does not, an area given as QuadPoints, black boxes or none; a page with an image is
// handed to the engine. Both saved files must be the same bytes.
TEST(Redaction, AreasReadOnceRedactLikeTheEngine) {
  TempDir dir;
  const std::string form = "BT /Helv 12 Tf 0 5 Td (Form secret text) Tj ET";
  const std::string image = "\x10\x80\xf0\x40";
  for (const bool with_image : {false, true}) {
    for (const bool black : {false, true}) {
      SCOPED_TRACE(testing::Message() << "image " << with_image << ", black boxes " << black);
      const std::string content = std::string("BT /Helv 12 Tf 20 150 Td (Hello secret world) Tj ET\n"
                                              "BT /Helv 10 Tf 20 100 Td (Second line kept) Tj ET\n"
                                              "q 1 0 0 1 20 40 cm /Fm0 Do Q\n") +
                                  (with_image ? "q 60 0 0 60 100 20 cm /Im0 Do Q\n" : "");
      const std::string pdf = hand_pdf(
          "", "<</Font<</Helv 5 0 R>>/XObject<</Fm0 6 0 R/Im0 10 0 R>>>>/Annots[7 0 R 8 0 R 9 0 R]", content,
          {"<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
           "<</Type/XObject/Subtype/Form/BBox[0 0 180 20]/Resources<</Font<</Helv 5 0 R>>>>/Length " +
               std::to_string(form.size()) + ">>stream\n" + form + "\nendstream",
           "<</Type/Annot/Subtype/Link/Rect[40 145 100 165]/Border[0 0 0]>>",
           "<</Type/Annot/Subtype/FreeText/Rect[50 140 90 170]/Contents(near)/DA(/Helv 12 Tf 0 g)>>",
           "<</Type/Annot/Subtype/FreeText/Rect[150 180 190 195]/Contents(far)/DA(/Helv 12 Tf 0 g)>>",
           "<</Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceGray/BitsPerComponent 8/Length 4>>"
           "stream\n" + image + "\nendstream"});
      std::string saved[2];
      for (int engine = 0; engine < 2; ++engine) {
        auto doc = pdf_document_from_bytes(pdf);
        ASSERT_TRUE(doc.has_value()) << doc.error().display();
        {
          auto page = load_page(*doc, 0);
          ASSERT_TRUE(page.has_value());
          std::vector<PdfAnnotation> annots;
          auto text = new_text_page(*page);
          ASSERT_TRUE(text.has_value());
          for (const auto& w : text_page_words(*text)) {
            if (w.text != "secret" && w.text != "kept") continue;
            auto a = add_redact_annotation(*page, Rect{w.bbox.x0 - 1, w.bbox.y0 - 1, w.bbox.x1 + 1, w.bbox.y1 + 1});
            ASSERT_TRUE(a.has_value());
            // The area over "kept" as two quads: the word and a slice of the image's corner.
            if (w.text == "kept") {
              ASSERT_TRUE(detail::call([&](fz_context* ctx) {
                pdf_obj* q = pdf_new_array(ctx, page->owner(), 16);
                for (float v : {80.f, 105.f, 120.f, 105.f, 80.f, 95.f, 120.f, 95.f, 150.f, 30.f, 170.f, 30.f, 150.f,
                                20.f, 170.f, 20.f})
                  pdf_array_push_real(ctx, q, v);
                pdf_dict_put_drop(ctx, pdf_annot_obj(ctx, a->raw()), PDF_NAME(QuadPoints), q);
              }));
            }
            annots.push_back(std::move(*a));
          }
          ASSERT_EQ(annots.size(), 3u);
          annots.clear();
          pdf_redact_options opts{black ? 1 : 0, PDF_REDACT_IMAGE_PIXELS};
          int done = 0;
          detail::RedactionScratch scratch;
          ASSERT_TRUE(detail::call([&](fz_context* ctx) {
            done = engine ? pdf_redact_page(ctx, page->owner(), page->raw(), &opts)
                          : detail::apply_redactions(ctx, page->owner(), page->raw(), &opts, scratch);
          }));
          EXPECT_EQ(done, 1);
          if (!engine) {
            EXPECT_EQ(scratch.met_image, with_image);
          }
        }
        WriteOptions o;
        o.garbage = 4;
        auto bytes = pdf_document_bytes(*doc, o);
        ASSERT_TRUE(bytes.has_value());
        saved[engine] = std::move(*bytes);
      }
      EXPECT_EQ(saved[0], saved[1]);
      EXPECT_EQ(saved[0].find("secret"), std::string::npos) << saved[0];
      EXPECT_EQ(saved[0].find("kept"), std::string::npos);
      EXPECT_NE(saved[0].find("Hello"), std::string::npos);
      EXPECT_EQ(saved[0].find("/Link"), std::string::npos);
      EXPECT_EQ(saved[0].find("(near)"), std::string::npos);
      EXPECT_NE(saved[0].find("(far)"), std::string::npos);
      if (black) {
        EXPECT_NE(saved[0].find(" l\nf\n"), std::string::npos);
      }
    }
  }
}

TEST(Redaction, InvalidAreasAreRefusedBeforeAnyAnnotationExists) {
  TempDir dir;
  auto doc = pdf_document_from_bytes(test::hello_pdf(dir));
  ASSERT_TRUE(doc.has_value());
  auto page = load_page(*doc, 0);
  ASSERT_TRUE(page.has_value());
  const float nan = std::nanf("");
  for (const Rect& r : {Rect{10, 10, 10, 20}, Rect{10, 20, 30, 10}, Rect{nan, 0, 10, 10}}) {
    auto a = add_redact_annotation(*page, r);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().kind(), BindingError::Kind::InvalidArgument);
    EXPECT_EQ(a.error().display(), "invalid argument: redaction annotation requires a non-empty valid area");
  }
  auto none = redact_page(*page, true);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace tw::pdf
