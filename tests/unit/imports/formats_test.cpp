// Outlook messages and workbooks: files written by independent tools (the fixture
// maker's compound-file writer, checked by msgconvert; xlsxwriter) read by our own
// readers, and the hostile variants that must end in an error, not a hang.
#include <gtest/gtest.h>

#include "imports/msg.hpp"
#include "imports/xlsx.hpp"
#include "support/test_support.hpp"

namespace tw::imports {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

// The generated files are shared by the tests of this suite. Tests take copies of the bytes and
// change just those, so the files stay intact and the tests can run in any order.
class FormatFiles : public ::testing::Test {
 protected:
  // Runs once before the first test, so the Python script is paid for once. The directory must
  // exist before the command line is built from its path.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    int status = 0;
    run_command("/usr/bin/python3 " + (source_dir() / "tests/fixtures/formats/make_format_fixtures.py").string() + " " +
                    dir_->path().string(),
                &status);
    ASSERT_EQ(status, 0) << "fixture maker failed";
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string file(const std::string& name) { return read_file(dir_->path() / name); }
  // For outside programs that need a file name; our own readers get the bytes through file().
  static fs::path path(const std::string& name) { return dir_->path() / name; }
  // Owned by the suite: set in SetUpTestSuite, deleted in TearDownTestSuite and valid only between
  // the two.
  static inline TempDir* dir_ = nullptr;
};

// The exact text pins the order of the header lines and the one blank line before the body. An
// independent converter then has to find the same sender and recipients in the same file.
TEST_F(FormatFiles, MessageHeaderBlockAgreesWithMsgconvert) {
  auto text = convert_msg(file("message.msg"));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "Von: Erika Mustermann <erika@example.org>\nBetreff: Angebot Müller\n"
            "An: Max Beispiel <max@example.org>\nCC: Carla Copy <carla@example.org>\n\n"
            "Hallo Max,\nIBAN DE89 3704 0044 0532 0130 00.\nGruß Erika");
  EXPECT_EQ(text->find("Bernd"), std::string::npos);

  int status = 0;
  const std::string eml = run_command("msgconvert --outfile - " + path("message.msg").string() + " 2>/dev/null", &status);
  // Skipping comes after the checks of our own output, so those count even where the tool is
  // absent.
  if (status != 0) GTEST_SKIP() << "msgconvert not installed";
  EXPECT_NE(eml.find("From: Erika Mustermann <erika@example.org>"), std::string::npos) << eml;
  EXPECT_NE(eml.find("To: Max Beispiel <max@example.org>"), std::string::npos);
  EXPECT_NE(eml.find("Cc: Carla Copy <carla@example.org>"), std::string::npos);
  EXPECT_EQ(eml.find("Bernd"), std::string::npos);
}

// The HTML body comes as bytes (the usual type) or as a string; either way its words
// reach the page and its markup does not.
TEST_F(FormatFiles, MessageWithoutPlainBodyShowsTheHtmlWords) {
  struct Case {
    const char* file;
    const char* body;
  } cases[] = {
      {"html_only.msg", "Hallo HTML\n"},
      {"html_string.msg", "Hallo HTML & Grüße\n"},
  };
  for (const auto& c : cases) {
    auto text = convert_msg(file(c.file));
    ASSERT_TRUE(text) << c.file << ": " << text.error().message();
    // CC is the last header line, so this line and the blank one after it mark where the body
    // starts. Comparing the whole rest also catches leftover markup and a missing final line feed.
    const std::string head = "CC: Carla Copy <carla@example.org>\n\n";
    const size_t at = text->find(head);
    ASSERT_NE(at, std::string::npos) << *text;
    EXPECT_EQ(text->substr(at + head.size()), c.body) << c.file;
  }
}

// Loops in the sector chain or the directory tree have to be noticed while walking them, and a
// stream length has to be checked against the file size before it is trusted. The 600 letters
// exceed the 512 bytes of a compound-file header, so that case is not simply a short file.
TEST_F(FormatFiles, HostileMessagesEndInErrors) {
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", "MSG lesen: Error parsing file with ole: Invalid OLE File"},
      {std::string(600, 'x'), "MSG lesen: Error parsing file with ole: Invalid OLE File"},
      {file("loop_chain.msg"), "MSG lesen: Error parsing file with ole: Sektorkette bildet eine Schleife"},
      {file("loop_tree.msg"), "MSG lesen: Error parsing file with ole: Verzeichnisbaum bildet eine Schleife"},
      {file("huge_stream.msg"), "MSG lesen: Error parsing file with ole: Stream ist größer als die Datei"},
  };
  for (const auto& c : cases) {
    auto text = convert_msg(c.bytes);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), c.message);
  }
  std::string big_endian = file("message.msg");
  // Bytes 28 and 29 hold the byte-order mark, FE FF in a little-endian file. Swapped, they declare
  // big-endian.
  big_endian[28] = '\xFF';
  big_endian[29] = '\xFE';
  EXPECT_EQ(convert_msg(big_endian).error().message(), "MSG lesen: Error parsing file with ole: Method not implemented yet");
  std::string shift = file("message.msg");
  // Byte 30 is the low byte of the sector shift, the power of two that gives the sector size. 16
  // means 65536, one more than 16 bits can hold.
  shift[30] = 16;
  EXPECT_EQ(convert_msg(shift).error().message(), "MSG lesen: Error parsing file with ole: Overflow on sector size");
}

// A property stream that cannot be read never vanishes unannounced: a lost part is
// named in a warning, and a message whose every body is lost is refused.
TEST_F(FormatFiles, UnreadablePartsAreWarnedOrRefused) {
  // An empty list is an expectation too: the intact message must produce no warning. When the
  // plain body is lost, the HTML body steps in, and one warning names the lost parts together,
  // separated by commas.
  struct Case {
    const char* file;
    std::vector<std::string> warnings;
    std::string shows;
  } cases[] = {
      {"message.msg", {}, "Gruß Erika"},
      {"body_4gb.msg", {"Nicht lesbare Teile der Nachricht fehlen in der Ansicht: Nachrichtentext."}, "Hallo HTML"},
      {"body_loop.msg", {"Nicht lesbare Teile der Nachricht fehlen in der Ansicht: Betreff, Nachrichtentext."},
       "Hallo HTML"},
  };
  for (const auto& c : cases) {
    // A fresh list per file, so that warnings from one message cannot be counted for the next.
    std::vector<std::string> warnings;
    auto text = convert_msg(file(c.file), &warnings);
    ASSERT_TRUE(text) << c.file << ": " << text.error().message();
    EXPECT_EQ(warnings, c.warnings) << c.file;
    EXPECT_NE(text->find(c.shows), std::string::npos) << c.file << ": " << *text;
  }
  std::vector<std::string> warnings;
  auto lost = convert_msg(file("body_lost.msg"), &warnings);
  // With no body left to show there is nothing to warn about, so the conversion itself fails.
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(),
            "MSG lesen: Der Nachrichtentext ist beschädigt und kann nicht gelesen werden. Es wurde nichts importiert.");
}

// The address goes in angle brackets only when both parts are present and differ; otherwise the
// one value stands alone.
TEST(MsgDisplay, Forms) {
  EXPECT_EQ(msg_display_form({"", "a@b"}), "a@b");
  EXPECT_EQ(msg_display_form({"a@b", "a@b"}), "a@b");
  EXPECT_EQ(msg_display_form({"Max", ""}), "Max");
  EXPECT_EQ(msg_display_form({"Max", "m@x"}), "Max <m@x>");
}

// The digits are the fewest that read back as the same double, so 0.1 stays 0.1 and a third takes
// 16 digits. Large and small values are written out with zeros: 1e21 is a 1 and 21 zeros.
TEST(XlsxNumber, ShortestTextWithoutExponent) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{3.0, "3"},          {0.1, "0.1"},        {1.0 / 3, "0.3333333333333333"}, {1e-7, "0.0000001"},
               {1e21, "1000000000000000000000"}, {-2.5, "-2.5"}, {45352, "45352"}, {45352.5, "45352.5"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(xlsx_number_text(c.v), c.text) << c.v;
}

TEST_F(FormatFiles, WorkbookCellTextsAndSheets) {
  auto sheets = read_xlsx(file("book.xlsx"));
  ASSERT_TRUE(sheets) << sheets.error().message();
  // Checked with ASSERT because the lines below index into the list.
  ASSERT_EQ(sheets->size(), 3u);
  const auto& d = (*sheets)[0];
  EXPECT_EQ(d.name, "Daten <&>");
  ASSERT_EQ(d.rows.size(), 4u);
  // Rows are filled up to the width of the sheet, so the missing fifth cell is an empty string.
  EXPECT_EQ(d.rows[0], (std::vector<std::string>{"3", "0.3333333333333333", "0.0000001", "1000000000000000000000", ""}));
  EXPECT_EQ(d.rows[1], (std::vector<std::string>{"Müller & Söhne", "#DIV/0!", "true", "45352", "45352.5"}));
  // A row without values between filled ones is kept as five empty strings, which keeps later rows
  // at their own index.
  EXPECT_EQ(d.rows[2], std::vector<std::string>(5));
  EXPECT_EQ(d.rows[3][0], std::string(120, 'L'));
  EXPECT_EQ((*sheets)[1].name, "Versteckt");
  EXPECT_EQ((*sheets)[1].rows, (std::vector<std::vector<std::string>>{{"verborgen"}}));
  EXPECT_TRUE((*sheets)[2].rows.empty());

  // openpyxl reads the same cached values back.
  int status = 0;
  // data_only makes openpyxl return the stored results instead of formulas. B1 and B2 correspond
  // to rows[0][1] and rows[1][1] above; print adds the line feed at the end.
  const std::string py = run_command(
      "/usr/bin/python3 -c \"import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1],data_only=True).worksheets[0];"
      "print(ws['B1'].value, ws['B2'].value, ws.title)\" " + path("book.xlsx").string(), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(py, "0.3333333333333333 #DIV/0! Daten <&>\n");

  auto page = convert_xlsx(file("book.xlsx"));
  ASSERT_TRUE(page);
  // The run of 120 letters needs a column of its own: the sheet's columns are split into
  // groups, each under the sheet's name.
  EXPECT_NE(page->find("<h2>Daten &lt;&amp;&gt; (Spalte 1 von 5)</h2><table><tr><td>3</td></tr>"), std::string::npos);
  EXPECT_NE(page->find("<h2>Daten &lt;&amp;&gt; (Spalten 2\u2013""5 von 5)</h2><table><tr><td>0.3333333333333333</td>"),
            std::string::npos);
  // A sheet without rows still gets its heading and an empty table, so it does not go missing from
  // the page.
  EXPECT_NE(page->find("<h2>Leer</h2><table></table></body></html>"), std::string::npos);
}

// Limits are reported as errors of the whole conversion, not as a shortened page. Input that is no
// ZIP archive fails under the same prefix.
TEST_F(FormatFiles, WorkbookLimitsEndInXlsxLesen) {
  for (const char* name : {"whole_sheet.xlsx", "bomb.xlsx"}) {
    auto page = convert_xlsx(file(name));
    ASSERT_FALSE(page) << name;
    EXPECT_TRUE(page.error().message().starts_with("XLSX lesen: ")) << page.error().message();
  }
  EXPECT_TRUE(convert_xlsx("kein zip").error().message().starts_with("XLSX lesen: "));
}

}  // namespace
}  // namespace tw::imports
