// The parse core on PDFs built in code: page text and offsets, notes, progress,
// cancellation, failures, and the OCR hand-off through a stand-in OCR backend.
#include "parse/parse_core.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

#include "../../fixtures/parse/text_pdf.hpp"
#include "commands/app_context.hpp"
#include "parse/page_text.hpp"
#include "support/test_support.hpp"

namespace tw {
namespace {

using fixture::make_pdf;
using fixture::PageSpec;

// Member order matters: ctx is built from sink and pool, so both must be declared before it.
// Progress events need a present window, hence the constructor.
struct Harness {
  RecordingEventSink sink;
  TaskPool pool{1};
  AppContext ctx{sink, pool};
  Harness() { ctx.window_present = true; }
  // Returns the payloads of one stage in the order they were sent and checks on the way that no
  // event of another name was recorded. The match is on the JSON text, so it depends on there
  // being no space after the colon.
  std::vector<std::string> payloads(std::string_view stage) {
    std::vector<std::string> out;
    for (auto& [name, payload] : sink.events()) {
      EXPECT_EQ(name, "work-progress");
      if (payload.find(std::string("\"stage\":\"") + std::string(stage) + "\"") != std::string::npos)
        out.push_back(payload);
    }
    return out;
  }
};

PageSpec blank_page() { return PageSpec{}; }

TEST(ParseCore, TextOffsetsSizeAndSparseNote) {
  Harness h;
  auto r = parse_bytes_with_config(fixture::hallo_berlin_pdf(), OcrConfig{}, nullptr, &h.ctx, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->page_count, 1u);
  const ParsedPage& p = r->pages[0];
  EXPECT_EQ(p.page_number, 1u);
  EXPECT_EQ(p.width, 595.0f);
  EXPECT_EQ(p.height, 842.0f);
  // A space follows each word, also the last one of a line, and the line break comes after that
  // space.
  EXPECT_EQ(p.text, "Hallo Max Muster \nBerlin ");
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> got;
  for (const TextItem& t : p.items) {
    got.emplace_back(t.text, t.char_start, t.char_end);
    EXPECT_EQ(t.page_number, 1u);
  }
  // An item's range includes the space behind the word: Hallo is five characters and ends at 6.
  // The line break at 17 belongs to no item, so Berlin starts at 18.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, uint32_t, uint32_t>>{
                     {"Hallo", 0, 6}, {"Max", 6, 10}, {"Muster", 10, 17}, {"Berlin", 18, 25}}));
  // Boxes in page space, y downwards: the first line lies above the second.
  EXPECT_NEAR(p.items[0].x, 72.0f, 1.0f);
  EXPECT_LT(p.items[0].y, p.items[3].y);
  // The baseline lies 770 points above the bottom and the type is 12 points high, so the top of
  // the word is expected near 60 from the top edge.
  EXPECT_NEAR(p.items[0].y, 842.0f - 770.0f - 12.0f, 4.0f);
  EXPECT_GT(p.items[0].width, 20.0f);
  EXPECT_GT(p.items[0].height, 5.0f);
  // Four words on an A4 page are few enough for the note, though the page was read from its text
  // layer and not by OCR.
  EXPECT_EQ(r->low_confidence_ocr, (std::vector<LowConfidencePage>{{1, LowConfidenceReason::SparseTextLayer}}));
  EXPECT_TRUE(r->ocr_pages.empty());
  EXPECT_EQ(h.payloads("parse"),
            std::vector<std::string>{R"({"stage":"parse","current":1,"total":1,"label":"Seite 1/1 wird gelesen"})"});
}

TEST(ParseCore, ScalarOffsetsNotesPerPageAndPagesWithoutText) {
  PageSpec umlaut;  // "Grüße" is 5 scalars, 7 bytes; 8 words: no note
  // The literal is split because a hex escape takes as many hex digits as follow: written in one
  // piece, the e of the word would become part of \xdf. The PDF gets single Latin-1 bytes and the
  // parser returns UTF-8.
  umlaut.lines = {{72, 700, 12,
                   "Gr\xfc\xdf"
                   "e a b c d e f g"}};
  PageSpec a5;
  a5.width = 420;
  a5.height = 595;
  a5.lines = {{40, 500, 12, "Kurz"}};
  Harness h;
  std::string pdf = make_pdf({umlaut, blank_page(), a5});
  auto r = parse_bytes_with_config(pdf, OcrConfig{}, nullptr, &h.ctx, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->pages[0].items[0].text, "Grüße");
  // Five scalars and the space. Counting bytes would give 8 and shift the offsets of the words
  // behind it.
  EXPECT_EQ(r->pages[0].items[0].char_end, 6u);
  EXPECT_EQ(r->pages[0].items[1].char_start, 6u);
  EXPECT_EQ(r->pages[1].text, "");
  EXPECT_TRUE(r->pages[1].items.empty());
  EXPECT_EQ(r->pages[2].width, 420.0f);
  // Without OCR model files the blank page is noted and OCR sends nothing.
  EXPECT_EQ(r->low_confidence_ocr, (std::vector<LowConfidencePage>{{2, LowConfidenceReason::OcrUnavailable}}));
  EXPECT_TRUE(r->ocr_pages.empty());
  EXPECT_TRUE(h.payloads("ocr").empty());
  // The blank page is reported as read like the others, so the count reaches the total.
  EXPECT_EQ(h.payloads("parse").size(), 3u);
  EXPECT_EQ(h.payloads("parse")[1], R"({"stage":"parse","current":2,"total":3,"label":"Seite 2/3 wird gelesen"})");
}

TEST(ParseCore, FailuresCancellationAndNoWindow) {
  Harness h;
  // Set before the call, so the parse must notice it before it sends its first progress event.
  std::atomic<bool> cancel{true};
  auto cancelled = parse_bytes_with_config(fixture::hallo_berlin_pdf(), OcrConfig{}, &cancel, &h.ctx, std::nullopt);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().wire_code(), "cancelled");
  EXPECT_EQ(cancelled.error().message(), "Vorgang abgebrochen.");
  EXPECT_TRUE(h.sink.events().empty());

  auto empty = parse_bytes_with_config(make_pdf({}), OcrConfig{}, nullptr, &h.ctx, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().wire_code(), "empty_pdf");
  EXPECT_EQ(empty.error().message(), "Dieses PDF enthält keine Seiten.");
  EXPECT_TRUE(h.sink.events().empty());

  auto junk = parse_bytes_with_config("this is no pdf", OcrConfig{}, nullptr, &h.ctx, std::nullopt);
  ASSERT_FALSE(junk);
  // The exact code for unreadable input is left open; it just must not pass for a cancellation,
  // which callers can treat as the user's wish.
  EXPECT_NE(junk.error().wire_code(), "cancelled");

  h.ctx.window_present = false;
  auto quiet = parse_bytes_with_config(fixture::hallo_berlin_pdf(), OcrConfig{}, nullptr, &h.ctx, std::nullopt);
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(h.sink.events().empty());
  auto headless = parse_bytes_with_config(fixture::hallo_berlin_pdf(), OcrConfig{}, nullptr, nullptr, "unused");
  ASSERT_TRUE(headless);
  // Progress reporting must not influence the result, so a call with no context at all gives the
  // same as one with a silent window.
  EXPECT_EQ(*headless, *quiet);
}

// A stand-in OCR backend: each page index maps to the items it "reads".
struct FakeOcr {
  // Keys are page indices from 0, while the items inside carry page numbers from 1.
  std::map<uint32_t, OcrPageResult> pages;
  std::optional<uint32_t> fail_on;
  std::atomic<bool>* cancel_after_read = nullptr;
  uint32_t workers = 1;
  // The cascade can be called from several workers at once, and the log of pages read is the
  // member they all write.
  std::mutex mutex;
  // A multiset, so a page read twice shows up as a difference instead of vanishing.
  std::multiset<uint32_t> read;

  // The callbacks hold a pointer to this object, so it must outlive the backend and stay where it
  // is. In return, changes to its fields after this call still take effect.
  OcrBackend backend() {
    OcrBackend b;
    b.models_present = [] { return true; };
    b.worker_count = [this] { return workers; };
    b.page_cascade = [this](pdf::PdfDocument&, uint32_t index, float dpi,
                            const std::string& engine) -> std::expected<OcrPageResult, CommandError> {
      // Engine and resolution must arrive as configured, so a test using this backend has to pass
      // auto and 150 dpi.
      EXPECT_EQ(dpi, 150.0f);
      EXPECT_EQ(engine, "auto");
      {
        std::lock_guard lock(mutex);
        read.insert(index);
      }
      // The request is raised while a page is being read, so the parse can see it only after that
      // page.
      if (cancel_after_read) cancel_after_read->store(true);
      if (fail_on && *fail_on == index)
        return std::unexpected(CommandError::msg(format("ocr load page {}: boom", index)));
      auto it = pages.find(index);
      // A page without an entry counts as read with no items, which is not a failure.
      return it == pages.end() ? OcrPageResult{} : it->second;
    };
    return b;
  }
};

// Offsets stay 0 here because the merge assigns them from the text it builds.
TextItem ocr_item(std::string text, float x, float y, float h, uint32_t page) {
  return TextItem{std::move(text), x, y, 40, h, page, 0, 0};
}

// The same five pages go through one worker, fewer workers than pages and more workers than pages.
// The results must not depend on which worker finishes first.
TEST(ParseCore, OcrHandOffMergesInLineAndThreaded) {
  const std::string pdf = make_pdf({blank_page(), fixture::PageSpec{595, 842, {{72, 700, 12, "Text ist da"}}, ""},
                                    blank_page(), blank_page(), blank_page()});
  FakeOcr fake;
  // Page 1: two lines of ordinary words; page 3: digits only; page 4: uncertain;
  // page 5: nothing read.
  fake.pages[0] = {
      {ocr_item("Sehr", 10, 100, 10, 1), ocr_item("geehrte", 60, 103, 10, 1), ocr_item("Frau", 10, 120, 10, 1)}, false};
  fake.pages[2] = {{ocr_item("12", 10, 100, 10, 3), ocr_item("3.4", 60, 100, 10, 3)}, false};
  // The flag alone makes this page unreadable. Its single word would pass the test for ordinary
  // words.
  fake.pages[3] = {{ocr_item("Anschrift", 10, 100, 10, 4)}, true};
  OcrConfig config{"auto", 150.0f};

  for (uint32_t workers : {1u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    fake.workers = workers;
    // The fake is shared by the rounds, so the pages of the previous one would otherwise still be
    // counted.
    fake.read.clear();
    Harness h;
    OcrBackend backend = fake.backend();
    auto r = parse_bytes_with_config(pdf, config, nullptr, &h.ctx, std::nullopt, &backend);
    ASSERT_TRUE(r) << r.error().message();
    // Index 1 is missing because page 2 has a text layer. The others are each read exactly once.
    EXPECT_EQ(fake.read, (std::multiset<uint32_t>{0, 2, 3, 4}));
    const ParsedPage& p1 = r->pages[0];
    // The tops of the first two words differ by 3, which is within 0.6 × 10 and so the same line.
    // The third lies 17 lower and starts a new one.
    EXPECT_EQ(p1.text, "Sehr geehrte\nFrau ");
    ASSERT_EQ(p1.items.size(), 3u);
    EXPECT_EQ(p1.items[1].char_start, 5u);
    // In OCR text the line break takes the place of the space and belongs to the word before it,
    // so geehrte covers 5 to 13 and Frau starts directly at 13. This differs from the text layer,
    // where the break lies between items.
    EXPECT_EQ(p1.items[1].char_end, 13u);
    EXPECT_EQ(p1.items[2].char_start, 13u);
    EXPECT_EQ(p1.items[2].char_end, 18u);
    EXPECT_EQ(r->pages[2].text, "12 3.4 ");
    EXPECT_EQ(r->pages[3].items.size(), 1u);
    EXPECT_EQ(r->pages[4].text, "");
    // Page 5 was read but yielded nothing, so it is not listed as an OCR page although it gets a
    // note below.
    EXPECT_EQ(r->ocr_pages, (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_EQ(r->low_confidence_ocr, (std::vector<LowConfidencePage>{{2, LowConfidenceReason::SparseTextLayer},
                                                                     {3, LowConfidenceReason::OcrUnreadable},
                                                                     {4, LowConfidenceReason::OcrUnreadable},
                                                                     {5, LowConfidenceReason::OcrUnreadable}}));
    auto ocr = h.payloads("ocr");
    ASSERT_EQ(ocr.size(), 5u);
    EXPECT_EQ(ocr.front(), R"({"stage":"ocr","current":0,"total":4,"label":"OCR: 0/4"})");
    // With several workers the order of these messages is not fixed, so they are compared as a
    // set. Its size of 4 also shows that no progress value was sent twice.
    std::set<std::string> rest(ocr.begin() + 1, ocr.end());
    EXPECT_TRUE(rest.count(R"({"stage":"ocr","current":4,"total":4,"label":"OCR: Seite 4/4"})"));
    EXPECT_EQ(rest.size(), 4u);
  }
}

TEST(ParseCore, OcrFailuresAndCancellation) {
  const std::string pdf = make_pdf({blank_page(), blank_page(), blank_page()});
  OcrConfig config{"auto", 150.0f};
  for (uint32_t workers : {1u, 2u}) {
    SCOPED_TRACE(workers);
    FakeOcr fake;
    fake.workers = workers;
    fake.fail_on = 1;
    OcrBackend backend = fake.backend();
    auto failed = parse_bytes_with_config(pdf, config, nullptr, nullptr, std::nullopt, &backend);
    ASSERT_FALSE(failed);
    // The backend's message must come through unchanged, whether the failure happened in line or
    // on a worker thread.
    EXPECT_EQ(failed.error().message(), "ocr load page 1: boom");

    // A cancel request that arrives while OCR runs ends the call, even after the last page.
    FakeOcr cancelling;
    cancelling.workers = workers;
    std::atomic<bool> cancel{false};
    // The flag is raised at each read, so the parse has to look at it after the OCR work too and
    // must not return pages that were finished anyway.
    cancelling.cancel_after_read = &cancel;
    OcrBackend b2 = cancelling.backend();
    auto cancelled = parse_bytes_with_config(pdf, config, &cancel, nullptr, std::nullopt, &b2);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().wire_code(), "cancelled");
  }
}

// A QR code drawn as filled squares of `module` points, its top-left corner at (x, top).
std::string qr_content(const std::string& value, float x, float top, float module) {
  int status = 0;
  // This output prints two characters per module and one text line per row, so the loop below
  // steps by two.
  const std::string ascii = test::run_command("qrencode -t ASCII -m 0 '" + value + "'", &status);
  EXPECT_EQ(status, 0) << "qrencode";
  std::string ops = "0 g\n";
  float y = top;
  size_t start = 0;
  while (start < ascii.size()) {
    size_t end = ascii.find('\n', start);
    if (end == std::string::npos) end = ascii.size();
    for (size_t c = start; c + 1 < end; c += 2)
      if (ascii[c] == '#')
        ops += format("{} {} {} {} re\n", x + module * static_cast<float>((c - start) / 2), y - module, module, module);
    y -= module;
    start = end + 1;
  }
  // The rectangles form one path that is filled in a single step.
  return ops + "f\n";
}

// The render analysis of a page without words (picture classes, codes) gives the same
// regions whether it runs in the text pass, after in-line OCR or on the OCR workers.
TEST(ParseCore, ScannedPagesKeepPicturesAndCodesWhereverOcrRuns) {
  PageSpec qr_page = blank_page();
  qr_page.extra = qr_content("DE89370400440532013000", 100, 700, 4);
  PageSpec picture_page = blank_page();
  picture_page.picture = fixture::Box{300, 300, 200, 200};
  // A page with words is analysed in the text pass, and only because it shows a picture.
  PageSpec text_page{595, 842, {{72, 700, 12, "Text ist da"}}, qr_content("Meier 42", 300, 500, 4)};
  text_page.picture = fixture::Box{100, 100, 100, 100};
  const std::string pdf = make_pdf({qr_page, blank_page(), text_page, picture_page, qr_page});
  OcrConfig config{"auto", 150.0f};

  // Without models the analysis has to run in the text pass, with them it follows OCR. The fake
  // reads nothing on these pages, so the words stay the same in both setups.
  auto regions_of = [&](bool models, uint32_t workers) {
    FakeOcr fake;
    fake.workers = workers;
    OcrBackend backend = fake.backend();
    // Replaces the callback after backend() has filled it in; the other way round it would be
    // overwritten.
    if (!models) backend.models_present = [] { return false; };
    auto r = parse_bytes_with_config(pdf, config, nullptr, nullptr, std::nullopt, &backend);
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::vector<Rect>> out;
    if (r)
      for (const ParsedPage& p : r->pages) out.push_back(p.image_regions);
    return out;
  };
  const auto unread = regions_of(false, 2);
  ASSERT_EQ(unread.size(), 5u);
  for (size_t page : {0u, 2u, 4u}) {
    SCOPED_TRACE(page);
    ASSERT_FALSE(unread[page].empty());
    // Codes are appended behind picture regions, so the code is last even on the page that also
    // shows a picture.
    EXPECT_EQ(unread[page].back().sensitivity_type, "qr_code");
  }
  EXPECT_TRUE(unread[1].empty());
  ASSERT_EQ(unread[3].size(), 1u);
  EXPECT_NE(unread[3][0].sensitivity_type, std::nullopt);
  for (uint32_t workers : {1u, 2u, 3u}) {
    SCOPED_TRACE(workers);
    // Compares complete regions page by page, so a lost region, a different class or a changed
    // order on some worker count fails.
    EXPECT_EQ(regions_of(true, workers), unread);
  }
}

TEST(PageText, LinesOffsetsNotesAndReadability) {
  ParsedPage page;
  page.page_number = 2;
  const float nan = std::nanf("");
  // The third word differs in its block number and so opens a new line. Its NaN and infinite
  // coordinates stand for the broken geometry checked below.
  build_page_text({{"abc", 1, 2, 4, 6, 0, 0}, {"defghijklm", 5, 2, 9, 6, 0, 0}, {"𝄞ößenz", nan, 9, 12, INFINITY, 1, 0}},
                  page);
  EXPECT_EQ(page.text, "abc defghijklm \n𝄞ößenz ");
  EXPECT_EQ(page.items[1].char_start, 4u);
  EXPECT_EQ(page.items[1].char_end, 15u);
  EXPECT_EQ(page.items[2].char_start, 16u);
  // Six scalars and the space make 7, from 16 to 23. The first character lies outside the basic
  // plane, so counting UTF-16 units would give 8.
  EXPECT_EQ(page.items[2].char_end, 23u);
  EXPECT_EQ(page.items[2].page_number, 2u);
  // Broken geometry is stored as 0, so the result reads back.
  EXPECT_EQ(page.items[2].x, 0.0f);
  EXPECT_EQ(page.items[2].height, 0.0f);
  ParseResult r;
  r.pages = {page};
  r.page_count = 1;
  // JSON has no form for NaN or infinity, so a value left as it was would keep the stored result
  // from being read again.
  EXPECT_TRUE(read_parse_result_json(parse_result_json(r)));

  struct NoteCase {
    size_t words;
    float w, h;
    bool sparse;
  };
  // Seven words are sparse and eight are not, while none at all is not a matter for this note. The
  // last two rows bracket the page size: 400 × 1000 is still too small, a hundredth of a point
  // more is enough.
  for (NoteCase c : std::vector<NoteCase>{{3, 595, 842, true},
                                          {7, 612, 792, true},
                                          {8, 595, 842, false},
                                          {0, 595, 842, false},
                                          {1, 420, 595, false},
                                          {1, 400, 1000, false},
                                          {1, 400, 1000.01f, true}}) {
    EXPECT_EQ(sparse_text_note(c.words, c.w, c.h).has_value(), c.sparse) << c.words << " " << c.w << "x" << c.h;
  }

  struct ReadCase {
    std::string text;
    bool readable;
  };
  // A text passes when the share of ordinary words reaches 0.4. Two of five just passes, one of
  // four does not, and an empty text fails without a share to compute.
  for (const ReadCase& c : std::vector<ReadCase>{
           {"Sehr geehrte Frau Müller ", true},
           {"", false},
           {"12 34 ... ab cd ", false},
           {"Rhythm xyz zzz Wald ", false},   // y is no vowel: 1 of 4
           {"Bxn crt pfl Ünz ", false},       // "Ünz" lower-cases to "ünz": 1 of 4
           {"Mrz Str. Nr. Tel. ÉTÉ ", true},  // "Tel" and "été": 2 of 5 = 0.4
           {"Mrz Str. Nr. 12 Tel. ", false},  // 1 of 5
       }) {
    EXPECT_EQ(ocr_text_readable(c.text), c.readable) << c.text;
  }

  ParsedPage ocr;
  // Each item is measured against the one before it, not against the first of the line. That is
  // why c stays in the line although it lies 6.1 below a.
  merge_ocr_items({ocr_item("a", 0, 100, 10, 1), ocr_item("b", 0, 106, 10, 1), ocr_item("c", 0, 106.1f, 0.5f, 1),
                   ocr_item("d", 0, 107.2f, 0.5f, 1)},
                  ocr);
  // 6 > 0.6 × 10 is not a new line; 0.1 ≤ 0.6 × max(1, 0.5); 1.1 > 0.6.
  EXPECT_EQ(ocr.text, "a b c\nd ");
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// When only the extraction that keeps images fails, the page keeps its words and loses
// only its picture regions; when the plain one fails too, the parse fails.
TEST(ParseCore, ACombinedExtractionFailureCostsOnlyThatPagesPictures) {
  PageSpec page;
  page.lines = {{72, 760, 12, "Erika Mustermann"}};
  page.picture = fixture::Box{100, 300, 300, 300};
  const std::string pdf = make_pdf({page, page});
  // The undisturbed parse is the yardstick. It must have regions, or their absence in the degraded
  // run would show nothing.
  auto normal = parse_bytes_with_config(pdf, OcrConfig{}, nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(normal) << normal.error().message();
  ASSERT_FALSE(normal->pages[1].image_regions.empty());

  int calls = 0;
  const TextLayerReader no_images = [&](const pdf::PdfPage& p,
                                        const pdf::TextPageOptions& o) -> pdf::Result<pdf::TextPage> {
    ++calls;
    // Fails just those requests that ask for images, so the plain retry goes through the real
    // reader.
    if (o.flags & pdf::kTextPreserveImages) return std::unexpected(pdf::BindingError::mupdf(2, "image block failed"));
    return pdf::new_text_page(p, o);
  };
  auto degraded = parse_bytes_with_config(pdf, OcrConfig{}, nullptr, nullptr, std::nullopt, nullptr, &no_images);
  ASSERT_TRUE(degraded) << degraded.error().message();
  // Two pages with two attempts each: the one with images that fails and the plain one that
  // succeeds. A parse that stopped trying images after the first failure would need fewer calls.
  EXPECT_EQ(calls, 4);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(degraded->pages[i].text, normal->pages[i].text);
    EXPECT_TRUE(degraded->pages[i].image_regions.empty());
  }

  const TextLayerReader nothing = [](const pdf::PdfPage&, const pdf::TextPageOptions&) -> pdf::Result<pdf::TextPage> {
    return std::unexpected(pdf::BindingError::mupdf(2, "no text today"));
  };
  auto failed = parse_bytes_with_config(pdf, OcrConfig{}, nullptr, nullptr, std::nullopt, nullptr, &nothing);
  ASSERT_FALSE(failed);
  // The error of the plain extraction reaches the caller with the reading step put in front of it.
  EXPECT_EQ(failed.error().message(), "PDF lesen: MuPDF error, code: 2, message: no text today");
}

// A page box of 10^20 points keeps its words: only the picture analysis is skipped, and
// no limit ends the parse.
TEST(ParseCore, AnAbsurdPageBoxIsReadWithoutItsRender) {
  const std::string pdf = test::read_file(test::source_dir() / "tests/fixtures/hostile/mediabox_1e20.pdf");
  auto r = parse_bytes_with_config(pdf, OcrConfig{}, nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->page_count, 1u);
  // Only success, the page count and the words are checked. Whether the page has picture regions
  // is left open.
  EXPECT_NE(r->pages[0].text.find("Erika Mustermann"), std::string::npos);
}

}  // namespace
}  // namespace tw
