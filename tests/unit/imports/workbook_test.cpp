// Spreadsheets in every format the import reads, told apart by their content: one
// workbook written by an independent tool per format (the record form assembled by the
// fixture maker) gives one page, byte for byte, whatever the file is called; and files
// built to cost without bound are refused in German before anything is laid out.
#include <gtest/gtest.h>

#include <regex>

#include "base/json.hpp"
#include "imports/normalize.hpp"
#include "imports/xlsx.hpp"
#include "support/redact_invoke.hpp"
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

struct PdfWord {
  std::string text;
  float x0, y0, x1, y1;
  float page_width, page_height;
};

// The words of every page as pdftotext reads them, with the size of their page.
std::vector<PdfWord> pdf_words(const std::string& pdf) {
  int status = 0;
  const std::string xml = run_command("pdftotext -bbox '" + pdf + "' - 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  static const std::regex item(
      R"re(<page width="([0-9.]+)" height="([0-9.]+)">|<word xMin="([0-9.-]+)" yMin="([0-9.-]+)" xMax="([0-9.-]+)" yMax="([0-9.-]+)">([^<]*)</word>)re");
  std::vector<PdfWord> words;
  float width = 0, height = 0;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), item); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    if (m[1].matched) {
      width = std::stof(m[1]);
      height = std::stof(m[2]);
      continue;
    }
    words.push_back({m[7], std::stof(m[3]), std::stof(m[4]), std::stof(m[5]), std::stof(m[6]), width, height});
  }
  return words;
}

void expect_on_page(const std::vector<PdfWord>& words) {
  ASSERT_FALSE(words.empty());
  for (const auto& w : words) {
    EXPECT_TRUE(w.x0 >= 0 && w.y0 >= 0 && w.x1 <= w.page_width && w.y1 <= w.page_height)
        << w.text << " at " << w.x0 << "," << w.y0 << "–" << w.x1 << "," << w.y1 << " on " << w.page_width << " x "
        << w.page_height;
  }
}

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
    auto page = convert_workbook(file(name));
    ASSERT_TRUE(page) << page.error().message();
    // The tables fit A4 portrait; only the run of 5,001 letters, wider than any page, is
    // cut into lines.
    EXPECT_EQ(page->page.width, kPageWidth);
    std::string html = page->html;
    EXPECT_NE(html.find("ÖÖ<br>ÖÖ"), std::string::npos);
    for (size_t at = html.find("<br>"); at != std::string::npos; at = html.find("<br>", at)) html.erase(at, 4);
    EXPECT_EQ(html, expected);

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
    expect_on_page(pdf_words(result->pdf_path));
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

// A law office's client list as a new user imports and exports it: seven columns are
// wider than A4 portrait, and the engine's own layout broke "kanzlei-weiss.de" after
// the hyphen and ran the last column past the page's edge, where no box could reach it.
TEST_F(Workbooks, AClientListStandsWholeOnThePageAndItsExportHoldsNoAddress) {
  TempDir work, data;
  const fs::path input = work.path() / "Mandanten.xlsx";
  fs::copy_file(dir_->path() / "clients.xlsx", input);
  json::Value imported = invoke_ok(data.path(), "normalize_document", {{"path", input.string()}});
  const std::string pdf = imported["pdfPath"].get<std::string>();
  const auto words = pdf_words(pdf);
  expect_on_page(words);
  const std::vector<std::string> emails = {"j.weiss@kanzlei-weiss.de", "ayse.oezdemir@example.de",
                                           "m.schroeder@example.org"};
  for (const auto& email : emails) {
    EXPECT_EQ(std::count_if(words.begin(), words.end(), [&](const PdfWord& w) { return w.text == email; }), 1)
        << email << " is not one word";
  }
  for (const char* part : {"Hauptstraße", "Regensburg", "DE89", "+49", "Steuer-ID"}) {
    EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](const PdfWord& w) { return w.text == part; })) << part;
  }

  json::Value parsed = invoke_ok(data.path(), "parse_pdf", {{"path", pdf}});
  json::Value detected = invoke_ok(data.path(), "detect", {{"parsed", parsed}, {"options", {{"regexOnly", true}}}});
  const fs::path out = work.path() / "Mandanten_geschwaerzt.pdf";
  json::Value result = invoke_ok(data.path(), "redact", redact_args(pdf, out, accepted_boxes(detected)));
  ASSERT_EQ(result["outputUsable"], true) << json::dump(result);
  const std::string text = run_command("pdftotext '" + out.string() + "' - 2>/dev/null");
  ASSERT_NE(text.find("Mandanten"), std::string::npos) << text;
  for (const auto& email : emails) EXPECT_EQ(text.find(email), std::string::npos) << email << "\n" << text;
  for (const char* part : {"kanzlei", "example", "@"}) EXPECT_EQ(text.find(part), std::string::npos) << part;
}

// Sixty-four columns cannot share one page's line: they are split into groups of columns,
// each under the sheet's name with its columns, and every value stays whole on its page.
TEST_F(Workbooks, AWideSheetIsSplitIntoColumnGroupsOnThePage) {
  TempDir work;
  const fs::path input = work.path() / "breit.xlsx";
  fs::copy_file(dir_->path() / "wide.xlsx", input);
  auto result = normalize_import(input, work.path() / "normalized-imports");
  ASSERT_TRUE(result) << result.error().message();
  const auto words = pdf_words(result->pdf_path);
  expect_on_page(words);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 64; ++c) {
      const std::string value = "Wert" + std::to_string(r) + "x" + std::to_string(c);
      EXPECT_EQ(std::count_if(words.begin(), words.end(), [&](const PdfWord& w) { return w.text == value; }), 1)
          << value;
    }
  }
  auto page = convert_workbook(file("wide.xlsx"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->page.width, kLandscape.width);
  EXPECT_NE(page->html.find("<h2>Breit (Spalten 1–"), std::string::npos);
  EXPECT_NE(page->html.find(" von 64)</h2><table><tr><td>Wert0x"), std::string::npos);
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
