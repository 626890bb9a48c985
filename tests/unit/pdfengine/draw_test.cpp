// Drawing into pages: image placement, Shape commits, text insertion with fonts, graphics
// states and optional content.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "fixtures.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/font_resource.hpp"
#include "pdfengine/image.hpp"
#include "pdfengine/limits.hpp"
#include "pdfengine/object.hpp"
#include "pdfengine/pixmap.hpp"
#include "pdfengine/resources.hpp"
#include "pdfengine/shape.hpp"

namespace tw::pdf {
namespace {

using test::TempDir;

// Draws images and text into PDF pages and checks the operators, resource names and pixels that
// result. Many tests open or create a document, load a page, insert something and compare the
// page's content streams. The first helper puts each stream in square brackets, so a test sees
// where one stream ends as well as its bytes; a page without Contents gives an empty string. Text
// goes into the pending operators of a Shape first and reaches the page only with a commit,
// whereas an image is written to the page at once.
std::string contents_text(const PdfPage& page) {
  PdfObject obj = page_object(page);
  auto contents = dict_get(obj, "Contents");
  std::string out;
  if (!contents || !*contents) return out;
  if (is_array(**contents).value()) {
    int32_t n = array_len(**contents).value();
    for (int32_t i = 0; i < n; ++i) {
      auto item = array_get(**contents, i).value();
      out += "[" + stream_bytes(*item).value() + "]";
    }
  } else {
    out += "[" + stream_bytes(**contents).value() + "]";
  }
  return out;
}

// Saves the document and has qpdf check the file, so qpdf must be installed. Its exit status is
// not 0 for warnings either, and stderr is folded into the report shown on failure. The checks use
// EXPECT because ASSERT macros cannot be used in a function that returns a value. The path is
// returned so that a caller can pass the file to another tool.
std::string save_and_check(const PdfDocument& doc, const TempDir& dir, const std::string& name) {
  auto out = dir / name;
  EXPECT_TRUE(save_pdf_document(doc, out.string(), WriteOptions{}).has_value());
  int status = 0;
  std::string report = test::run_command("qpdf --check '" + out.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << report;
  return out.string();
}

TEST(ImageInsertion, FullPagePixmapOnANewPage) {
  TempDir dir;
  auto doc = new_pdf_document();
  ASSERT_TRUE(doc.has_value());
  auto page = new_pdf_page(*doc, -1, 595, 842);
  ASSERT_TRUE(page.has_value()) << page.error().display();
  auto pix = new_pixmap(Colorspace::device_rgb(), 20, 30);
  ASSERT_TRUE(pix.has_value());
  // The source holds a pointer to the pixmap, so the pixmap must live until the call returns.
  auto placed = insert_image(*page, *doc, Rect{0, 0, 595, 842}, ImageFromPixmap{&*pix});
  ASSERT_TRUE(placed.has_value()) << placed.error().display();
  EXPECT_EQ(placed->name, "Im0");
  EXPECT_GT(placed->image_xref, 0);
  // The 20 x 30 image is stretched to the rectangle: its width 595 and height 842 become the scale
  // in cm, whatever the image's own proportions are.
  EXPECT_EQ(contents_text(*page), "[q\n595 0 0 842 0 0 cm\n/Im0 Do\nQ\n]");

  // The same image again (by object number) reuses its key and adds a second stream.
  auto again = insert_image(*page, *doc, Rect{10, 10, 20, 20}, ImageFromXref{placed->image_xref});
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(again->name, "Im0");
  // The rectangle enters cm as it stands, with size 10 x 10 and offset 10 10. Its y is not flipped
  // against the page height, unlike the y of a text insertion.
  EXPECT_EQ(contents_text(*page), "[q\n595 0 0 842 0 0 cm\n/Im0 Do\nQ\n][q\n10 0 0 10 10 10 cm\n/Im0 Do\nQ\n]");
  save_and_check(*doc, dir, "image.pdf");

  struct Bad {
    ImageSource source;
    Rect rect;
    std::string message;
  };
  // Valid object numbers lie below the xref length, so the length itself is the first number to be
  // refused.
  const int32_t len = xref_length(*doc).value();
  const std::vector<Bad> bad = {
      {ImageFromXref{1}, Rect{5, 5, 5, 9}, "invalid argument: image insertion requires a non-empty rectangle"},
      {ImageFromXref{0}, Rect{0, 0, 1, 1}, "invalid argument: xref 0 must be positive"},
      {ImageFromXref{len}, Rect{0, 0, 1, 1},
       "invalid argument: xref " + std::to_string(len) + " exceeds xref length " + std::to_string(len)},
      {ImageFromXref{page_object(*page) ? object_number(page_object(*page)).value() : 0}, Rect{0, 0, 1, 1}, ""},
  };
  for (const auto& b : bad) {
    auto r = insert_image(*page, *doc, b.rect, b.source);
    ASSERT_FALSE(r.has_value());
    // An empty message means that only the failure counts. The row with the page's own object
    // number uses it: the object exists but is no image.
    if (!b.message.empty()) {
      EXPECT_EQ(r.error().display(), b.message);
    }
  }
  // Undecodable bytes are reported by the engine, so the kind is MuPdf, unlike the argument errors
  // in the table above.
  auto garbage = insert_image(*page, *doc, Rect{0, 0, 1, 1}, ImageFromBytes{"not an image"});
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind(), BindingError::Kind::MuPdf);

  // Drawn under the existing content when not an overlay.
  ImageOptions under;
  under.overlay = false;
  // An opacity below 1 needs a graphics state, here /A0. It is set between q and Q, so the content
  // that follows is not affected.
  under.opacity = 0.5f;
  auto first = insert_image(*page, *doc, Rect{1, 1, 2, 2}, ImageFromXref{placed->image_xref}, under);
  ASSERT_TRUE(first.has_value());
  // A search backwards from position 0 can match only at the start, which makes this a prefix
  // test: the new stream must come first.
  EXPECT_EQ(contents_text(*page).rfind("[q\n/A0 gs\n1 0 0 1 1 1 cm\n/Im0 Do\nQ\n]", 0), 0u) << contents_text(*page);
}

// A commit links three streams one at a time; cut short at any allocation, it leaves
// the page's content as it was (no lone "q" in front), keeps what was pending, and a
// commit with memory again writes it once.
TEST(Shape, ACommitCutShortAtAnyAllocationLeavesTheContentAsItWas) {
  TempDir dir;
  const std::string bytes = test::hello_pdf(dir);
  int failures = 0;
  bool committed = false;
  // The budget grows by 64 bytes a round until a commit succeeds, which moves the cut through the
  // commit's allocations; 1 MiB bounds the loop. The document is opened afresh in each round, so
  // the remains of one failed commit cannot influence the next.
  for (size_t budget = 0; !committed && budget < (size_t{1} << 20); budget += 64) {
    SCOPED_TRACE(budget);
    auto doc = pdf_document_from_bytes(bytes);
    ASSERT_TRUE(doc.has_value());
    auto page = load_page(*doc, 0);
    ASSERT_TRUE(page.has_value());
    const std::string original = contents_text(*page);
    auto shape = new_shape(*page);
    ASSERT_TRUE(shape.has_value());
    shape->pending = "% drawn\n";
    {
      // The limits end with this block. Reading the contents and committing again below need
      // memory that the small budgets would refuse.
      EngineLimits limits(std::chrono::seconds(60), budget, MemoryScope::Thread);
      committed = commit_shape(*shape, *doc).has_value();
    }
    if (committed) break;
    ++failures;
    EXPECT_EQ(contents_text(*page), original);
    EXPECT_EQ(shape->pending, "% drawn\n");
    // Works on the same document and Shape that just failed, so it also shows that the failure
    // left no leftovers to be written twice.
    ASSERT_TRUE(commit_shape(*shape, *doc).has_value());
    EXPECT_EQ(contents_text(*page), "[q\n]" + original + "[Q\n][% drawn\n]");
  }
  EXPECT_TRUE(committed);
  // Guards against an empty run: had one of the first budgets been enough, the checks in the loop
  // would hardly have been used.
  EXPECT_GT(failures, 3);
}

TEST(Shape, CommitsNestTheExistingContent) {
  TempDir dir;
  auto doc = pdf_document_from_bytes(test::hello_pdf(dir));
  ASSERT_TRUE(doc.has_value());
  auto page = load_page(*doc, 0);
  ASSERT_TRUE(page.has_value());
  const std::string original = contents_text(*page);
  auto shape = new_shape(*page);
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->width, 300);
  EXPECT_EQ(shape->height, 200);
  ASSERT_TRUE(commit_shape(*shape, *doc).has_value());
  EXPECT_EQ(contents_text(*page), original);  // nothing pending: nothing written

  shape->pending = "% batch 1\n";
  ASSERT_TRUE(commit_shape(*shape, *doc).has_value());
  // A successful commit empties the pending text, so the next one writes only the new batch.
  EXPECT_TRUE(shape->pending.empty());
  EXPECT_EQ(contents_text(*page), "[q\n]" + original + "[Q\n][% batch 1\n]");
  shape->pending = "% batch 2\n";
  ASSERT_TRUE(commit_shape(*shape, *doc).has_value());
  // Each commit encloses everything already on the page in one more q and Q pair, so batch 2
  // starts from the graphics state the page began with. The second q therefore goes in front of
  // the first, and its Q comes after batch 1.
  EXPECT_EQ(contents_text(*page), "[q\n][q\n]" + original + "[Q\n][% batch 1\n][Q\n][% batch 2\n]");
  save_and_check(*doc, dir, "commits.pdf");
}

// Two formats are compared. format_number keeps six significant digits and may use an exponent, so
// 1234567 becomes 1.23457e+06 and 99999.95 rounds up to 100000. format_fixed writes its values
// without an exponent and turns very small ones into a plain 0 without a sign.
TEST(Shape, NumberFormats) {
  const std::vector<std::pair<float, std::string>> numbers = {
      {612, "612"},       {0.5f, "0.5"},          {11, "11"},          {0.1f, "0.1"},        {0.0001f, "0.0001"},
      {0.00001f, "1e-05"}, {1234567, "1.23457e+06"}, {99999.95f, "100000"}, {-2.5f, "-2.5"},     {-0.0f, "-0"},
      {1e20f, "1e+20"},   {NAN, "nan"},           {-INFINITY, "-inf"},
  };
  // A float has 24 significant bits, so the literal 16777217 is already 16777216 before it is
  // formatted.
  const std::vector<std::pair<float, std::string>> fixed = {
      {595, "595"}, {0.5f, "0.5"}, {-0.0000001f, "0"}, {16777217.0f, "16777216"}, {0.0000004f, "0"}};
  // Content streams must not follow the process locale (a German one writes commas).
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string behind the returned pointer.
  std::string saved = old ? old : "C";
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  for (const auto& [v, text] : numbers) EXPECT_EQ(format_number(v), text) << v;
  for (const auto& [v, text] : fixed) EXPECT_EQ(format_fixed(v), text) << v;
  // The flag selects the fill operator, in lower case; false gives the stroke operator, in
  // capitals.
  EXPECT_EQ(color_operator(Color::rgb(1, 0, 0), true).value(), "1 0 0 rg\n");
  EXPECT_EQ(color_operator(Color::gray(0.5f), false).value(), "0.5 G\n");
  // The literal rounds to the next float above 1, so even the smallest excess is refused.
  EXPECT_FALSE(color_operator(Color::gray(1.0000001f), true).has_value());
  // The locale belongs to the whole process and would leak into later tests. It is restored before
  // the skip, because the skip returns from the test.
  std::setlocale(LC_ALL, saved.c_str());
  // The comparisons have already run in the current locale; the skip only reports that the comma
  // case was not covered.
  if (!german) GTEST_SKIP() << "de_DE.UTF-8 locale is not installed (scripts/setup.d/30-pdf-locale.sh)";
}

// The page of the text examples: 595 × 842, so page-space (72, 142) is user-space (72, 700).
struct TextPageFixture {
  // Members are destroyed in reverse order, so the page goes before its document and the directory
  // goes last.
  TempDir dir;
  PdfDocument doc;
  PdfPage page;
  TextPageFixture() {
    doc = std::move(*pdf_document_from_bytes(test::make_pdf(dir, "a4", "%%MediaBox 0 0 595 842\n", "")));
    page = std::move(*load_page(doc, 0));
  }
};

TEST(TextInsertion, MaxAtTheExamplePoint) {
  TextPageFixture f;
  auto shape = new_shape(f.page);
  ASSERT_TRUE(shape.has_value());
  TextOptions o = default_text_options();
  o.fontsize = 9;
  ASSERT_TRUE(insert_text(*shape, 72, 142, "Max", o).has_value());
  // Text positions count from the top of the page, so y becomes 842 - 142 = 700. The operand holds
  // the character codes in hex: 4d, 61 and 78 are M, a and x.
  EXPECT_EQ(shape->pending, "q\nBT\n1 0 0 1 72 700 Tm\n/F0 9 Tf\n[<4d6178>] TJ\nET\nQ\n");
  ASSERT_TRUE(insert_text(*shape, 72, 200, "Mustermann", o).has_value());
  ASSERT_TRUE(commit_shape(*shape, f.doc).has_value());

  auto fonts = dict_get(*dict_get(page_object(f.page), "Resources").value(), "Font").value();
  ASSERT_TRUE(fonts.has_value());
  // Both insertions name the same font, so the second one reuses the entry F0.
  EXPECT_EQ(dict_len(*fonts).value(), 1);

  const std::string path = save_and_check(f.doc, f.dir, "max.pdf");
  // Reads the saved file with another program, which shows that the hex codes can be mapped back
  // to text. pdftotext must be installed.
  const std::string text = test::run_command("pdftotext '" + path + "' - 2>&1");
  EXPECT_NE(text.find("Max"), std::string::npos) << text;
  EXPECT_NE(text.find("Mustermann"), std::string::npos) << text;

  TextOptions unknown = o;
  unknown.fontname = "hebi";
  auto r = insert_text(*shape, 10, 10, "x", unknown);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "invalid argument: unsupported font: hebi");
  // A path-like name is a font name, never a file to open.
  unknown.fontname = "/etc/passwd";
  // The message shows the name without its leading slash, since a slash only marks a PDF name.
  EXPECT_EQ(insert_text(*shape, 10, 10, "x", unknown).error().display(), "invalid argument: unsupported font: etc/passwd");
}

TEST(TextInsertion, OptionChecksAndOperators) {
  TextPageFixture f;
  auto shape = new_shape(f.page);
  ASSERT_TRUE(shape.has_value());
  struct Case {
    TextOptions options;
    std::string error;
  };
  // Starts from the defaults, so a row differs from valid options in one field and its error can
  // only come from that field.
  auto with = [](auto change) {
    TextOptions o = default_text_options();
    change(o);
    return o;
  };
  const std::vector<Case> cases = {
      {with([](TextOptions& o) { o.rotate = 45; }), "invalid argument: bad rotate value: 45; expected a multiple of 90"},
      {with([](TextOptions& o) { o.fontsize = 0; }), "invalid argument: fontsize must be a positive finite value"},
      {with([](TextOptions& o) { o.lineheight = NAN; }), "invalid argument: lineheight must be a positive finite value"},
      {with([](TextOptions& o) { o.border_width = -1; }),
       "invalid argument: border_width must be a non-negative finite value"},
      {with([](TextOptions& o) { o.fill = Color::rgb(2, 0, 0); }),
       "invalid argument: color components must be finite values in the 0..=1 range"},
      {with([](TextOptions& o) { o.fill_opacity = 1.5f; }),
       "invalid argument: fill opacity must be in the range [0.0, 1.0]"},
      {with([](TextOptions& o) { o.oc = 0; }), "invalid argument: optional content xref 0 does not resolve to an object"},
  };
  for (const auto& c : cases) {
    auto r = insert_text(*shape, 72, 100, "x", c.options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
  }
  // A refused call must append nothing, or a half-written text object would reach the page with
  // the next commit.
  EXPECT_TRUE(shape->pending.empty());
  // Empty text succeeds before the options are checked: the rotation of 45 passes here although
  // the table above has it refused.
  EXPECT_TRUE(insert_text(*shape, 0, 0, "", with([](TextOptions& o) { o.rotate = 45; })).has_value());

  // Stroke colour as fill in mode 0; none in mode 1; outline lines only when mode != 0.
  TextOptions stroked = default_text_options();
  stroked.color = Color::gray(0.5f);
  // The pair \r\n counts as one break, and the final newline adds no third line. The baseline
  // drops by 13.2, which is 1.2 times the font size 11, from 700 to 686.8.
  ASSERT_TRUE(insert_text(*shape, 72, 142, "a\r\nb\n", stroked).has_value());
  EXPECT_EQ(shape->pending,
            "q\nBT\n0.5 G\n0.5 g\n1 0 0 1 72 700 Tm\n/F0 11 Tf\n[<61>] TJ\n1 0 0 1 72 686.8 Tm\n/F0 11 Tf\n[<62>] TJ\n"
            "ET\nQ\n");
  shape->pending.clear();
  stroked.render_mode = 1;
  stroked.fill_opacity = 0.5f;
  // The input is UTF-8 and the operand has one byte per character: é becomes e9, while the euro
  // sign, which Latin-1 lacks, comes out as b7. In mode 1 the line width 0.55 is 0.05 of the font
  // size 11.
  ASSERT_TRUE(insert_text(*shape, 72, 142, "\xc3\xa9\xe2\x82\xac", stroked).has_value());
  EXPECT_EQ(shape->pending, "q\n/A0 gs\nBT\n1 Tr\n0.55 w\n1 M\n0.5 G\n1 0 0 1 72 700 Tm\n/F0 11 Tf\n[<e9b7>] TJ\nET\nQ\n");
  shape->pending.clear();
  // Differs from 0.5 by less than the tolerance, so the state /A0 is shared. The 0.501 further
  // down is far enough away to get a state of its own, /A1.
  stroked.fill_opacity = 0.5000005f;
  ASSERT_TRUE(insert_text(*shape, 72, 142, "x", stroked).has_value());
  EXPECT_NE(shape->pending.find("/A0 gs"), std::string::npos);
  shape->pending.clear();
  stroked.fill_opacity = 0.501f;
  ASSERT_TRUE(insert_text(*shape, 72, 142, "x", stroked).has_value());
  EXPECT_NE(shape->pending.find("/A1 gs"), std::string::npos);
}

TEST(TextInsertion, LinesThatDoNotFitAreDropped) {
  // From y = 822 in steps of 12 the lines sit at 822, 834 and 846. The third lies beyond the page
  // height 842, so 2 of 3 remain. The next call shows that the count never exceeds the lines
  // given.
  EXPECT_EQ(visible_line_count(0, 0, 822, 595, 842, 0, 0, 12, 3), 2u);
  EXPECT_EQ(visible_line_count(0, 0, 822, 595, 842, 0, 0, 12, 1), 1u);
  // The last argument shifts the origin sideways, with the sign set by the rotation: x is 10 + 5 =
  // 15 at 90 degrees and 10 - 5 = 5 at 270.
  EXPECT_EQ(text_matrix(90, 10, 20, 5), (Matrix{0, 1, -1, 0, 15, 20}));
  EXPECT_EQ(text_matrix(270, 10, 20, 5), (Matrix{0, -1, 1, 0, 5, 20}));
  FontRecord simple;
  simple.simple = true;
  // Text that is already a complete hex operand passes unchanged. The mere beginning "[<" is
  // ordinary text and is encoded as 5b and 3c, and empty text still gives a valid empty operand.
  EXPECT_EQ(encode_text_operand("[<0041>]", simple), "[<0041>]");
  EXPECT_EQ(encode_text_operand("[<", simple), "[<5b3c>]");
  EXPECT_EQ(encode_text_operand("", simple), "[<>]");
}

// Dark pixels of a render of one text run, in page space at scale 1.
Rect dark_box(const PdfPage& page) {
  auto pix = page_to_pixmap(page, Matrix::scale(1), Colorspace::device_gray());
  // Starts inside out, so the first dark pixel sets all four sides. A blank page returns this box
  // as it is, and each of the four rotation checks rejects it.
  Rect box{1e9f, 1e9f, -1e9f, -1e9f};
  const auto samples = pix->samples();
  for (int32_t y = 0; y < pix->height(); ++y) {
    for (int32_t x = 0; x < pix->width(); ++x) {
      // Rows are stride bytes apart, which may be more than the width. Gray has one byte per
      // pixel, so x needs no factor; values below 128 count as dark.
      if (samples[static_cast<size_t>(y * pix->stride() + x)] < 128) {
        box.x0 = std::min(box.x0, float(x)), box.y0 = std::min(box.y0, float(y));
        // The right and lower edges lie one past the last dark pixel, so a single pixel gives a
        // box of size 1.
        box.x1 = std::max(box.x1, float(x + 1)), box.y1 = std::max(box.y1, float(y + 1));
      }
    }
  }
  return box;
}

TEST(TextInsertion, FourRotationsLandWhereTheRenderShowsThem) {
  // From the point (300, 400): the run goes right, up, left or down; the glyphs stand on
  // the side the rotation turns "up" to.
  struct Case {
    int rotate;
    bool (*where)(const Rect&);
  };
  // The limits leave 2 pixels around the start point for soft glyph edges. Four Ms of 20 pt run
  // about 4 x 0.833 x 20 = 67 units, so the far end clears the 40 units demanded in the direction
  // of the run.
  const std::vector<Case> cases = {
      {0, [](const Rect& b) { return b.x0 >= 298 && b.x1 > 340 && b.y1 <= 402 && b.y0 < 395; }},
      {90, [](const Rect& b) { return b.y1 <= 402 && b.y0 < 360 && b.x1 <= 302 && b.x0 < 295; }},
      {180, [](const Rect& b) { return b.x1 <= 302 && b.x0 < 260 && b.y0 >= 398 && b.y1 > 405; }},
      {270, [](const Rect& b) { return b.y0 >= 398 && b.y1 > 440 && b.x0 >= 298 && b.x1 > 305; }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto doc = pdf_document_from_bytes(test::make_pdf(dir, "r", "%%MediaBox 0 0 600 800\n", ""));
    auto page = load_page(*doc, 0);
    auto shape = new_shape(*page);
    TextOptions o = default_text_options();
    o.fontsize = 20;
    o.rotate = c.rotate;
    ASSERT_TRUE(insert_text(*shape, 300, 400, "MMMM", o).has_value());
    ASSERT_TRUE(commit_shape(*shape, *doc).has_value());
    const Rect b = dark_box(*page);
    EXPECT_TRUE(c.where(b)) << "rotate " << c.rotate << ": " << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1;
  }
}

TEST(Fonts, NamesRecordsAndReuse) {
  for (const char* name : {"HELV", "helvetica", "Helvetica"}) {
    FontSpec spec;
    spec.fontname = name;
    // Case does not matter, and the short name helv leads to the same font as the full one.
    EXPECT_EQ(canonical_font_name(spec).value(), "Helvetica");
  }
  FontSpec japan;
  japan.fontname = "Japan";
  EXPECT_EQ(canonical_font_name(japan).value(), "japan");
  // The CJK ordering must be in the spec after the call, so callers can read it there beside the
  // returned name.
  EXPECT_EQ(japan.ordering, CjkOrdering::Japan);
  FontSpec cobi;
  cobi.fontname = "cobi";
  EXPECT_EQ(canonical_font_name(cobi).error().display(), "invalid argument: unsupported font: cobi");
  // A subset tag is six capital letters and a plus sign; with lower-case letters the prefix
  // belongs to the name and stays.
  EXPECT_EQ(strip_subset_tag("ABCDEF+Helvetica"), "Helvetica");
  EXPECT_EQ(strip_subset_tag("Abcdef+Helvetica"), "Abcdef+Helvetica");
  // No font file means no digest, which is a different answer from the digest of some content.
  EXPECT_EQ(font_file_digest(std::nullopt), std::nullopt);
  EXPECT_NE(font_file_digest(std::string("a")), font_file_digest(std::string("b")));

  // A WinAnsi Helvetica already on the page is reused; a MacRoman one is not.
  TempDir dir;
  for (const auto& [encoding, reused] : std::vector<std::pair<std::string, bool>>{{"WinAnsiEncoding", true},
                                                                               {"MacRomanEncoding", false}}) {
    auto doc = pdf_document_from_bytes(test::make_pdf(dir, "f", "%%MediaBox 0 0 200 200\n%%Font F1 Helvetica\n", ""));
    ASSERT_TRUE(doc.has_value());
    auto page = load_page(*doc, 0);
    auto fonts = dict_get(*dict_get(page_object(*page), "Resources").value(), "Font").value();
    // The entry is resolved first, so that the encoding below is put into the font dictionary
    // itself.
    auto f1 = resolve(*dict_get(*fonts, "F1").value()).value();
    ASSERT_TRUE(dict_put(*f1, "Encoding", new_name(encoding).value()).has_value());
    FontSpec spec;
    spec.fontname = "helv";
    auto res = font_resource(*page, *doc, spec);
    ASSERT_TRUE(res.has_value()) << res.error().display();
    // Reuse depends on the encoding because the same byte above 127 can stand for different
    // characters in WinAnsi and MacRoman. In the second case a new entry must be made under
    // another name.
    EXPECT_EQ(res->name == "/F1", reused) << res->name;
  }
}

TEST(Resources, NamesStatesAndOptionalContent) {
  TempDir dir;
  auto doc = pdf_document_from_bytes(test::hello_pdf(dir));
  auto page = load_page(*doc, 0);
  ASSERT_TRUE(page.has_value());
  auto dict = new_empty_dict(*doc).value();
  for (const char* key : {"F0", "F1", "F3", "F+2", "Fx", "F", "F-5"}) {
    ASSERT_TRUE(dict_put(dict, key, new_real(1).value()).has_value());
  }
  // The number goes past the highest plain one in use, F3, even though no key F2 exists. Keys such
  // as Fx, F and F-5 do not disturb the search.
  EXPECT_EQ(unique_resource_name(&dict, "F").value(), "F4");
  // Without a dictionary no name is taken, so numbering starts at 0.
  EXPECT_EQ(unique_resource_name(nullptr, "Im").value(), "Im0");

  // An OCG registered twice is listed once; an OCMD is not registered but named.
  auto ocg = new_dict(*doc).value();
  ASSERT_TRUE(dict_put(ocg, "Type", new_name("OCG").value()).has_value());
  ASSERT_TRUE(dict_put(ocg, "Name", new_name("Layer").value()).has_value());
  const int32_t ocg_num = object_number(add_object(*doc, ocg).value()).value();
  EXPECT_EQ(optional_content_name(*page, *doc, ocg_num).value(), "/P0");
  EXPECT_EQ(optional_content_name(*page, *doc, ocg_num).value(), "/P0");
  auto props = dict_get(document_catalog(*doc).value(), "OCProperties").value();
  EXPECT_EQ(array_len(*dict_get(*props, "OCGs").value()).value(), 1);
  // D is the default configuration; its lists of visible layers and of display order must not
  // repeat the group either.
  auto d = dict_get(*props, "D").value();
  EXPECT_EQ(array_len(*dict_get(*d, "ON").value()).value(), 1);
  EXPECT_EQ(array_len(*dict_get(*d, "Order").value()).value(), 1);
  auto ocmd = new_dict(*doc).value();
  ASSERT_TRUE(dict_put(ocmd, "Type", new_name("OCMD").value()).has_value());
  const int32_t ocmd_num = object_number(add_object(*doc, ocmd).value()).value();
  EXPECT_EQ(optional_content_name(*page, *doc, ocmd_num).value(), "/P1");
  EXPECT_EQ(array_len(*dict_get(*props, "OCGs").value()).value(), 1);
  auto font = dict_get(*dict_get(page_object(*page), "Resources").value(), "Font").value();
  // Takes the number of an object that exists but has the wrong type, so the error comes from the
  // type check and not from the lookup.
  const int32_t font_num = object_number(*dict_get(*font, "Helv").value()).value();
  EXPECT_EQ(check_optional_content_xref(*doc, font_num).error().display(),
            "invalid argument: optional content xref " + std::to_string(font_num) + " must have /Type /OCG or /OCMD");
  EXPECT_FALSE(check_optional_content_xref(*doc, -3).has_value());

  // Opacity states: stroke-only request does not match a fill-only state.
  EXPECT_EQ(opacity_graphics_state(*page, *doc, std::nullopt, 0.5f).value(), "/A0");
  EXPECT_EQ(opacity_graphics_state(*page, *doc, 0.5f, std::nullopt).value(), "/A1");
  // With neither opacity given the call succeeds without a name, and the caller has no gs operator
  // to write.
  EXPECT_EQ(opacity_graphics_state(*page, *doc, std::nullopt, std::nullopt).value(), std::nullopt);
  save_and_check(*doc, dir, "res.pdf");
}

TEST(Objects, LookupsAnswerNone) {
  auto doc = new_pdf_document();
  auto dict = new_dict(*doc).value();
  ASSERT_TRUE(dict_put(dict, "A", new_real(2).value()).has_value());
  // There are two layers here: the outer one tells whether the call worked, the inner one whether
  // there is an entry. A missing key or an index out of range is no error.
  EXPECT_FALSE(dict_get(dict, "Missing").value().has_value());
  EXPECT_FALSE(dict_get_key(dict, -1).value().has_value());
  EXPECT_FALSE(dict_get_key(dict, 1).value().has_value());
  // An object that is no array has length 0, so a loop over it simply does nothing.
  EXPECT_EQ(array_len(dict).value(), 0);
  EXPECT_EQ(as_name(*dict_get_key(dict, 0).value()).value(), "A");
  // A NaN coordinate is replaced by 0 while the other one passes through the default matrix
  // unchanged, so NaN does not spread into the result.
  auto p = transform_point(NAN, 5, Matrix{}).value();
  EXPECT_EQ(p.first, 0);
  EXPECT_EQ(p.second, 5);
  EXPECT_EQ(trim_leading_slashes("//F1"), "F1");
  // A key with a zero byte is refused; as a C string it would be cut to "A" and find the wrong
  // entry.
  EXPECT_EQ(dict_get(dict, std::string("A\0B", 3)).error().kind(), BindingError::Kind::Nul);
}

}  // namespace
}  // namespace tw::pdf
