// Spreadsheets in every format the import reads, told apart by their content: one
// workbook written by an independent tool per format (the record form assembled by the
// fixture maker) gives one page, byte for byte, whatever the file is called; and files
// built to cost without bound are refused in German before anything is laid out.
#include <gtest/gtest.h>

#include "imports/normalize.hpp"
#include "imports/xlsx.hpp"
#include "support/test_support.hpp"

namespace tw::imports {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;

class Workbooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    int status = 0;
    run_command("/usr/bin/python3 " + (source_dir() / "tests/fixtures/formats/make_workbook_fixtures.py").string() +
                    " " + dir_->path().string(),
                &status);
    ASSERT_EQ(status, 0) << "fixture maker failed";
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string file(const std::string& name) { return read_file(dir_->path() / name); }
  static inline TempDir* dir_ = nullptr;
};

std::string expected_page() {
  const std::string long_text = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "Ö";
    return s + "€";
  }();
  return "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
         "body{font-family:sans-serif;font-size:9pt}table{border-collapse:collapse;margin-bottom:18px}"
         "td{border:1px solid #aaa;padding:3px;vertical-align:top}"
         "table+h2{page-break-before:always}"
         "</style></head><body>"
         "<h2>Daten &lt;&amp;&gt;</h2><table>"
         "<tr><td>1</td><td>x &amp; &lt;y&gt; &quot;z&quot;</td><td>0.3333333333333333</td><td>0.0000001</td></tr>"
         "<tr><td>true</td><td>#DIV/0!</td><td>3</td><td>-2.5</td></tr>"
         "<tr><td></td><td></td><td></td><td></td></tr>"
         "<tr><td>" +
         long_text +
         "</td><td>Müller</td><td></td><td>1234567</td></tr></table>"
         "<h2>Leer</h2><table></table>"
         "<h2>Versteckt</h2><table><tr><td>verborgen</td><td></td></tr><tr><td></td><td>false</td></tr></table>"
         "</body></html>";
}

TEST_F(Workbooks, EveryFormatGivesThePageByContent) {
  const std::string expected = expected_page();
  for (const char* name : {"book.xlsx", "book.xlsb", "book.xls", "book.ods"}) {
    SCOPED_TRACE(name);
    auto page = convert_xlsx(file(name));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(*page, expected);

    // Through the import command under the spreadsheet extension, which is the wrong
    // one for all but the first: the page is rendered and the result is the workbook's.
    TempDir work;
    const fs::path input = work.path() / "Tabelle.xlsx";
    fs::copy_file(dir_->path() / name, input);
    auto result = normalize_import(input, work.path() / "normalized-imports");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->source_format, "xlsx");
    EXPECT_EQ(result->normalized_name, "Tabelle_xlsx.pdf");
    int status = 0;
    const std::string text = run_command("pdftotext -layout " + result->pdf_path + " - 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(text.find("Müller"), std::string::npos);
    EXPECT_NE(text.find("verborgen"), std::string::npos);
  }
}

TEST_F(Workbooks, HostileWorkbooksAreRefusedBeforeLayout) {
  struct Case {
    std::string bytes;
    const char* name;
    std::string message;
  } cases[] = {
      {read_file(source_dir() / "tests/fixtures/hostile/sparse_2M_edge.xlsx"), "sparse_2M_edge.xlsx",
       "XLSX lesen: Die Arbeitsmappe ist zu groß für den Import: der belegte Bereich von Blatt S umfasst 2000000 "
       "Zellen (Limit: 200000 Zellen)."},
      {file("sparse.xlsb"), "sparse.xlsb",
       "XLSX lesen: Die Arbeitsmappe ist zu groß für den Import: der belegte Bereich von Blatt S umfasst 2000000 "
       "Zellen (Limit: 200000 Zellen)."},
      {file("repeated.ods"), "repeated.ods",
       "XLSX lesen: Die Arbeitsmappe ist zu groß für den Import: mehr als 200000 Zellen."},
      {file("tall_repeat.ods"), "tall_repeat.ods",
       "XLSX lesen: Die Arbeitsmappe ist zu groß für den Import: der belegte Bereich von Blatt Viel umfasst 60000 "
       "Zeilen (Limit: 50000 Zeilen)."},
      {file("shared_copies.xlsb"), "shared_copies.xlsb",
       "XLSX lesen: Die Arbeitsmappe ist zu groß für den Import: mehr als 4 MiB Zelltext."},
      {file("spaces.ods"), "spaces.ods", "XLSX lesen: Die Arbeitsmappe ist zu groß für den Import: mehr als 4 MiB Zelltext."},
      {file("many_sheets.xlsx"), "many_sheets.xlsx",
       "XLSX lesen: Die Arbeitsmappe ist zu groß für den Import: mehr als 1000 Blätter."},
      {file("overlap.xls"), "overlap.xls", "XLSX lesen: Die Blätter der Arbeitsmappe überschneiden sich."},
      {file("overlong_record.xlsb"), "overlong_record.xlsb",
       "XLSX-Blatt Daten <&> lesen: Beschädigter Datensatz bei Byte 3."},
      {file("huge_string.xlsb"), "huge_string.xlsb",
       "XLSX lesen: xl/sharedStrings.bin: Beschädigter Datensatz vom Typ 19."},
      {file("word_package.xlsx"), "word_package.xlsx",
       "XLSX lesen: Die Datei enthält keine Arbeitsmappe (word/document.xml)."},
      {"kein Arbeitsblatt", "text", "XLSX lesen: "},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'), "cfb", "XLSX lesen: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = convert_xlsx(c.bytes);
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().message().starts_with(c.message)) << page.error().message();
  }

  // Through the import command: refused, and nothing is left in the import folder.
  TempDir work;
  const fs::path input = work.path() / "sparse.xlsx";
  fs::copy_file(source_dir() / "tests/fixtures/hostile/sparse_2M_edge.xlsx", input);
  auto result = normalize_import(input, work.path() / "normalized-imports");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("zu groß für den Import"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(work.path() / "normalized-imports"));
}

// A table wider than the page once made the engine's layout run without end.
TEST_F(Workbooks, WideSheetIsRendered) {
  TempDir work;
  const fs::path input = work.path() / "breit.xlsx";
  fs::copy_file(dir_->path() / "wide.xlsx", input);
  auto result = normalize_import(input, work.path() / "normalized-imports");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(fs::exists(result->pdf_path));
}

TEST_F(Workbooks, EmptyRepeatsReachTheSheetEdgeWithoutCells) {
  auto sheets = read_xlsx(file("empty_repeats.ods"));
  ASSERT_TRUE(sheets) << sheets.error().message();
  ASSERT_EQ(sheets->size(), 2u);
  EXPECT_TRUE((*sheets)[0].rows.empty());
  EXPECT_TRUE((*sheets)[1].rows.empty());
}

}  // namespace
}  // namespace tw::imports
