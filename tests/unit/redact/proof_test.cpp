// Redaction proofs on the shapes that broke them on public files: encrypted inputs,
// figure metadata, annotations still named by the structure tree, the widths removed
// words leave in the content stream, boxes beside the visible page, and outputs that
// lost or moved text nobody chose.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <set>

#include "fixtures/redact/proof_pdfs.hpp"
#include "parse/parse_core.hpp"
#include "pdfengine_bridge/document_limits.hpp"
#include "redact/integrity.hpp"
#include "redact/redact_pdf.hpp"
#include "redact/verify.hpp"
#include "redact_helpers.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

// Each case encrypts the same letter with qpdf and redacts the encrypted file. The output must
// open as plain PDF, keep the lines nobody chose and lack the IBAN, so reading, rewriting and
// proving all have to cope with the encryption.
TEST(RedactProof, EncryptedInputsGiveAPlainCompleteOutput) {
  struct Case {
    const char* name;
    const char* qpdf_args;
  };
  for (const Case& c : {Case{"AES-128", "--encrypt '' eigner 128 --use-aes=y --"},
                        Case{"AES-256", "--encrypt '' eigner 256 --"}}) {
    SCOPED_TRACE(c.name);
    RedactRun r(make_pdf({letter_page()}));
    const fs::path plain = r.dir / "plain.pdf";
    // Moving the plain file away frees the path that redact() reads, so qpdf can write the
    // encrypted version there under the same name.
    fs::rename(r.in, plain);
    int status = -1;
    const std::string log =
        run_command(std::string("qpdf ") + c.qpdf_args + " " + shell_quote(plain) + " " + shell_quote(r.in) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    // Guards the setup: if qpdf had left the file plain, the checks below would pass without
    // testing anything. The trailer's names stay readable in an encrypted PDF, so a search of the
    // raw bytes is enough.
    ASSERT_NE(read_file(r.in).find("/Encrypt"), std::string::npos);

    // The box is measured on the unencrypted bytes still held in memory; encryption does not
    // change the layout. Pages count from 1 in a redaction request but from 0 in words_box.
    auto result = r.redact({{1, {words_box(r.plain, 0, is_iban_part)}}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->output_usable) << result->verification.error.value_or("");
    EXPECT_TRUE(qpdf_check(r.out));
    EXPECT_EQ(read_file(r.out).find("/Encrypt"), std::string::npos);
    const std::string text = pdftotext(r.out);
    EXPECT_NE(text.find("Kontoinhaber Max Muster"), std::string::npos) << text;
    EXPECT_NE(text.find("Mit freundlichen Gruessen"), std::string::npos) << text;
    EXPECT_EQ(text.find("DE89"), std::string::npos) << text;
  }
}

// The redacted word is only the occasion here. The strings in `gone` lie outside the chosen box,
// in figure metadata or annotations, and must disappear from the file all the same.
TEST(RedactProof, FigureMetadataAndAnnotationsOffThePageLeaveTheFile) {
  struct Case {
    const char* name;
    std::string pdf;
    std::string word;
    std::vector<std::string> gone;
  };
  const std::vector<Case> cases = {
      {"figure", fixture::ptex_figure_pdf(), "Muster", {"PTEX", "Erika", "gutachten", "Vertraulich"}},
      {"tagged", fixture::tagged_annotations_pdf(), "Mustermann", {"Geheimwert", "Geheimer Kommentar", "/OBJR"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactRun r(c.pdf);
    ASSERT_TRUE(qpdf_check(r.in));
    auto result = r.redact({{1, {r.box_of(c.word, 1.0f)}}});
    ASSERT_TRUE(result) << result.error().message();
    // Has to stop the test on failure: an output that fails its proof is not kept, so the searches
    // below would have no file to read.
    ASSERT_TRUE(result->output_usable) << result->verification.error.value_or("");
    EXPECT_TRUE(qpdf_check(r.out));
    // Searches the file's whole structure, not just the visible text. A leftover /OBJR entry would
    // mean that the structure tree still points to an annotation and keeps it reachable.
    const std::string qdf = qdf_text(r.out);
    for (const auto& g : c.gone) EXPECT_EQ(qdf.find(g), std::string::npos) << g;
  }
}

// A gap exactly as wide as the removed word tells a reader which words would fit. The test
// therefore wants the gap altered, yet the text after it nearly where it was.
TEST(RedactProof, RemovedWordsLeaveNoExactWidth) {
  // Advances (thousandths of the font size) of the removed words, alone and with the
  // spaces a loose box also takes: Courier 600 per letter; Helvetica "Angela" 3113.
  const std::set<double> exact = {3000, 3600, 4200, 3113, 3391, 3669};
  for (float margin : {0.0f, 1.0f}) {
    SCOPED_TRACE(margin);
    RedactRun r(fixture::width_lines_pdf());
    const auto world_before = word_place(r.in, "World");
    const auto following_before = word_place(r.in, "bestellt");
    ASSERT_TRUE(world_before && following_before);
    auto result = r.redact({{1, {r.box_of("Alice", margin), r.box_of("Angela", margin)}}});
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(result->output_usable) << result->verification.error.value_or("");

    expect_no_exact_width(r.out, exact);

    const std::string text = pdftotext(r.out);
    EXPECT_EQ(text.find("Alice"), std::string::npos) << text;
    EXPECT_EQ(text.find("Angela"), std::string::npos) << text;
    const auto world = word_place(r.out, "World");
    const auto following = word_place(r.out, "bestellt");
    ASSERT_TRUE(world && following) << text;
    // Text behind a removed word may shift by up to 2 along the line, which leaves room to
    // disguise the gap; its height on the page must stay practically the same.
    EXPECT_NEAR(world->x0, world_before->x0, 2.0);
    EXPECT_NEAR(world->y0, world_before->y0, 0.01);
    EXPECT_NEAR(following->x0, following_before->x0, 2.0);
  }
}

// A box that covers nothing visible has to be an error. Reporting success would let the user
// believe that something had been removed.
TEST(RedactProof, BoxesBesideTheVisiblePageAreRefused) {
  struct Case {
    const char* name;
    std::string pdf;
    Rect box;
  };
  const std::vector<Case> cases = {
      {"right of the page", make_pdf({letter_page()}), Rect{600, 100, 50, 20, std::nullopt, std::nullopt}},
      {"below the crop box", fixture::cropped_page_pdf(), Rect{35, -310, 200, 20, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactRun r(c.pdf);
    auto result = r.redact({{1, {c.box}}});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("außerhalb des sichtbaren Seitenbereichs"), std::string::npos)
        << result.error().message();
    EXPECT_FALSE(fs::exists(r.out));
  }
}

// The whole-file checks on hand-made outputs against the input they claim to come from.
TEST(RedactProof, IntegrityFailsBrokenLossyAndRevealingOutputs) {
  PageSpec letter = letter_page();
  const std::string input = make_pdf({letter, letter});
  auto doc = pdf::pdf_document_from_bytes(input);
  ASSERT_TRUE(doc);
  // No boxes are passed, so the text of both pages counts as untouched and each output below is
  // measured against all of it.
  auto before = collect_untouched_text(*doc, {}, {}, true);
  ASSERT_TRUE(before);

  PageSpec moved = letter;
  moved.lines[2].y = 800;  // the closing line drawn at the top
  std::string broken = input;
  // The last startxref is the one readers follow. Adding 10 skips the keyword and its line break,
  // so the next statement replaces just the digits up to the end of that line.
  const size_t offset = broken.rfind("startxref\n") + 10;
  broken.replace(offset, broken.find('\n', offset) - offset, "999999");  // a cross-reference offset past the end
  struct Case {
    const char* name;
    std::string output;
    std::string problem;  // empty: passes
  };
  std::vector<Case> cases = {
      {"unchanged", input, ""},
      {"moved line", make_pdf({letter, moved}), "Nicht ausgewählter Text fehlt oder ist verschoben (Seite 2:"},
      {"lost page", make_pdf({letter}), "output has 1 pages, input 2"},
      {"broken cross-references", broken, "repaired"},
  };
  TempDir dir;
  {
    write_file(dir / "plain.pdf", input);
    int status = -1;
    run_command("qpdf --encrypt '' eigner 128 --use-aes=y -- " + shell_quote(dir / "plain.pdf") + " " +
                    shell_quote(dir / "enc.pdf"),
                &status);
    ASSERT_EQ(status, 0);
    cases.push_back({"encrypted", read_file(dir / "enc.pdf"), "output is encrypted"});
  }
  {
    // An annotation on the second page: its text is read once more, without annotations.
    auto annotated = pdf::pdf_document_from_bytes(input);
    ASSERT_TRUE(annotated);
    auto page = pdf::load_page(*annotated, 1);
    ASSERT_TRUE(page);
    // The annotation is added but never applied, so the page keeps its text and the integrity
    // check must find no problem.
    ASSERT_TRUE(pdf::add_redact_annotation(*page, pdf::Rect{10, 10, 20, 20}));
    auto bytes = pdf::pdf_document_bytes(*annotated, pdf::WriteOptions{});
    ASSERT_TRUE(bytes);
    cases.push_back({"annotated page", std::move(*bytes), ""});
  }
  // A box over "Muster" on the second page: no redaction ran, so the verification finds it.
  const Rect muster = words_box(input, 1, [](const std::string& w) { return w == "Muster"; });
  const std::vector<RedactPage> boxes = {{2, {muster}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "out.pdf", c.output);
    const auto problems = output_integrity_problems(dir / "out.pdf", *before);
    std::string all;
    for (const auto& p : problems) all += p + "; ";
    if (c.problem.empty())
      EXPECT_TRUE(problems.empty()) << all;
    else
      EXPECT_NE(all.find(c.problem), std::string::npos) << all;
    // Both proofs on one opening of the output find the same as each on its own.
    const auto proofs = prove_standard_output(dir / "out.pdf", boxes, {}, false, "black", {}, {}, *before);
    EXPECT_EQ(proofs.integrity, problems);
    const auto alone = verify_standard_output(dir / "out.pdf", boxes, {}, false, "black", {});
    // Both calls must agree on whether verification could run at all before either result is read;
    // when it could not, the error messages are compared instead.
    ASSERT_EQ(proofs.verification.has_value(), alone.has_value());
    if (alone) {
      EXPECT_EQ(proofs.verification->passed, alone->passed);
      EXPECT_EQ(proofs.verification->details, alone->details);
      EXPECT_EQ(proofs.verification->error, alone->error);
    } else {
      EXPECT_EQ(proofs.verification.error().message(), alone.error().message());
    }
  }

  // The engine's own displacement for a removed "Alice" is caught.
  const std::string widths = fixture::width_lines_pdf();
  auto wdoc = pdf::pdf_document_from_bytes(widths);
  ASSERT_TRUE(wdoc);
  const Rect alice = words_box(widths, 0, [](const std::string& w) { return w == "Alice"; }, 0.0f);
  // Passing Alice's box takes her name out of the expected text, so its absence from the output is
  // not reported as a loss.
  auto wbefore = collect_untouched_text(*wdoc, {{1, {alice}}}, {}, true);
  ASSERT_TRUE(wbefore);
  // The runs come from the redaction's own measurement of the page.
  auto wpage = pdf::load_page(*wdoc, 0);
  ASSERT_TRUE(wpage);
  auto runs = pdf::removed_text_widths(*wpage, {pdf::Rect{alice.x, alice.y, alice.x + alice.width, alice.y + alice.height}});
  ASSERT_TRUE(runs);
  // Without these recorded runs the integrity check would not know which widths to look for on
  // page 1.
  record_removed_runs(*wbefore, 1, std::move(*runs));
  // In a TJ array a negative number moves right by thousandths of the font size: 3000 / 1000 x 10
  // = 30 points, exactly the five Courier letters of "Alice".
  write_file(dir / "out.pdf", fixture::one_page_pdf("BT /F2 10 Tf 20 800 Td [(Hello )-3000( World end)] TJ ET\n"
                                                    "BT /F1 12 Tf 20 770 Td (Kunde: Angela bestellt Tinte) Tj ET\n"));
  const auto problems = output_integrity_problems(dir / "out.pdf", *wbefore);
  // Exactly one problem: the readable width is reported, while the remaining text counts as
  // present and in place.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("removed text width readable on page 1"), std::string::npos) << problems[0];
}

// Restores the process's document limits when a test ends.
struct LimitsSetting {
  // Initialised before the constructor body runs, so it holds the old limits and not the new ones.
  // The destructor puts them back even when a failed ASSERT leaves the test early.
  pdf::DocumentLimits saved = pdf::document_limits();
  explicit LimitsSetting(const pdf::DocumentLimits& l) { pdf::set_document_limits(l); }
  ~LimitsSetting() { pdf::set_document_limits(saved); }
};

TEST(RedactProof, ParseAndRedactEndAtTheirLimitsWithAGermanError) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    pdf::DocumentLimits limits;
    const char* message;
  };
  // 1 GiB, ample for a one-page letter, so only the time limit can end the first case. The second
  // allows 60 seconds but just 4096 bytes, so there the memory limit must strike.
  const size_t plenty = size_t{1} << 30;
  const std::vector<Case> cases = {
      {"time", {milliseconds(0), milliseconds(0), plenty}, "Zeitlimit überschritten: "},
      {"memory", {milliseconds(60000), milliseconds(0), 4096}, "Speicherlimit überschritten: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedactRun r(make_pdf({letter_page()}));
    // Measured before the limits are set, since finding the words uses the engine too and would
    // itself run into them.
    const Rect box = words_box(r.plain, 0, is_iban_part);
    LimitsSetting setting(c.limits);
    auto parsed = parse_bytes_with_config(r.plain, OcrConfig{}, nullptr, nullptr, std::nullopt);
    ASSERT_FALSE(parsed);
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // message begins with the expected German text.
    EXPECT_EQ(parsed.error().message().rfind(c.message, 0), 0u) << parsed.error().message();
    auto redacted = r.redact({{1, {box}}});
    ASSERT_FALSE(redacted);
    EXPECT_EQ(redacted.error().message().rfind(c.message, 0), 0u) << redacted.error().message();
    EXPECT_FALSE(fs::exists(r.out));
  }
  // Outside a run the engine works as before.
  RedactRun r(make_pdf({letter_page()}));
  // The last LimitsSetting ended with the loop. The same call now succeeds, which shows that a run
  // stopped by a limit leaves nothing behind that blocks later ones.
  EXPECT_TRUE(parse_bytes_with_config(r.plain, OcrConfig{}, nullptr, nullptr, std::nullopt));
}

}  // namespace
}  // namespace tw
