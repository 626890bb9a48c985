// Redaction proofs on ordinary text lines: an ordinary letter is not withheld because one
// line's spacing equals another line's removed word, a change of character spacing
// does not leave the removed word's exact advance, a tall word box takes nothing of the
// neighbouring line (on turned pages too), removed values leave every string of the file
// and every comment of its content, an unterminated string holding one fails the export,
// and a web address before a removed area is not read as running into it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "base/format.hpp"
#include "fixtures/redact/proof_pdfs.hpp"
#include "parse/parse_core.hpp"
#include "pdfengine/redact.hpp"
#include "pdfengine/text_page.hpp"
#include "redact/integrity.hpp"
#include "redact/line_fit.hpp"
#include "redact/residual.hpp"
#include "redact/verify.hpp"
#include "redact_helpers.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

Rect rect(float x, float y, float w, float h) { return Rect{x, y, w, h, std::nullopt, std::nullopt}; }

// The parser's box of the first word whose text starts with `word` (as the review
// proposes it: taller than the glyphs).
Rect parse_box(const std::string& pdf, const std::string& word) {
  auto parsed = parse_bytes_with_config(pdf, OcrConfig{}, nullptr, nullptr, std::nullopt);
  EXPECT_TRUE(parsed);
  for (const auto& it : parsed->pages.at(0).items)
    if (it.text.rfind(word, 0) == 0) return rect(it.x, it.y, it.width, it.height);
  ADD_FAILURE() << "no item " << word;
  return {};
}

// The words of page 1 with their places.
std::vector<pdf::TextWord> page_words(const fs::path& pdf) {
  auto doc = pdf::pdf_document_from_bytes(read_file(pdf));
  EXPECT_TRUE(doc);
  auto page = pdf::load_page(*doc, 0);
  EXPECT_TRUE(page);
  auto tp = pdf::new_text_page(*page);
  EXPECT_TRUE(tp);
  return pdf::text_page_words(*tp);
}

// The words of page 1 of `pdf` with their glyph boxes, as the box fitting reads them.
std::vector<pdf::GlyphWord> glyph_words(const std::string& pdf) {
  auto doc = pdf::pdf_document_from_bytes(pdf);
  EXPECT_TRUE(doc);
  if (!doc) return {};
  auto page = pdf::load_page(*doc, 0);
  EXPECT_TRUE(page);
  if (!page) return {};
  auto tp = pdf::new_text_page(*page);
  EXPECT_TRUE(tp);
  return tp ? pdf::text_page_glyph_words(*tp) : std::vector<pdf::GlyphWord>{};
}

pdf::Rect page_rect(const Rect& r) { return pdf::Rect{r.x, r.y, r.x + r.width, r.y + r.height}; }

std::string all_problems(const std::vector<std::string>& problems) {
  std::string all;
  for (const auto& p : problems) all += p + "; ";
  return all;
}

TEST(LineProof, OrdinaryLettersInDejaVuSansExportUsable) {
  // Written by PyMuPDF with Debian's DejaVu Sans, as generated letters are. First three
  // lines whose removed dates, place and licence plate equal spacing numbers of other
  // lines; then a line where moving the text after a removed plate to the box edge
  // would have made its displacement equal the plate with the space after it.
  struct Line {
    float x, y, size;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<Rect> boxes;
    std::vector<std::string> gone, kept;
  };
  const std::vector<Case> cases = {
      {"three lines",
       {{64, 140, 9.5f, "Leipzig, den 25.01.2024"},
        {64, 491, 8.6f,
         "Ausführungen in unserem Schriftsatz vom 25.04.2021, an denen wir vollumfänglich festhalten."},
        {64, 535, 8.6f, "Kennzeichen S-AB 5663 wurde am 26.06.2025 ordnungsgemäß an den Käufer übergeben. Die"}},
       {rect(124.33f, 131.18f, 54.36f, 11.06f), rect(247.89f, 483.02f, 47.22f, 10.01f),
        rect(215.11f, 527.02f, 49.21f, 10.01f), rect(121.61f, 527.02f, 44.94f, 10.01f)},
       {"25.01.2024", "25.04.2021", "26.06.2025", "5663"},
       {"Leipzig,", "Ausführungen", "festhalten.", "Kennzeichen", "übergeben."}},
      {"plate and date on one line",
       {{64, 282, 8, "Fahrzeug mit dem Kennzeichen L-DW 1608 wurde am 24.08.2025 ordnungsgemäß an den Käufer "
                     "übergeben."}},
       {rect(193.224f, 274.57422f, 44.28984f, 9.3125f), rect(282.688f, 274.57422f, 45.777954f, 9.3125f)},
       {"L-DW", "1608", "24.08.2025"},
       {"Kennzeichen", "wurde", "ordnungsgemäß"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path script = dir / "letter.py";
    std::string py =
        "import sys, fitz\n"
        "doc = fitz.open(); page = doc.new_page(width=595.28, height=841.89)\n"
        "font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'\n";
    for (const auto& l : c.lines)
      py += format("page.insert_text(({}, {}), '{}', fontsize={}, fontname='dv', fontfile=font)\n", l.x, l.y, l.text,
                   l.size);
    py += "doc.save(sys.argv[1])\n";
    write_file(script, py);
    int status = -1;
    const std::string log =
        run_command("/usr/bin/python3 " + shell_quote(script) + " " + shell_quote(dir / "in.pdf") + " 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    RedactRun r(read_file(dir / "in.pdf"));
    auto result = r.redact({{1, c.boxes}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->output_usable) << result->verification.error.value_or("");
    const std::string text = pdftotext(r.out);
    for (const auto& gone : c.gone) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    for (const auto& kept : c.kept) EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
}

TEST(LineProof, SpacingChangesLeaveNoExactWidth) {
  // "when" in Helvetica is 2390 thousandths wide; with 33.6 of character spacing on its
  // four glyphs 2524.4. The space before it is removed too where the box grazes it.
  struct Case {
    const char* name;
    const char* content;
  };
  const std::vector<Case> cases = {
      {"character spacing changes before the word",
       "BT /F1 1 Tf 0.0461 Tc 9.6 0 0 9.6 409.69 720 Tm (know )Tj 0.0336 Tc 2.763 0 Td (when )Tj ET\n"},
      {"text follows on the line", "BT /F1 1 Tf 0.0461 Tc 9.6 0 0 9.6 300 720 Tm (know )Tj 0.0336 Tc 2.763 0 Td (when you)Tj ET\n"},
      {"word spacing changes", "BT /F1 1 Tf 0.5 Tw 9.6 0 0 9.6 300 720 Tm (know )Tj 0.2 Tw 2.763 0 Td (when you)Tj ET\n"},
  };
  const std::set<double> exact = {2390, 2524.4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactRun r(fixture::one_page_pdf(c.content));
    auto result = r.redact({{1, {r.box_of("when", 0.0f)}}});
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(result->output_usable) << result->verification.error.value_or("");
    expect_no_exact_width(r.out, exact);
    EXPECT_EQ(pdftotext(r.out).find("when"), std::string::npos);
  }
}

TEST(LineProof, HorizontalScalingKeepsTheFollowingTextInPlace) {
  // Displacements are scaled by the horizontal scaling as glyphs are: written in page
  // widths they would move the text after the removed word and name its width scaled.
  // "Kessler" in Helvetica is 3334 thousandths wide, 3612 with a space beside it, 3324
  // with the kerning inside it.
  struct Case {
    const char* name;
    const char* content;
    double scale;
  };
  const std::vector<Case> cases = {
      {"narrowed", "BT /F1 12 Tf 80 Tz 72 720 Td (Name: Kessler und weiter) Tj ET\n", 0.8},
      {"widened", "BT /F1 12 Tf 125 Tz 72 720 Td (Name: Kessler und weiter) Tj ET\n", 1.25},
      {"set in the middle of the line",
       "BT /F1 12 Tf 72 720 Td (Name: ) Tj 80 Tz (Kessler und weiter) Tj ET\n", 0.8},
      {"in a text array", "BT /F1 12 Tf 80 Tz 72 720 Td [(Name: Kes) 10 (sler und) -250 (weiter)] TJ ET\n", 0.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactRun r(fixture::one_page_pdf(c.content));
    const auto before = page_words(r.in);
    auto result = r.redact({{1, {r.box_of("Kessler", 0.5f)}}});
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(result->output_usable) << result->verification.error.value_or("");
    const auto after = page_words(r.out);
    EXPECT_EQ(pdftotext(r.out).find("Kessler"), std::string::npos);
    for (const std::string word : {"und", "weiter"}) {
      auto was = std::find_if(before.begin(), before.end(), [&](const auto& w) { return w.text == word; });
      auto is = std::find_if(after.begin(), after.end(), [&](const auto& w) { return w.text == word; });
      ASSERT_NE(was, before.end()) << word;
      ASSERT_NE(is, after.end()) << word;
      EXPECT_NEAR(is->bbox.x0, was->bbox.x0, 2.0) << word;
    }
    std::set<double> exact;
    for (double w : {3334.0, 3612.0, 3890.0, 3324.0, 3602.0}) exact.insert({w, w * c.scale, w / c.scale});
    expect_no_exact_width(r.out, exact);
  }
}

// What the leak suite's width channel (the input's advances as mutool measures them,
// the output's numbers as qpdf writes them) finds of the removed `words`; empty when
// nothing.
std::string widths_found(const RedactRun& r, const std::vector<std::string>& words) {
  std::string cmd = shell_quote(source_dir() / "tools/leak-suite") + " --widths " + shell_quote(r.in) + " " +
                    shell_quote(r.out);
  for (const auto& w : words) cmd += " " + shell_quote(w);
  int status = -1;
  const std::string out = run_command(cmd + " 2>&1", &status);
  return status == 0 ? std::string() : out;
}

// Whether `word` stands on page 1 of the output where it stood in the input, within
// two points.
void expect_in_place(const RedactRun& r, const std::string& word) {
  const auto was = word_place(r.in, word), is = word_place(r.out, word);
  ASSERT_TRUE(was && is) << word;
  EXPECT_NEAR(is->x0, was->x0, 2.0) << word;
  EXPECT_NEAR(is->y0, was->y0, 2.0) << word;
}

TEST(LineProof, LigaturesAndCompositeFontsLeaveNoExactWidth) {
  // The text engine reads a ligature as two letters, the second with an empty box at the
  // glyph's end that no box ever meets; the engine removes the glyph whole and writes
  // one displacement for the word. Typesetters write ligatures in composite fonts
  // (two-byte codes) and advance lines with T*, ' and ".
  using fixture::composite_text;
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> words;
    std::string follower;  // the text after the removed word on its line
  };
  const std::vector<Case> cases = {
      {"ligature inside a word, composite font, lines advanced with T*",
       "BT /F3 1 Tf 12 0 0 12 67.2 735.9961 Tm " + composite_text("An Annual Report marks the") + " Tj 0 -1.2 TD " +
           composite_text("end of a year") + " Tj T* [" + composite_text("also an opportunity to r") + " 18.1 " +
           composite_text("e\x02" "ect on it") + "] TJ T* " + composite_text("the principles") + " Tj ET\n",
       {"reflect"},
       "on"},
      {"ligature opening a word",
       "BT /F3 9.96 Tf 158.7 600 Td " + composite_text("1. a \x01" "rst item;") + " Tj ET\n", {"first"}, "item;"},
      {"ligature of a simple font",
       "BT /F4 12 Tf 14 TL 72 720 Td (Termin am Montag) Tj T* (Herr P\\001ster kommt heute) Tj ET\n",
       {"Pfister"},
       "kommt"},
      {"composite font at 20 pt placed with TD",
       "BT 10 700 TD /F3 20 Tf " + composite_text("Uvolneni vinkulace -") + " Tj ET\n", {"vinkulace"}, "-"},
      {"lines advanced with ' and \"",
       "BT /F3 12 Tf 14 TL 72 720 Td " + composite_text("Termin am Montag") + " Tj " +
           composite_text("Herr Kessler kommt") + " ' 0 0.5 " + composite_text("Frau Lindner geht") + " \" ET\n",
       {"Kessler", "Lindner"},
       "geht"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactRun r(fixture::ligature_fonts_pdf(c.content));
    std::vector<Rect> boxes;
    for (const auto& w : c.words) boxes.push_back(r.box_of(w, 0.0f));
    auto result = r.redact({{1, boxes}});
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(result->output_usable) << result->verification.error.value_or("");
    EXPECT_EQ(widths_found(r, c.words), "");
    const std::string text = pdftotext(r.out);
    for (const auto& w : c.words) EXPECT_EQ(text.find(w), std::string::npos) << w;
    expect_in_place(r, c.follower);
  }
}

TEST(LineProof, TextAfterARemovedWordOnLargeTypeStaysInPlace) {
  // The text after a removed word stands more than two points right of the box (by
  // character spacing, or where the box ends short of the last letter's advance), or
  // its line runs up the page, where no box edge places it. The masked width keeps it
  // within two points; a tenth of an em would be three to four points on such type.
  struct Case {
    const char* name;
    const char* content;
    const char* word;
    float trim;  // points taken off the right of the word's box
    const char* follower;
  };
  const std::vector<Case> cases = {
      {"character spacing on a 30 pt line", "BT /F1 30 Tf 2.75 Tc 40 700 Td (Tag Geheim Nacht) Tj ET\n", "Geheim", 0,
       "Nacht"},
      {"40 pt heading, box short of the last letter", "BT /F1 40.8 Tf 40 700 Td (Dragon Dispatch) Tj ET\n", "Dragon",
       3.5f, "Dispatch"},
      {"40 pt heading running up the page", "BT /F1 40.8 Tf 0 1 -1 0 300 100 Tm (Dragon Dispatch) Tj ET\n", "Dragon",
       0, "Dispatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactRun r(fixture::one_page_pdf(c.content));
    Rect box = r.box_of(c.word, 0.0f);
    box.width -= c.trim;
    auto result = r.redact({{1, {box}}});
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(result->output_usable) << result->verification.error.value_or("");
    EXPECT_EQ(widths_found(r, {c.word}), "");
    EXPECT_EQ(pdftotext(r.out).find(c.word), std::string::npos);
    expect_in_place(r, c.follower);
  }

  // The proof itself: a heading word moved by a space (0.278 em, 11.3 points at 40.8 pt)
  // is caught, two points pass.
  const std::string input = fixture::one_page_pdf("BT /F1 40.8 Tf 40 700 Td (Dragon Dispatch) Tj ET\n");
  auto doc = pdf::pdf_document_from_bytes(input);
  ASSERT_TRUE(doc);
  auto before = collect_untouched_text(*doc, {}, {}, true);
  ASSERT_TRUE(before);
  TempDir dir;
  for (const auto& [gap, moved] : {std::pair{"-49", false}, std::pair{"-278", true}}) {
    SCOPED_TRACE(gap);
    write_file(dir / "out.pdf",
               fixture::one_page_pdf(format("BT /F1 40.8 Tf 40 700 Td [(Dragon ) {} (Dispatch)] TJ ET\n", gap)));
    const std::string problems = all_problems(output_integrity_problems(dir / "out.pdf", *before));
    EXPECT_EQ(problems.find("\"Dispatch\"") != std::string::npos, moved) << problems;
  }
}

TEST(LineProof, TallWordBoxesTakeNothingOfTheNeighbourLine) {
  // 12 pt lines 14.4 pt apart: the parser's box of "COURT" is 16.5 pt tall and reaches
  // into the line below.
  const std::string court = fixture::one_page_pdf(
      "BT /F1 12 Tf 72 720 Td (UNITED STATES COURT) Tj 0 -14.4 Td (CENTRAL DISTRICT OF CALIFORNIA) Tj ET\n");
  struct Case {
    const char* name;
    std::function<Rect(const RedactRun&)> box;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"box of the upper line", [](const RedactRun& r) { return parse_box(r.plain, "COURT"); }, {"COURT"},
       {"UNITED", "STATES", "CENTRAL", "DISTRICT", "OF", "CALIFORNIA"}},
      {"box of the lower line", [](const RedactRun& r) { return parse_box(r.plain, "DISTRICT"); }, {"DISTRICT"},
       {"UNITED", "STATES", "COURT", "CENTRAL", "OF", "CALIFORNIA"}},
      {"one box over both lines",
       [](const RedactRun& r) {
         const Rect a = r.box_of("UNITED", 1.0f), b = r.box_of("CENTRAL", 1.0f);
         return rect(a.x, a.y, a.width, b.y + b.height - a.y);
       },
       {"UNITED", "CENTRAL"}, {"STATES", "COURT", "DISTRICT", "OF", "CALIFORNIA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactRun r(court);
    const auto before = page_words(r.in);
    auto result = r.redact({{1, {c.box(r)}}});
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(result->output_usable) << result->verification.error.value_or("");
    const auto after = page_words(r.out);
    for (const auto& word : c.kept) {
      auto was = std::find_if(before.begin(), before.end(), [&](const auto& w) { return w.text == word; });
      auto is = std::find_if(after.begin(), after.end(), [&](const auto& w) { return w.text == word; });
      ASSERT_NE(was, before.end()) << word;
      ASSERT_NE(is, after.end()) << word << " lost: " << pdftotext(r.out);
      // Text after a removed word may move to the box edge, never off its line.
      EXPECT_NEAR(is->bbox.x0, was->bbox.x0, 2.0) << word;
      EXPECT_NEAR(is->bbox.y0, was->bbox.y0, 0.01) << word;
    }
    for (const auto& word : c.gone)
      EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const auto& w) { return w.text == word; })) << word;
  }
}

TEST(LineProof, IntegrityComparesWordsABoxOnlyTouches) {
  // The output the engine gives for the untrimmed "COURT" box: the line below lost the
  // glyphs the box grazed. The box touches those words without selecting them.
  const std::string input = fixture::one_page_pdf(
      "BT /F1 12 Tf 72 720 Td (UNITED STATES COURT) Tj 0 -14.4 Td (CENTRAL DISTRICT OF CALIFORNIA) Tj ET\n");
  auto doc = pdf::pdf_document_from_bytes(input);
  ASSERT_TRUE(doc);
  const Rect box = parse_box(input, "COURT");
  auto before = collect_untouched_text(*doc, {{1, {box}}}, {}, true);
  ASSERT_TRUE(before);
  TempDir dir;
  write_file(dir / "out.pdf",
             fixture::one_page_pdf("BT /F1 12 Tf 72 720 Td (UNITED STATES) Tj 0 -14.4 Td (CENTRAL DISTR) Tj 120 0 Td "
                                   "(ALIFORNIA) Tj ET\n"));
  const std::string problems = all_problems(output_integrity_problems(dir / "out.pdf", *before));
  EXPECT_NE(problems.find("Nicht ausgewählter Text fehlt oder ist verschoben (Seite 1:"), std::string::npos) << problems;
  EXPECT_NE(problems.find("\"DISTRICT\""), std::string::npos) << problems;

  // Fitted to its line, the box no longer meets a glyph of the line below.
  const auto words = glyph_words(input);
  const auto fitted = fit_box_to_lines(page_rect(box), words);
  ASSERT_TRUE(fitted);
  EXPECT_LT(fitted->y1, box.y + box.height);
  for (const auto& w : words) EXPECT_EQ(!removed_characters(w, {*fitted}).empty(), w.word.text == "COURT") << w.word.text;
}

// "Team Features here" in 20 pt Helvetica whose /Widths set every character `width`
// thousandths apart: the glyph boxes the engine tests are Helvetica's own advances, far
// wider ("m" 16.7 pt) than the pen moves between letters, as in fonts whose widths were
// condensed after the fact.
std::string narrow_widths_pdf(int width) {
  std::string widths;
  for (int c = 32; c <= 126; ++c) widths += std::to_string(width) + " ";
  return fixture::pdf_file(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
       fixture::stream_object("", "BT /F1 20 Tf 72 700 Td (Team Features here) Tj ET"),
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" + widths +
           "] /FontDescriptor 6 0 R >>",
       "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [-166 -225 1000 931] /ItalicAngle 0 "
       "/Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 >>"});
}

TEST(LineProof, GlyphBoxesWiderThanTheirAdvancesLoseNoNeighbour) {
  // Six tenths of an em apart, the "m" of "Team" reaches 0.3 em into the box of "Features".
  const std::string input = narrow_widths_pdf(300);
  const Rect box = parse_box(input, "Features");
  auto doc = pdf::pdf_document_from_bytes(input);
  ASSERT_TRUE(doc);
  // The box as drawn takes the "m" (the engine's own rule): the proof compares "Team",
  // which the box does not choose, and fails such an output.
  for (const auto& w : glyph_words(input)) {
    if (w.word.text != "Team") continue;
    EXPECT_TRUE(pdf::glyph_removed_by(w.glyphs.back(), {page_rect(box)}));
    EXPECT_EQ(removed_characters(w, {page_rect(box)}), "");
  }
  auto before = collect_untouched_text(*doc, {{1, {box}}}, {}, true);
  ASSERT_TRUE(before);
  {
    auto engine = pdf::pdf_document_from_bytes(input);
    ASSERT_TRUE(engine);
    auto page = pdf::load_page(*engine, 0);
    ASSERT_TRUE(page);
    auto annot = pdf::add_redact_annotation(*page, page_rect(box));
    ASSERT_TRUE(annot);
    ASSERT_TRUE(pdf::redact_page(*page, true));
    auto bytes = pdf::pdf_document_bytes(*engine, pdf::WriteOptions{});
    ASSERT_TRUE(bytes);
    TempDir dir;
    write_file(dir / "out.pdf", *bytes);
    const std::string problems = all_problems(output_integrity_problems(dir / "out.pdf", *before));
    EXPECT_NE(problems.find("Nicht ausgewählter Text fehlt oder ist verschoben (Seite 1: 1 von 2 Wörtern, \"Team\")"),
              std::string::npos)
        << problems;
  }

  struct Case {
    const char* name;
    int width;
    bool usable;
  };
  // Three tenths apart the "m" covers the "F" to its far edge: no box removes one alone.
  for (const Case& c : {Case{"cut before the neighbour", 300, true}, Case{"no cut parts them", 100, false}}) {
    SCOPED_TRACE(c.name);
    RedactRun r(narrow_widths_pdf(c.width));
    auto result = r.redact({{1, {parse_box(r.plain, "Features")}}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->output_usable, c.usable) << result->verification.error.value_or("");
    if (!c.usable) {
      EXPECT_NE(result->verification.error.value_or("").find(
                    "Eine Schwärzung lässt sich nicht von nicht ausgewähltem Text trennen; er würde mit entfernt (Seite 1)."),
                std::string::npos)
          << result->verification.error.value_or("");
      EXPECT_FALSE(fs::exists(r.out));
      continue;
    }
    const auto after = page_words(r.out);
    std::set<std::string> texts;
    for (const auto& w : after) texts.insert(w.text);
    EXPECT_EQ(texts, (std::set<std::string>{"Team", "here"})) << pdftotext(r.out);
  }
}

TEST(LineProof, TurnedLargeTextKeepsTheWordBeforeTheBox) {
  // A 10 pt watermark drawn 6.4 times larger and turned by 50 degrees: each glyph's
  // upright box reaches far over its neighbours, and the box of "EDITOR" (upright around
  // the turned word) meets the upright box of the "F" before it.
  RedactRun r(fixture::one_page_pdf(
      "q 4.1150 4.9041 -4.9041 4.1150 150 100 cm BT /F1 10 Tf 0 2.12 Td (PDF EDITOR) Tj ET Q\n"));
  auto result = r.redact({{1, {parse_box(r.plain, "EDITOR")}}});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->output_usable) << result->verification.error.value_or("");
  std::set<std::string> texts;
  for (const auto& w : page_words(r.out)) texts.insert(w.text);
  EXPECT_EQ(texts, std::set<std::string>{"PDF"}) << pdftotext(r.out);
}

TEST(LineProof, ChoiceIsReadFromTheBoxAsDrawn) {
  // A 60 pt parenthesis beside "Secret", on a lower line: its glyph box reaches from far
  // below to just above the word's top, so the box cut back above it keeps less than half
  // of the word's height, too little to stand on its line. The word is still the user's
  // choice and goes; the parenthesis stays.
  RedactRun r(fixture::one_page_pdf("BT /F1 60 Tf 118 647.25 Td (\\() Tj ET\n"
                                    "BT /F1 10 Tf 100 700 Td (Secret) Tj ET\n"));
  const Rect box = parse_box(r.plain, "Secret");
  const auto words = glyph_words(r.plain);
  const auto fitted = fit_box_to_lines(page_rect(box), words);
  ASSERT_TRUE(fitted);
  for (const auto& w : words) {
    if (w.word.text == "Secret") {
      EXPECT_FALSE(box_stands_on(*fitted, w.word.bbox));
    }
  }
  auto result = r.redact({{1, {box}}});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->output_usable) << result->verification.error.value_or("");
  std::set<std::string> texts;
  for (const auto& w : page_words(r.out)) texts.insert(w.text);
  EXPECT_EQ(texts, std::set<std::string>{"("}) << pdftotext(r.out);
}

TEST(LineProof, RemovedValuesLeaveEveryStringOfTheFile) {
  // Each name shown on the page also stands in a string no page shows.
  const std::string pdf = fixture::one_page_pdf(
      "BT /F1 12 Tf 72 760 Td (Akte Kessler Brandt Voigt Seidel Hauser Ostrow) Tj ET\n", "/PrivB (Akte Brandt)",
      "/PrivA (Kessler) /PageLabels << /Nums [0 << /S /D /P (Voigt-) >>] >> /Threads [7 0 R] /Lang (Hauser) "
      "/OCProperties << /OCGs [9 0 R] /D << /Order [9 0 R] >> >>",
      {"<< /Type /Thread /I << /Title (Fall Seidel) >> /F 8 0 R >>",
       "<< /Type /Bead /T 7 0 R /N 8 0 R /V 8 0 R /P 3 0 R /R [0 0 595 842] >>",
       "<< /Type /OCG /Name (Ebene Ostrow) >>"});
  RedactRun r(pdf);
  ASSERT_TRUE(qpdf_check(r.in));
  std::vector<Rect> boxes;
  const std::vector<std::string> names = {"Kessler", "Brandt", "Voigt", "Seidel", "Hauser", "Ostrow"};
  for (const auto& n : names) boxes.push_back(r.box_of(n, 0.5f));
  auto result = r.redact({{1, boxes}});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->output_usable) << result->verification.error.value_or("");
  EXPECT_TRUE(qpdf_check(r.out));
  const std::string qdf = qdf_text(r.out);
  for (const auto& n : names) EXPECT_EQ(qdf.find(n), std::string::npos) << n;
  EXPECT_NE(qdf.find("/Name (Ebene 1)"), std::string::npos);
  EXPECT_NE(qdf.find("Akte"), std::string::npos);
}

TEST(LineProof, RemovedValueInADataStreamFailsTheExport) {
  // A private catalog key names a stream holding the name; a page drawing it elsewhere,
  // a form and a font program are not data the user could be shown.
  struct Case {
    const char* name;
    std::string catalog;
    std::vector<std::string> objects;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"private stream", "/QStream 7 0 R", {fixture::stream_object("", "Akte Kessler")}, false},
      {"private stream of another text", "/QStream 7 0 R", {fixture::stream_object("", "Akte Brandt")}, true},
      {"picture",
       "/QStream 7 0 R",
       {fixture::stream_object("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                               "Kessler")},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactRun r(fixture::one_page_pdf("BT /F1 12 Tf 72 760 Td (Akte Kessler) Tj ET\n", "", c.catalog, c.objects));
    ASSERT_TRUE(qpdf_check(r.in));
    auto result = r.redact({{1, {r.box_of("Kessler", 0.5f)}}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->output_usable, c.usable) << result->verification.error.value_or("");
    if (!c.usable) {
      EXPECT_NE(result->verification.error.value_or("").find("stream object"), std::string::npos)
          << result->verification.error.value_or("");
    }
  }
}

TEST(LineProof, WebAddressEndsWhereARemovedAreaBegins) {
  struct Case {
    const char* type;
    std::string text;
    bool kept;
    const char* left;
  };
  const std::string wall = "\u2588\u2588\u2588";
  const std::vector<Case> cases = {
      {"url", "http://www.beispiel.de" + wall, true, "http://www.beispiel.de"},
      {"url", "http://" + wall, false, ""},
      {"email", "anna@beispiel.de" + wall, true, "anna@beispiel.de"},
      {"name", "Anna" + wall, true, "Anna\u2588\u2588\u2588"},
      {"url", "http://www.beispiel.de/akte", true, "http://www.beispiel.de/akte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    ASSERT_EQ(end_at_removed_mark(c.type, text), c.kept);
    if (c.kept) {
      EXPECT_EQ(text, c.left);
    }
  }

  // A box cuts a web address: what is left of a kept one is kept; an address or e-mail
  // address nobody kept is found whether a box cuts it or only stands beside it.
  struct Cut {
    const char* name;
    const char* line;
    const char* value;
    bool kept;
  };
  const std::vector<Cut> cuts = {
      {"kept address cut", "(Siehe http://www.beispiel.de/akte/heute oder) Tj", "http://www.beispiel.de/akte/heute", true},
      {"address nobody kept cut", "(Siehe http://www.beispiel.de/akte/heute oder) Tj", nullptr, false},
      {"e-mail beside the box", "(Mail anna.kessler@beispiel.de http://www.beispiel.de/akte/heute) Tj",
       "http://www.beispiel.de/akte/heute", false},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    RedactRun cut(fixture::one_page_pdf(std::string("BT /F1 12 Tf 72 760 Td ") + c.line + " ET\n"));
    Rect box = cut.box_of("http://www.beispiel.de/akte/heute", 0.5f);
    box.width *= 0.6f;
    box.x += box.width * 0.4f / 0.6f;
    std::vector<PageValue> kept;
    if (c.value) kept.push_back(PageValue{1, "url", c.value});
    auto cut_result = cut.redact({{1, {box}}}, kept);
    ASSERT_TRUE(cut_result) << cut_result.error().message();
    EXPECT_EQ(cut_result->output_usable, c.kept) << cut_result->verification.error.value_or("");
    EXPECT_EQ(cut_result->remaining_pii == 0, c.kept);
  }

  // The address the user kept stands right before a removed name.
  RedactRun r(fixture::one_page_pdf("BT /F1 12 Tf 72 760 Td (Web: http://www.beispiel.de Kessler) Tj ET\n"));
  auto result = r.redact({{1, {r.box_of("Kessler", 0.5f)}}}, {PageValue{1, "url", "http://www.beispiel.de"}});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->output_usable) << result->verification.error.value_or("");
  EXPECT_EQ(result->remaining_pii, 0u);
}

TEST(LineProof, RotatedPagesJudgeTheNeighbourLineAsTheEngineDoes) {
  // 12 pt lines 15 pt apart: the parser's box of "crop" is 16.5 pt tall and reaches into
  // the neighbouring lines, which on a turned page stand beside it rather than below.
  for (int turn : {0, 90, 180, 270}) {
    SCOPED_TRACE(turn);
    RedactRun r(fixture::one_page_pdf(
        "BT /F1 12 Tf 72 720 Td (red rectangle at media) Tj 0 -15 Td (green at crop box) Tj 0 -15 Td "
        "(blue at bleed box) Tj ET\n",
        format("/Rotate {}", turn)));
    auto result = r.redact({{1, {parse_box(r.plain, "crop")}}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->output_usable) << result->verification.error.value_or("");
    const std::string text = pdftotext(r.out);
    EXPECT_EQ(text.find("crop"), std::string::npos) << text;
    for (const char* kept : {"rectangle", "green", "bleed"}) EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
}

TEST(LineProof, TextLeftUnderABoxSaysWhy) {
  // An output the engine never touched: the word under the box is still there.
  TempDir dir;
  write_file(dir / "out.pdf", fixture::one_page_pdf("BT /F1 12 Tf 72 760 Td (Akte Kessler) Tj ET\n"));
  auto words = page_words(dir / "out.pdf");
  auto it = std::find_if(words.begin(), words.end(), [](const auto& w) { return w.text == "Kessler"; });
  ASSERT_NE(it, words.end());
  const Rect box = rect(it->bbox.x0, it->bbox.y0, it->bbox.x1 - it->bbox.x0, it->bbox.y1 - it->bbox.y0);
  auto v = verify_standard_output(dir / "out.pdf", {RedactPage{1, {box}}}, {}, false, "black", {});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_FALSE(v->passed);
  ASSERT_EQ(v->details.size(), 1u);
  EXPECT_EQ(v->details[0].reason, "text_remain");
  EXPECT_EQ(v->error.value_or(""), "Verifizierung fehlgeschlagen: Unter einer Schwärzung ist noch Text lesbar (Seite 1).");
}

TEST(LineProof, RemovedValueOutsideTheDrawnTextOfContent) {
  // The name stands on page 1 under the box, and on page 2 (no box, so the engine leaves
  // its content as it is) only where no page shows it: in a comment of the page's content
  // or of a form it draws, or in a string the content never closes.
  struct Case {
    const char* name;
    std::string page2;
    std::string form;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"comment in the page", "% Kessler\nBT /F1 12 Tf 72 700 Td (Akte) Tj ET\n", "0 0 1 rg 72 600 20 10 re f\n", true},
      {"comment in a form", "BT /F1 12 Tf 72 700 Td (Akte) Tj ET\nq /Fm1 Do Q\n",
       "% Vorlage Kessler\n0 0 1 rg 72 600 20 10 re f % Rahmen\n", true},
      {"unterminated string", "BT /F1 12 Tf 72 700 Td (Akte) Tj (Kessler\nET\n", "0 0 1 rg 72 600 20 10 re f\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactRun r(fixture::pdf_file(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 6 0 R >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> /XObject << /Fm1 8 0 R "
         ">> >> /Contents 7 0 R >>",
         fixture::stream_object("", "BT /F1 12 Tf 72 760 Td (Akte Kessler) Tj ET\n"), fixture::stream_object("", c.page2),
         fixture::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 595 842]", c.form)}));
    auto result = r.redact({{1, {r.box_of("Kessler", 0.5f)}}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->output_usable, c.usable) << result->verification.error.value_or("");
    if (c.usable) {
      EXPECT_TRUE(qpdf_check(r.out));
      const std::string qdf = qdf_text(r.out);
      EXPECT_EQ(qdf.find("Kessler"), std::string::npos);
      EXPECT_NE(qdf.find("Akte"), std::string::npos);
      EXPECT_NE(qdf.find("re f"), std::string::npos);
    } else {
      EXPECT_NE(result->verification.error.value_or("").find("stream object"), std::string::npos)
          << result->verification.error.value_or("");
    }
  }
}

}  // namespace
}  // namespace tw
