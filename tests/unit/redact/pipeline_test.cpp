// redact_pdf end to end on small fixtures, checked with the independent PDF tools.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "commands/app_context.hpp"
#include "base/events.hpp"
#include "redact/redact_pdf.hpp"
#include "redact/staged_output.hpp"
#include "redact_helpers.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

struct Fixture {
  TempDir dir;
  fs::path in = dir / "brief.pdf";
  fs::path out = dir / "brief_redigiert.pdf";
  std::string bytes;
  explicit Fixture(const std::vector<PageSpec>& pages) : bytes(make_pdf(pages)) { write_file(in, bytes); }
  RedactRequest request(std::vector<RedactPage> pages, std::string_view style = "black") const {
    return with_redaction_style(RedactRequest(in.string(), out.string(), std::move(pages), {}, false), style);
  }
  Rect iban_box() const { return words_box(bytes, 0, is_iban_part); }
};

TEST(RedactPipeline, BlackRemovesTheIbanAndKeepsItsNeighbours) {
  Fixture f({letter_page()});
  ASSERT_TRUE(qpdf_check(f.in));
  const Rect box = f.iban_box();
  auto r = redact_pdf(f.request({{1, {box}}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->output_usable);
  EXPECT_EQ(r->total_redactions, 1u);
  EXPECT_EQ(r->pages_affected, 1u);
  EXPECT_TRUE(r->verification.passed);
  ASSERT_EQ(r->verification.details.size(), 1u);
  EXPECT_TRUE(r->verification.details[0].verified);

  const std::string text = pdftotext(f.out);
  EXPECT_EQ(text.find("DE89"), std::string::npos) << text;
  EXPECT_EQ(text.find("3704"), std::string::npos) << text;
  EXPECT_NE(text.find("Kontoinhaber Max Muster"), std::string::npos) << text;
  EXPECT_NE(text.find("IBAN"), std::string::npos) << text;
  EXPECT_NE(text.find("Mit freundlichen"), std::string::npos) << text;
  EXPECT_TRUE(qpdf_check(f.out));
  // The removed area is painted black.
  const float s = 2.0f;
  EXPECT_LT(box_stats(render_file_page(f.out, 0, s), box, s, 1.0f).max, 10.0);
  // Only the output exists in the folder: no staging file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator()), 2);
}

// Lines set closer than the font's box is high: a word's box reaches a little into the
// next line. Glyphs it only grazes stay (the engine keeps them), and the proof must not
// count them as text left in the box; a box reaching deeper takes them, and the proof
// sees none.
TEST(RedactPipeline, TightLinesAreProvenAsTheEngineRemoves) {
  for (const float lead : {13.0f, 14.0f, 14.5f, 16.0f}) {
    SCOPED_TRACE(lead);
    PageSpec page;
    page.lines = {{72, 700, 11, "Kontoinhaber Max Muster wohnt in Berlin"},
                  {72, 700 - lead, 11, "Heute ist ein schoener Tag bei der Bank"}};
    Fixture f({page});
    const Rect box = words_box(f.bytes, 0, [](const std::string& w) { return w == "Muster"; }, 0.0f);
    auto r = redact_pdf(f.request({{1, {box}}}));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->output_usable) << (r->verification.error ? *r->verification.error : "");
    EXPECT_TRUE(r->verification.passed);
    const std::string text = pdftotext(f.out);
    EXPECT_EQ(text.find("Muster"), std::string::npos) << text;
    if (lead >= 14.0f) {
      EXPECT_NE(text.find("schoener Tag"), std::string::npos) << text;
    }
  }
}

TEST(RedactPipeline, WhiteLeavesNoBoxAndNoText) {
  Fixture f({letter_page()});
  const Rect box = f.iban_box();
  auto r = redact_pdf(f.request({{1, {box}}}, "white"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->output_usable);
  EXPECT_EQ(pdftotext(f.out).find("DE89"), std::string::npos);
  const auto stats = box_stats(render_file_page(f.out, 0, 2.0f), box, 2.0f, 0.0f);
  EXPECT_GT(stats.min, 250.0);  // nothing drawn: the page's white shows
}

TEST(RedactPipeline, BlurAndPixelateShowAnEffectButNoText) {
  PageSpec page = letter_page();
  page.picture = fixture::Box{180, 640, 80, 50};  // a chequered picture under the IBAN line
  Fixture f({page});
  const Rect box = f.iban_box();
  const Rect picture_box{180, 842 - 690, 80, 50, std::nullopt, std::nullopt};
  const RgbRaster before = render_file_page(f.in, 0, 2.0f);
  for (const char* style : {"blur", "pixelate"}) {
    SCOPED_TRACE(style);
    auto r = redact_pdf(f.request({{1, {box, picture_box}}}, style));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->output_usable);
    EXPECT_TRUE(r->verification.passed);
    EXPECT_EQ(pdftotext(f.out).find("DE89"), std::string::npos);
    // No word of the text layer is left inside either box.
    auto doc = pdf::pdf_document_from_bytes(read_file(f.out));
    ASSERT_TRUE(doc);
    auto p = pdf::load_page(*doc, 0);
    ASSERT_TRUE(p);
    auto tp = pdf::new_text_page(*p);
    ASSERT_TRUE(tp);
    for (const auto& w : pdf::text_page_words(*tp)) EXPECT_FALSE(is_iban_part(w.text)) << w.text;
    // The boxes show a picture, different from the original and not a flat colour.
    const RgbRaster after = render_file_page(f.out, 0, 2.0f);
    EXPECT_GT(box_difference(before, after, picture_box, 2.0f), 8.0);
    const auto stats = box_stats(after, picture_box, 2.0f, 2.0f);
    EXPECT_GT(stats.max - stats.min, 20.0);
    // Overlays are images of their own: the original picture plus two effect pictures.
    const std::string images = run_command("pdfimages -list " + shell_quote(f.out) + " | tail -n +3 | wc -l");
    EXPECT_GE(std::stoi(images), 2);
  }
}

TEST(RedactPipeline, WatermarkOnEveryPageRotated) {
  Fixture f({letter_page(), letter_page()});
  // The stamp runs up the page through the IBAN's box; its own word there is no leak.
  auto req = f.request({{1, {f.iban_box()}}, {2, {f.iban_box()}}});
  req.watermark = "VERTRAULICH";
  auto r = redact_pdf(std::move(req));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->output_usable) << r->verification.error.value_or("");
  EXPECT_TRUE(r->verification.passed);
  EXPECT_EQ(pdftotext(f.out).find("DE89"), std::string::npos);
  const std::string text = read_file(f.out);
  for (int32_t i = 0; i < 2; ++i) {
    auto doc = pdf::pdf_document_from_bytes(text);
    ASSERT_TRUE(doc);
    auto page = pdf::load_page(*doc, i);
    ASSERT_TRUE(page);
    auto tp = pdf::new_text_page(*page);
    ASSERT_TRUE(tp);
    bool found = false;
    for (const auto& w : pdf::text_page_words(*tp)) {
      if (w.text != "VERTRAULICH") continue;
      found = true;
      // Turned by 90 degrees: a tall, narrow run starting at 42 % of the width and half
      // the height, going up the page.
      EXPECT_GT(w.bbox.height(), 5 * w.bbox.width());
      EXPECT_NEAR(w.bbox.x0, 0.42f * 595 - 52 * 0.75f, 20.0f);
      EXPECT_NEAR(w.bbox.y1, 0.5f * 842, 10.0f);
    }
    EXPECT_TRUE(found) << "page " << i + 1;
  }
  // White space only: no watermark; an empty request still saves a checked copy (of a
  // page without personal data, which the re-scan would otherwise find).
  PageSpec plain;
  plain.lines = {{72, 620, 12, "Mit freundlichen Gruessen"}};
  Fixture g({plain});
  auto blank = g.request({});
  blank.watermark = "   ";
  auto b = redact_pdf(std::move(blank));
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->output_usable);
  EXPECT_EQ(b->pages_affected, 0u);
  EXPECT_TRUE(b->verification.details.empty());
  EXPECT_EQ(read_file(g.out).find("VERTRAULICH"), std::string::npos);
  EXPECT_EQ(pdftotext(g.out).find("VERTRAULICH"), std::string::npos);
}

TEST(RedactPipeline, ImageOnlyExport) {
  PageSpec colour = letter_page();
  colour.picture = fixture::Box{300, 300, 100, 100};
  PageSpec turned = letter_page();
  turned.rotate = 90;
  Fixture f({colour, turned});
  auto req = f.request({{1, {f.iban_box()}}});
  req.resiscan = true;
  auto r = redact_pdf(std::move(req));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->output_usable);
  ASSERT_EQ(r->verification.details.size(), 1u);
  EXPECT_EQ(r->verification.details[0].reason, "no_text_layer_and_pixel_verified");

  // No fonts and no text at all.
  EXPECT_EQ(run_command("pdffonts " + shell_quote(f.out) + " | tail -n +3 | wc -l"), "0\n");
  const std::string text = pdftotext(f.out);
  EXPECT_EQ(text.find_first_not_of(" \n\f"), std::string::npos) << text;
  EXPECT_TRUE(qpdf_check(f.out));
  // Page sizes as displayed; the rotated page comes out upright (no /Rotate left).
  const std::string info = run_command("pdfinfo -f 1 -l 2 " + shell_quote(f.out));
  EXPECT_NE(info.find("Page    1 size:  595 x 842 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 size:  842 x 595 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 rot:   0"), std::string::npos) << info;
  // One grey picture per page, 150 dpi.
  const std::string images = run_command("pdfimages -list " + shell_quote(f.out));
  EXPECT_NE(images.find("gray"), std::string::npos) << images;
  EXPECT_EQ(images.find("rgb"), std::string::npos) << images;
  EXPECT_EQ(run_command("pdfimages -list " + shell_quote(f.out) + " | tail -n +3 | wc -l"), "2\n");
}

TEST(RedactPipeline, ProgressInOrder) {
  Fixture f({letter_page(), letter_page()});
  RecordingEventSink sink;
  TaskPool pool(1);
  AppContext app(sink, pool);
  app.window_present = true;
  auto req = f.request({{1, {f.iban_box()}}, {2, {f.iban_box()}}});
  req.progress = &app;
  ASSERT_TRUE(redact_pdf(std::move(req)));
  std::vector<std::string> payloads;
  for (const auto& [name, payload] : sink.events()) {
    EXPECT_EQ(name, "work-progress");
    payloads.push_back(payload);
  }
  const std::vector<std::string> want = {
      R"({"stage":"redact","current":null,"total":null,"label":"Wird geschwärzt …"})",
      R"({"stage":"redact","current":1,"total":2,"label":"Seite 1/2 wird geschwärzt"})",
      R"({"stage":"redact","current":2,"total":2,"label":"Seite 2/2 wird geschwärzt"})",
      R"({"stage":"redact","current":null,"total":null,"label":"Wird gespeichert …"})",
      R"({"stage":"verify","current":null,"total":null,"label":"Wird verifiziert …"})",
      // The re-scan of the output reports its own detection.
      R"({"stage":"detect","current":1,"total":2,"label":"Seite 1/2 wird analysiert"})",
      R"({"stage":"detect","current":2,"total":2,"label":"Seite 2/2 wird analysiert"})",
  };
  EXPECT_EQ(payloads, want);

  RedactRequest labels = f.request({});
  labels.resiscan = true;
  labels.anonymize = true;
  EXPECT_EQ(redact_start_label(labels), "Wird geschwärzt + als reines Bild exportiert …");
  labels.resiscan = false;
  EXPECT_EQ(redact_start_label(labels), "Wird anonymisiert …");
}

TEST(RedactPipeline, FailuresWriteNothingAndKeepAnEarlierFile) {
  Fixture f({letter_page()});
  write_file(f.out, "earlier export");
  const Rect zero{100, 100, 0, 10, std::nullopt, std::nullopt};
  struct Case {
    std::vector<RedactPage> pages;
    const char* message;
  };
  const Case cases[] = {
      {{{1, {zero}}}, "add_redact_annotation: invalid argument: redaction annotation requires a non-empty valid area"},
      {{{5, {f.iban_box()}}}, "load page 5: "},
  };
  for (const auto& c : cases) {
    auto r = redact_pdf(f.request(c.pages));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(c.message, 0), 0u) << r.error().message();
    EXPECT_EQ(read_file(f.out), "earlier export");
  }
  // On an OCR page the same empty rect grows by 1.5 points each side and is applied;
  // its pixel rectangle stays empty, so the verification fails and the copy is removed.
  auto ocr = with_redaction_style(RedactRequest(f.in.string(), f.out.string(), {{1, {zero}}}, {1}, false), "black");
  auto r = redact_pdf(std::move(ocr));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->output_usable);
  EXPECT_EQ(r->verification.details.at(0).reason, "pixel_glyph_survives");
  EXPECT_EQ(r->verification.details.at(0).remaining, std::vector<std::string>{"rect#0"});
  EXPECT_EQ(read_file(f.out), "earlier export");
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator()), 2);

  // Cancelled before the pages: nothing written, the earlier file untouched.
  write_file(f.out, "earlier export");
  auto cancelled = f.request({{1, {f.iban_box()}}});
  cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
  auto c = redact_pdf(std::move(cancelled));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().wire_code(), "cancelled");
  EXPECT_EQ(c.error().message(), "Vorgang abgebrochen.");
  EXPECT_EQ(read_file(f.out), "earlier export");
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator()), 2);
}

TEST(RedactPipeline, RefusesToOverwriteItsInput) {
  Fixture f({letter_page()});
  auto req = with_redaction_style(RedactRequest(f.in.string(), (f.dir / "." / "brief.pdf").string(),
                                                {{1, {f.iban_box()}}}, {}, false),
                                  "black");
  auto r = redact_pdf(std::move(req));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kOutputIsInputMessage);
  EXPECT_EQ(read_file(f.in), f.bytes);
}

TEST(RedactPipeline, AnonymiseWritesOneTokenPerValueAndBlacksOutScans) {
  Fixture f({letter_page()});
  Rect box = f.iban_box();
  box.sensitivity_type = "iban";
  box.detected_text = "DE89 3704 0044 0532 0130 00";
  Rect again = box;  // the same value again, other case and a trailing blank
  again.detected_text = "de89 3704 0044 0532 0130 00 ";
  auto req = f.request({{1, {box, again}}});
  req.anonymize = true;
  auto r = redact_pdf(std::move(req));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->output_usable) << (r->verification.error ? *r->verification.error : "");
  ASSERT_EQ(r->anonymize_mapping.size(), 1u);
  EXPECT_EQ(r->anonymize_mapping[0].token, "[IBAN_1]");
  EXPECT_EQ(r->anonymize_mapping[0].original, "DE89 3704 0044 0532 0130 00");
  const std::string text = pdftotext(f.out);
  EXPECT_NE(text.find("[IBAN_1]"), std::string::npos) << text;
  EXPECT_EQ(text.find("DE89"), std::string::npos) << text;
  EXPECT_TRUE(qpdf_check(f.out));

  // On a scanned page anonymise mode blacks the boxes out and says so.
  auto ocr = RedactRequest(f.in.string(), (f.dir / "scan.pdf").string(), {{1, {f.iban_box(), f.iban_box()}}}, {1},
                           true);
  auto o = redact_pdf(std::move(ocr));
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_TRUE(o->output_usable);
  EXPECT_EQ(o->blackout_fallback, 2u);
  EXPECT_TRUE(o->anonymize_mapping.empty());
}

TEST(RedactPipeline, WrongInputsComeBackAsTheirErrors) {
  TempDir dir;
  auto missing = redact_pdf(RedactRequest((dir / "none.pdf").string(), (dir / "o.pdf").string(), {}, {}, false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().wire_code(), "file_not_found");
  write_file(dir / "junk.pdf", "this is no pdf");
  auto junk = redact_pdf(RedactRequest((dir / "junk.pdf").string(), (dir / "o.pdf").string(), {}, {}, false));
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().wire_code(), "corrupt_pdf");
  EXPECT_FALSE(fs::exists(dir / "o.pdf"));
}

}  // namespace
}  // namespace tw
