// The leak suite of tools/ run over the redaction fixtures, and its oracles shown to
// catch a leak.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fixtures/redact/proof_pdfs.hpp"
#include "loaded_fixture.hpp"
#include "redact_helpers.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

std::string suite() { return shell_quote(source_dir() / "tools/leak-suite"); }

TEST(LeakSuite, NoPickedWordSurvivesInAnyFixture) {
  TempDir dir;
  const fs::path folder = dir / "pdfs";
  fs::create_directory(folder);
  PageSpec report;
  report.lines = {{72, 760, 14, "Vertraulicher Bericht Gartenpflege"},
                  {72, 720, 11, "Hausmeister Lindenstrasse bestellt Pflanzen"},
                  {300, 720, 11, "Rechnungen folgen"}};
  report.picture = fixture::Box{72, 500, 120, 90};
  PageSpec second;
  second.lines = {{72, 700, 12, "Lindenstrasse Verwaltung Nachtrag"}};
  write_file(folder / "bericht.pdf", make_pdf({report, second}));
  write_file(folder / "akte.pdf", loaded_fixture());
  // pdftotext places words from the media box, the program from the crop box; and it
  // reads "Lieferung" as two words, which the box of the program's one word selects.
  write_file(folder / "beschnitten.pdf",
             fixture::one_page_pdf(
                 "BT /F1 12 Tf 150 700 Td [(Gartenhaus und Liefer) -120 (ung)] TJ 0 -14 Td (mit der Rechnung) Tj ET\n",
                 "/CropBox [120 600 420 760]"));

  int status = -1;
  const std::string out = run_command(suite() + " --strict --pick 20 --invoke " +
                                          shell_quote(binary_dir() / "tools/vx-invoke") + " " + shell_quote(folder) +
                                          " 2>&1",
                                      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("OK   " + (folder / "akte.pdf").string() + ": Hallo, Muster"), std::string::npos) << out;
  EXPECT_NE(out.find("Lindenstrasse"), std::string::npos) << out;
}

TEST(LeakSuite, NamedWordsAreRedactedWhateverTheirLetters) {
  // The picker takes only words of five or more plain letters; --words names others, and
  // a named word the file does not hold is left out.
  TempDir dir;
  write_file(dir / "karte.pdf",
             fixture::one_page_pdf("BT /F1 40 Tf 40 700 Td (Caf\351 am Dom) Tj ET\nBT /F1 12 Tf 40 600 Td (Tisch 4) Tj ET\n"));
  int status = -1;
  const std::string out = run_command(suite() + " --strict --words Caf\xc3\xa9,Dom,Tresen --invoke " +
                                          shell_quote(binary_dir() / "tools/vx-invoke") + " " +
                                          shell_quote(dir / "karte.pdf") + " 2>&1",
                                      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("OK   " + (dir / "karte.pdf").string() + ": Caf\xc3\xa9, Dom\n"), std::string::npos) << out;
}

TEST(LeakSuite, OraclesReportAnUnredactedFile) {
  TempDir dir;
  const fs::path pdf = dir / "akte.pdf";
  write_file(pdf, loaded_fixture());
  int status = -1;
  const std::string out = run_command(suite() + " --check " + shell_quote(pdf) + " Muster 2>&1", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("\"Muster\" in pdftotext"), std::string::npos) << out;
  EXPECT_NE(out.find("\"Muster\" in decompressed streams"), std::string::npos) << out;
  EXPECT_NE(out.find("\"Muster\" in Info"), std::string::npos) << out;
  EXPECT_NE(out.find("\"Muster\" in outline"), std::string::npos) << out;
}

TEST(LeakSuite, WidthChannelComparesOnlyTheRemovedWordsLine) {
  // "Kessler" in Helvetica 12 is 3334 thousandths wide, 3612 with one space beside it.
  // A displacement of another line equal to it reveals nothing; one on its own line does.
  // On a turned page the line runs down the page: its advance is measured along it.
  TempDir dir;
  const std::string input = "BT /F1 12 Tf 72 720 Td (Termin am Montag) Tj ET\nBT /F1 12 Tf 72 700 Td (Herr Kessler kommt) Tj ET\n";
  struct Case {
    const char* name;
    const char* content;
    bool leak;
    const char* page_entries = "";
  };
  const std::vector<Case> cases = {
      {"equal number on another line",
       "BT /F1 12 Tf 72 720 Td [(Termin am) -3334 (Montag)] TJ ET\nBT /F1 12 Tf 72 700 Td [(Herr ) -3737 (kommt)] TJ ET\n",
       false},
      {"equal number on the word's line",
       "BT /F1 12 Tf 72 720 Td (Termin am Montag) Tj ET\nBT /F1 12 Tf 72 700 Td [(Herr ) -3612 (kommt)] TJ ET\n", true},
      {"placed by a transformation",
       "q 1 0 0 1 0 -20 cm BT /F1 12 Tf 72 720 Td [(Herr ) -3612 (kommt)] TJ ET Q\n", true},
      {"on a page turned by 90", "BT /F1 12 Tf 72 700 Td [(Herr ) -3612 (kommt)] TJ ET\n", true, "/Rotate 90"},
      {"on a page turned by 270", "BT /F1 12 Tf 72 700 Td [(Herr ) -3612 (kommt)] TJ ET\n", true, "/Rotate 270"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "in.pdf", fixture::one_page_pdf(input, c.page_entries));
    write_file(dir / "out.pdf", fixture::one_page_pdf(c.content, c.page_entries));
    int status = -1;
    const std::string out = run_command(suite() + " --widths " + shell_quote(dir / "in.pdf") + " " +
                                            shell_quote(dir / "out.pdf") + " Kessler 2>&1",
                                        &status);
    EXPECT_EQ(status, c.leak ? 1 : 0) << out;
    EXPECT_EQ(out.find("LEAK width") != std::string::npos, c.leak) << out;
  }
}

TEST(LeakSuite, PeerRedactsTheSameBoxesOnTurnedAndCroppedPages) {
  // The program's boxes stand on the page as shown; PyMuPDF takes them on the unturned page.
  // A box misplaced on the way leaves its word readable or blackens a short neighbour word
  // (never picked), and the peer's line then fails.
  TempDir dir;
  const fs::path folder = dir / "pdfs";
  fs::create_directory(folder);
  const std::string content =
      "BT /F1 12 Tf 150 700 Td (Der Gartenhaus ist da) Tj 0 -24 Td (und wir sind Lieferung hier) Tj ET\n";
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"gedreht.pdf", "/Rotate 90"},
      {"beschnitten.pdf", "/CropBox [120 600 420 760]"},
      {"beides.pdf", "/CropBox [120 600 420 760] /Rotate 270"},
  };
  for (const auto& [name, entries] : pages) write_file(folder / name, fixture::one_page_pdf(content, entries));

  int status = -1;
  const std::string out = run_command(suite() + " --peer pymupdf --summary --pick 20 --invoke " +
                                          shell_quote(binary_dir() / "tools/vx-invoke") + " " + shell_quote(folder) +
                                          " 2>&1",
                                      &status);
  EXPECT_EQ(status, 0) << out;
  for (const auto& [name, entries] : pages) {
    SCOPED_TRACE(name);
    const std::string path = (folder / name).string();
    EXPECT_NE(out.find("\nOK   " + path + ": Gartenhaus, Lieferung"), std::string::npos) << out;
    std::istringstream lines(out);
    std::string peer;
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("PEER ") && line.find(" " + path + ":") != std::string::npos) peer = line;
    // PyMuPDF may leave a removed word's width behind; its boxes must still take the
    // picked words and leave every other word in place.
    ASSERT_FALSE(peer.empty()) << out;
    EXPECT_FALSE(peer.starts_with("PEER ERROR")) << peer;
    for (const char* channel : {"text:", "streams:", "moved:"}) EXPECT_EQ(peer.find(channel), std::string::npos) << peer;
  }
  EXPECT_NE(out.find("PyMuPDF"), std::string::npos) << out;
}

}  // namespace
}  // namespace tw
