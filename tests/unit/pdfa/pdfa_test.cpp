// Ghostscript discovery and the PDF/A copy: Debian's own gs where it is installed, and
// fake gs scripts in a private prefix for the failures a real one shows only rarely.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pdfa/convert.hpp"
#include "pdfa/ghostscript.hpp"
#include "support/test_support.hpp"

namespace tw::pdfa {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

// One page with visible text and a document information in UTF-16, like a redacted
// output's provenance stamp.
std::string small_pdf() {
  // Writes a PDF hex string: the byte order mark FEFF, then four digits per UTF-16 unit, high
  // digit first. "ä" (U+00E4) becomes 00E4 and the long dash (U+2014) becomes 2014.
  auto utf16 = [](const std::u16string& s) {
    std::string hex = "<FEFF";
    const char* digits = "0123456789ABCDEF";
    for (char16_t c : s) {
      for (int shift : {12, 8, 4, 0}) hex.push_back(digits[(c >> shift) & 0xF]);
    }
    return hex + ">";
  };
  const std::string content = "BT /F1 12 Tf 72 700 Td (Hallo Welt sichtbar) Tj ET";
  // Position in the list gives the object number, counted from 1, so the references "2 0 R" to "5
  // 0 R" and the "6 0 R" of the trailer depend on this order.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Title " + utf16(u"Geschwärzte Kopie (Schwärzen)") + " /Producer " + utf16(u"Tarnwerk Desktop — Schwärzung") +
          " /Creator (Tarnwerk Desktop) /CreationDate (D:20250101120000Z) >>",
  };
  return pdf_from_objects(objs, " /Info 6 0 R");
}

// A prefix with bin/gs running `script` and the data folder of version 10.00.0.
fs::path fake_prefix(const TempDir& dir, const std::string& script) {
  const fs::path prefix = dir / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share/ghostscript/10.00.0/lib");
  fs::create_directories(prefix / "share/ghostscript/10.00.0/iccprofiles");
  // Holds the two things pdfa_definition works on, the placeholder title and the ICCProfile
  // declaration. The folder name repeats the version that the fake program reports.
  write_file(prefix / "share/ghostscript/10.00.0/lib/PDFA_def.ps", "[ /Title (Title) /DOCINFO pdfmark\n/ICCProfile (srgb.icc) def\n");
  write_file(prefix / "share/ghostscript/10.00.0/iccprofiles/srgb.icc", "icc");
  // The version query is answered before `script` runs, so a script that fails or hangs still lets
  // the program be found and breaks the conversion alone.
  write_file(prefix / "bin/gs", "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 10.00.0; exit 0; fi\n" + script);
  ::chmod((prefix / "bin/gs").c_str(), 0755);
  return prefix;
}

TEST(Ghostscript, FindsDebiansGsWithItsVersion) {
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "ghostscript not installed";
  auto gs = locate_ghostscript(std::nullopt);
  ASSERT_TRUE(gs);
  // The program ends its output with a newline, which the stored version lacks.
  EXPECT_EQ(gs->version + "\n", run_command("gs --version"));
  EXPECT_TRUE(fs::exists(*ghostscript_data_dir(*gs) / "lib/PDFA_def.ps"));
  EXPECT_EQ(ghostscript_json(std::nullopt), "null");
}

TEST(Ghostscript, OverrideAndSearchRules) {
  TempDir dir;
  const fs::path prefix = fake_prefix(dir, "exit 0\n");
  // With no prefixes to look in, a hit can come from the override path alone.
  GhostscriptSearch none{{}, false};
  const std::string program = (prefix / "bin/gs").string();
  // Blanks around the override are trimmed, as the path compared below shows.
  auto found = locate_ghostscript("  " + program + "  ", none);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, program);
  EXPECT_EQ(found->version, "10.00.0");
  EXPECT_FALSE(locate_ghostscript((prefix / "bin").string(), none));  // a folder
  write_file(dir / "ghostscript", "#!/bin/sh\necho 1\n");
  ::chmod((dir / "ghostscript").c_str(), 0755);
  EXPECT_FALSE(locate_ghostscript((dir / "ghostscript").string(), none));  // name does not qualify
  // A prefix that does not exist is passed over and the next one in the list is tried.
  EXPECT_EQ(locate_ghostscript(std::nullopt, GhostscriptSearch{{dir / "missing", prefix}, false})->path, program);
}

TEST(PdfaDefinition, NamesTheProfileAndDropsThePlaceholderTitle) {
  // The input has two ICCProfile declarations, and just the first is rewritten. Parentheses in the
  // path are escaped because they delimit PostScript strings. Removing the title leaves the blanks
  // on both its sides, hence the two spaces after the bracket.
  auto def = pdfa_definition("[ /Title (Title) /DOCINFO pdfmark\n/ICCProfile (srgb.icc) def /ICCProfile (x)", "/a(b)/s.icc");
  ASSERT_TRUE(def);
  EXPECT_EQ(*def, "[  /DOCINFO pdfmark\n/ICCProfile (/a\\(b\\)/s.icc) def /ICCProfile (x)");
  EXPECT_EQ(pdfa_definition("nothing", "x").error().message(), "PDF/A-Definition enthält keine ICCProfile-Deklaration.");
  // An opening parenthesis without its partner is reported differently from a missing declaration.
  EXPECT_EQ(pdfa_definition("/ICCProfile (open", "x").error().message(), "PDF/A-ICCProfile-Deklaration ist ungültig.");
  // Doubled slashes make no difference to the comparison, but upper and lower case do.
  EXPECT_TRUE(same_path("/a//b.pdf", "/a/b.pdf"));
  EXPECT_FALSE(same_path("/A/b.pdf", "/a/b.pdf"));
}

TEST(Pdfa, RealGhostscriptKeepsProvenanceAndTextInPlace) {
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "ghostscript not installed";
  TempDir dir;
  const fs::path pdf = dir / "out.pdf";
  write_file(pdf, small_pdf());
  // Input and output are the same file, so the conversion has to finish reading the source before
  // it replaces it.
  auto r = convert_to_pdfa(pdf, pdf, "2b");
  ASSERT_TRUE(r) << r.error().message();
  // Even a successful conversion reports compliant as false, because the result has not been
  // checked by a validator.
  EXPECT_EQ(pdfa_result_json(*r), "{\"outPath\":\"" + pdf.string() +
                                      "\",\"profile\":\"2b\",\"compliant\":false,\"validator\":\"ghostscript_unverified\"}");
  const std::string info = run_command("pdfinfo " + pdf.string());
  EXPECT_NE(info.find("Geschwärzte Kopie (Schwärzen)"), std::string::npos) << info;
  EXPECT_NE(info.find("Tarnwerk Desktop — Schwärzung"), std::string::npos) << info;
  const std::string meta = run_command("pdfinfo -meta " + pdf.string());
  EXPECT_NE(meta.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos) << meta;
  // tr squeezes runs of blanks, newlines and form feeds into one blank. The page's closing line
  // end and form feed therefore become the single blank at the end of the expected text.
  EXPECT_EQ(run_command("pdftotext " + pdf.string() + " - | tr -s ' \\n\\f' ' '"), "Hallo Welt sichtbar ");
  // Nothing of the work is left beside the output.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
  // Profile names are matched by case: "2b" is accepted above, "2B" is not.
  EXPECT_EQ(convert_to_pdfa(pdf, pdf, "2B").error().message(), "Nicht unterstütztes PDF/A-Profil.");
}

TEST(Pdfa, FakeGhostscriptFailuresKeepTheOutputUntouched) {
  // Each script fails in its own way: success status without an output file, error status without
  // text, no end within the limit, and an output file that is no PDF. The last one finds the
  // target path in its -sOutputFile= argument. `exec` makes sleep take the place of the shell, so
  // the time limit ends sleep itself and leaves no child running.
  struct Case {
    const char* name;
    std::string script;
    std::string message_start;
  } cases[] = {
      {"exit 0 after aborting", "echo 'GPL Ghostscript: Text string detected in DOCINFO, aborting conversion.' >&2\nexit 0\n",
       "Ghostscript konnte kein PDF/A erzeugen. GPL Ghostscript: Text string detected in DOCINFO, aborting conversion."},
      {"exit 1 without messages", "exit 1\n", "Ghostscript konnte kein PDF/A erzeugen."},
      {"hangs", "exec sleep 30\n", "Ghostscript konnte kein PDF/A erzeugen. Zeitlimit von 1 Sekunden"},
      {"no PDF", "for a; do case $a in -sOutputFile=*) echo kein > \"${a#-sOutputFile=}\";; esac; done\nexit 0\n",
       "Ghostscript-Ausgabe ist kein gültiges PDF."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path prefix = fake_prefix(dir, c.script);
    const fs::path in = dir / "in.pdf";
    const fs::path out = dir / "out.pdf";
    write_file(in, small_pdf());
    // Known earlier content makes it visible below whether a failed run touched the destination.
    write_file(out, "old");
    // One second is far below the 30 of the sleeping script and reappears in the expected message.
    PdfaOptions options{GhostscriptSearch{{prefix}, false}, std::chrono::seconds(1)};
    auto r = convert_to_pdfa(in, out, "2b", options);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.message_start)) << c.name << ": " << r.error().message();
    // The prefix check above would accept trailing text; here the message must end after the
    // general sentence because the program printed nothing.
    if (std::string(c.name) == "exit 1 without messages") {
      EXPECT_EQ(r.error().message(), c.message_start);
    }
    EXPECT_EQ(read_file(out), "old") << c.name;
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 3u) << c.name;  // prefix, in.pdf, out.pdf: no work files left
  }
}

}  // namespace
}  // namespace tw::pdfa
