// The import commands through the headless command tool, with files written by
// independent tools and the results checked with pdftotext, pdfimages and exiftool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "imports/docx.hpp"
#include "imports/rtf_text.hpp"
#include "support/test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tw::test;

const std::string kIban = "DE89 3704 0044 0532 0130 00";

// The import files, written once for the whole suite.
class Fixtures : public ::testing::Environment {
 public:
  static fs::path dir() { return folder_->path(); }
  void SetUp() override {
    folder_ = new TempDir();
    int status = 0;
    run_command("/usr/bin/python3 " + (source_dir() / "tests/fixtures/imports/make_import_fixtures.py").string() + " " +
                    folder_->path().string(),
                &status);
    ASSERT_EQ(status, 0) << "fixture maker failed";
  }
  void TearDown() override { delete folder_; }

 private:
  static inline TempDir* folder_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Fixtures);

std::string call_line(const std::string& cmd, const json& args) {
  return json{{"cmd", cmd}, {"args", args}}.dump();
}

// The replies of one tool run, in order.
std::vector<json> invoke(const fs::path& data, const std::vector<std::pair<std::string, json>>& calls) {
  std::vector<std::string> lines;
  for (const auto& [cmd, args] : calls) lines.push_back(call_line(cmd, args));
  std::vector<json> replies;
  for (const auto& l : run_invoke(data, lines)) {
    json j = json::parse(l);
    if (j.contains("ok") || j.contains("error")) replies.push_back(j);
  }
  return replies;
}

json normalize(const fs::path& data, const fs::path& file) {
  auto r = invoke(data, {{"normalize_document", {{"path", file.string()}}}});
  return r.empty() ? json() : r.back();
}

std::string error_message(const json& reply) {
  if (!reply.contains("error")) return "(no error: " + reply.dump() + ")";
  const json& e = reply["error"];
  return e.is_object() ? e.value("message", "") : e.get<std::string>();
}

std::string pdf_text(const fs::path& pdf) { return run_command("pdftotext -layout -enc UTF-8 '" + pdf.string() + "' -"); }

std::string ordered(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const auto& p : parts) {
    const size_t found = text.find(p, at);
    if (found == std::string::npos) return "missing or out of order: " + p;
    at = found + p.size();
  }
  return "";
}

TEST(NormalizeDocument, EmailBecomesATextPage) {
  TempDir data;
  fs::copy_file(Fixtures::dir() / "Angebot.eml", data / "Angebot.EML");
  json r = normalize(data.path(), data / "Angebot.EML");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const json& ok = r["ok"];
  EXPECT_EQ(ok["normalizedName"], "Angebot_eml.pdf");
  EXPECT_EQ(ok["sourceFormat"], "eml");
  EXPECT_EQ(ok["warnings"],
            json::array({"Anhänge werden nicht eingebettet; Nachrichtentext und Betreff werden lokal übernommen."}));
  const fs::path pdf = ok["pdfPath"].get<std::string>();
  EXPECT_EQ(pdf.parent_path(), data / "normalized-imports");
  EXPECT_EQ(pdf.filename().string().size(), 20u + std::string("_eml.pdf").size());
  EXPECT_TRUE(pdf.filename().string().ends_with("_eml.pdf"));
  // Title, then "Betreff: Angebot", an empty line, "Hallo".
  const std::string text = pdf_text(pdf);
  EXPECT_EQ(ordered(text, {"Angebot.EML", "Betreff: Angebot\n\nHallo"}), "") << text;
  EXPECT_EQ(run_command("qpdf --check '" + pdf.string() + "' >/dev/null 2>&1; echo $?"), "0\n");

  // No temporary file is left beside it.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(data / "normalized-imports")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(NormalizeDocument, EmailBodies) {
  TempDir data;
  struct Case {
    const char* file;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  } cases[] = {
      {"html-only.eml", {"Betreff: Nur HTML", "Sehr geehrte Frau Müller,", "IBAN: " + kIban, "Grüße"},
       {"<p>", "alert", "color", "versteckt", "Kopf"}},
      {"latin1.eml", {"Betreff: Überweisung für Müller", "Grüße aus München,", kIban}, {}},
      {"alternative.eml", {"Erster Text"}, {"Zweiter Text"}},
      {"attachment.eml", {"Siehe Anhang"}, {"GEHEIMER ANHANG"}},
      {"no-subject.eml", {"Nur der Text"}, {"Betreff"}},
      {"html-only.msg", {"Betreff: Angebot Müller", "Hallo HTML"}, {"<p>", "<b>", "Bernd"}},
  };
  for (const auto& c : cases) {
    json r = normalize(data.path(), Fixtures::dir() / c.file);
    ASSERT_TRUE(r.contains("ok")) << c.file << ": " << r.dump();
    EXPECT_EQ(r["ok"]["warnings"].size(), 1u);
    const std::string text = pdf_text(r["ok"]["pdfPath"].get<std::string>());
    EXPECT_EQ(ordered(text, c.shown), "") << c.file << ":\n" << text;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.file << ": " << a;
  }
}

// Bodies that older writers, other mail programs and plain damage leave behind: each one
// reaches the page, or the import says what is missing. None may answer ok with only its
// fixed note while text of the message is gone.
TEST(NormalizeDocument, NoTextGoesMissingUnannounced) {
  TempDir data;
  const fs::path hostile = source_dir() / "tests/fixtures/hostile";
  const fs::path made = Fixtures::dir();
  struct Case {
    fs::path file;
    std::vector<std::string> shown;   // in this order on the page
    std::vector<std::string> absent;  // never on the page
    std::string refusal;              // the error instead of a page, when set
  } cases[] = {
      // 8-bit strings in Windows-1252, the code page a message without one is read in.
      {hostile / "msg_body_string8_cp1252.msg",
       {"Von: Erika Müller <>", "Betreff: Betreff Müller MARKERSUBJ", "Sehr geehrte Frau Müller, MARKERBODY8"},
       {},
       ""},
      // ... and in the code page the message names.
      {made / "cp1251.msg", {"Betreff: Привет M?ller", "Тело письма MARKERCP1251"}, {}, ""},
      // Only a stored ("MELA") RTF body, only a compressed one, and HTML wrapped in RTF.
      {hostile / "msg_rtf_only.msg", {"Betreff MARKERSUBJ", "Sehr geehrte Frau Mustermann MARKERRTF IBAN " + kIban},
       {"rtf1", "\\par"}, ""},
      {made / "rtf-lzfu.msg",
       {"Sehr geehrter Herr Müller,\n", "bitte € 100 an " + kIban + "\n", "MARKERLZFU", "Ende"},
       {"Arial", "Riched20", "0102030405", "?"}, ""},
      {made / "rtf-html.msg", {"Grüße aus München & MARKERFROMHTML\n", "Zweiter Absatz"},
       {"RTFONLY", "color", "<p>", "&amp;"}, ""},
      {made / "rtf-unknown.msg", {}, {}, "MSG lesen: Nachrichtentext liegt nur als RTF vor und wurde nicht übernommen."},
      // One unpaired UTF-16 surrogate costs one character, not the body.
      {made / "surrogate.msg", {"Hallo", "MARKERSURROGATE " + kIban}, {}, ""},
      {made / "surrogate.eml", {"Hallo", "MARKERSURROGATE Ende"}, {}, ""},
      // An empty plain alternative is no body: the HTML one is.
      {hostile / "eml_alt_empty_plain.eml", {"Betreff: Probe", "MARKERHTML Erika Mustermann"}, {"<p>"}, ""},
      // Every inline text part of a mixed message, in order; the attachment stays out.
      {made / "mixed-inline.eml", {"Erster Teil MARKERMIXED1", "Zweiter Teil MARKERMIXED2"}, {"GEHEIMER ANHANG"}, ""},
      {made / "enriched.eml", {"Fett und <spitz>\n", "MARKERENRICHED weiter"}, {"bold", "Times", "<<"}, ""},
      // A line break inside a paragraph keeps the words apart.
      {hostile / "docx_linebreak.docx", {"Erika\n", "MARKERBR"}, {"ErikaMARKERBR"}, ""},
  };
  for (const auto& c : cases) {
    const json r = normalize(data.path(), c.file);
    const std::string name = c.file.filename().string();
    if (!c.refusal.empty()) {
      EXPECT_EQ(error_message(r), c.refusal) << name;
      continue;
    }
    ASSERT_TRUE(r.contains("ok")) << name << ": " << r.dump();
    EXPECT_EQ(r["ok"]["warnings"].size(), 1u) << name << ": " << r.dump();
    const std::string text = pdf_text(r["ok"]["pdfPath"].get<std::string>());
    EXPECT_EQ(ordered(text, c.shown), "") << name << ":\n" << text;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << name << ": " << a << "\n" << text;
  }
}

TEST(NormalizeDocument, WordFileInPartOrder) {
  TempDir data;
  json r = normalize(data.path(), Fixtures::dir() / "Brief.docx");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["normalizedName"], "Brief_docx.pdf");
  EXPECT_EQ(r["ok"]["warnings"][0],
            "DOCX wurde sicher als durchsuchbare Textansicht normalisiert; komplexes Layout kann abweichen.");
  const std::string text = pdf_text(r["ok"]["pdfPath"].get<std::string>());
  // Body with its table, then footer, footnotes and header (sorted part names).
  EXPECT_EQ(ordered(text, {"Sehr geehrte Damen und Herren,", "Zelle 00", "Zelle 01", "Zelle 10", "Zelle 11",
                           "IBAN " + kIban, "Fußzeile Seite", "Fußnote eins", "Kopfzeile Kanzlei"}),
            "")
      << text;
  // The same order from python-docx reading the file back (body paragraphs and table).
  const std::string oracle = run_command(
      "/usr/bin/python3 -c \"import docx,sys; d=docx.Document(sys.argv[1]); "
      "print(d.paragraphs[0].text); print(d.tables[0].cell(1,1).text)\" '" +
      (Fixtures::dir() / "Brief.docx").string() + "'");
  EXPECT_EQ(oracle, "Sehr geehrte Damen und Herren,\nZelle 11\n");
}

TEST(NormalizeDocument, ImagesLoseTheirMetadata) {
  TempDir data;
  for (const char* file : {"scan.tif", "photo.jpeg", "grafik.png"}) {
    json r = normalize(data.path(), Fixtures::dir() / file);
    ASSERT_TRUE(r.contains("ok")) << file << ": " << r.dump();
    EXPECT_TRUE(r["ok"]["warnings"].empty());
    const std::string pdf = r["ok"]["pdfPath"].get<std::string>();
    EXPECT_EQ(run_command("pdfimages -list '" + pdf + "' | tail -n +3 | wc -l"), "1\n") << file;
    const std::string raw = read_file(pdf);
    for (const char* secret : {"Kanzlei Geheim", "Mandant Schulz", "Exif"}) {
      EXPECT_EQ(raw.find(secret), std::string::npos) << file << ": " << secret;
    }
    TempDir images;
    run_command("pdfimages -all '" + pdf + "' '" + (images / "img").string() + "'");
    const std::string exif = run_command("exiftool -a -G1 -s '" + images.path().string() + "'/img*");
    for (const char* tag : {"Artist", "GPS", "Creator", "ImageDescription", "Comment"}) {
      EXPECT_EQ(exif.find(tag), std::string::npos) << file << ": " << tag << "\n" << exif;
    }
  }
  json jpeg = normalize(data.path(), Fixtures::dir() / "photo.jpeg");
  EXPECT_TRUE(jpeg["ok"]["pdfPath"].get<std::string>().ends_with("_jpeg.pdf"));
}

// A CMYK JPEG of the Adobe kind keeps its inks inverted; its page must look like the
// picture to an independent reader, not like its negative. An RGB JPEG is the control.
TEST(NormalizeDocument, CmykPhotoKeepsItsColours) {
  TempDir data, in;
  run_command("convert -size 300x200 xc:white -colorspace CMYK '" + (in / "cmyk.jpg").string() + "'");
  run_command("convert -size 300x200 xc:white '" + (in / "rgb.jpg").string() + "'");
  ASSERT_NE(run_command("exiftool -s -s -s -Adobe:ColorTransform '" + (in / "cmyk.jpg").string() + "'"), "");
  for (const char* file : {"cmyk.jpg", "rgb.jpg"}) {
    json r = normalize(data.path(), in / file);
    ASSERT_TRUE(r.contains("ok")) << file << ": " << r.dump();
    const std::string pdf = r["ok"]["pdfPath"].get<std::string>();
    const std::string page = (in / (std::string(file) + ".page")).string();
    run_command("pdftoppm -r 10 -gray -singlefile '" + pdf + "' '" + page + "'");
    const std::string mean = run_command("convert '" + page + ".pgm' -format '%[fx:mean]' info:");
    EXPECT_GT(std::atof(mean.c_str()), 0.95) << file << ": mean brightness " << mean;
  }
}

TEST(NormalizeDocument, PdfPassesThroughAndTheSameBytesShareOneFile) {
  TempDir data, in;
  // Opened to be checked, never copied or written.
  write_file(in / "scan.PDF",
             "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] "
             "/Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\ntrailer\n<< "
             "/Root 1 0 R >>\n%%EOF\n");
  json r = normalize(data.path(), in / "scan.PDF");
  ASSERT_TRUE(r.contains("ok"));
  EXPECT_EQ(r["ok"], (json{{"pdfPath", (in / "scan.PDF").string()},
                           {"normalizedName", "scan.PDF"},
                           {"sourceFormat", "pdf"},
                           {"warnings", json::array()}}));
  EXPECT_FALSE(fs::exists(data / "normalized-imports"));

  for (const char* name : {"a.png", "b.png", "a.jpg", "a.jpeg"}) {
    fs::copy_file(Fixtures::dir() / (std::string(name).ends_with("png") ? "grafik.png" : "photo.jpeg"), in / name);
  }
  auto a = normalize(data.path(), in / "a.png"), b = normalize(data.path(), in / "b.png");
  EXPECT_EQ(a["ok"]["pdfPath"], b["ok"]["pdfPath"]);
  EXPECT_NE(normalize(data.path(), in / "a.jpg")["ok"]["pdfPath"], normalize(data.path(), in / "a.jpeg")["ok"]["pdfPath"]);
}

// A four-page letter whose page tree comes first and whose contents and font come last,
// each object where its cross-reference entry says.
std::string four_page_letter() {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>"};
  for (int p = 0; p < 4; ++p) {
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 11 0 R >> >> "
                   "/Contents " + std::to_string(7 + p) + " 0 R >>");
  }
  for (int p = 0; p < 4; ++p) {
    std::string content;
    for (int line = 0; line < 30; ++line) {
      content += "BT /F1 11 Tf 72 " + std::to_string(780 - line * 22) + " Td (Seite " + std::to_string(p + 1) +
                 " Max Mustermann) Tj ET\n";
    }
    objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return pdf_from_objects(objs);
}

TEST(NormalizeDocument, CutOffPdfEntersAsRepairedCopy) {
  TempDir data, in;
  const std::string whole = four_page_letter();
  write_file(in / "halb.pdf", whole.substr(0, whole.size() / 2));
  write_file(in / "ganz.pdf", whole);
  json r = normalize(data.path(), in / "halb.pdf");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const std::string copy = r["ok"]["pdfPath"];
  EXPECT_EQ(fs::path(copy).parent_path(), data / "normalized-imports");
  EXPECT_TRUE(copy.ends_with("_repariert.pdf")) << copy;
  EXPECT_EQ(r["ok"]["normalizedName"], "halb.pdf");
  EXPECT_EQ(r["ok"]["sourceFormat"], "pdf");
  EXPECT_EQ(r["ok"]["warnings"], json::array({"Das PDF ist beschädigt und wurde repariert. Geöffnet werden die Seiten, "
                                              "die sich wiederherstellen ließen; Inhalte können fehlen."}));
  // An independent reader finds a whole file with every page of the tree.
  int status = -1;
  const std::string check = run_command("qpdf --check '" + copy + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(run_command("pdfinfo '" + copy + "' | tr -s ' '").find("Pages: 4\n"), std::string::npos);
  // The same damaged bytes share one copy; the original stays as it was.
  EXPECT_EQ(normalize(data.path(), in / "halb.pdf")["ok"]["pdfPath"], copy);
  EXPECT_EQ(read_file(in / "halb.pdf"), whole.substr(0, whole.size() / 2));
  // The complete letter passes through.
  EXPECT_EQ(normalize(data.path(), in / "ganz.pdf")["ok"]["pdfPath"], (in / "ganz.pdf").string());
}

TEST(NormalizeDocument, RefusalsInGerman) {
  TempDir data, in;
  auto sparse = [&](const std::string& name, off_t size) {
    const fs::path p = in / name;
    write_file(p, "");
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    return p;
  };
  const std::string unsupported = "Nicht unterstütztes Desktop-Dateiformat.";
  struct Case {
    fs::path path;
    std::string message;
  } cases[] = {
      // Exactly 1 GiB passes the size rule (and then meets the format rule); one byte more does not.
      {sparse("limit.bin", 1'073'741'824), unsupported},
      {sparse("over.eml", 1'073'741'825),
       "Datei ist mit 1.0 GB zu groß für den lokalen Import (Limit: 1 GB). Teilen Sie sehr große Scan-Akten bitte "
       "in Teildokumente auf."},
      {sparse("archiv.tar.gz", 10), unsupported},
      {sparse(".eml", 10), unsupported},
      {sparse("Notizen", 10), unsupported},
      {in / "missing.xyz", "Die Datei wurde nicht gefunden. Sie wurde möglicherweise verschoben oder gelöscht."},
      {Fixtures::dir() / "garbage.eml", "EML konnte nicht gelesen werden."},
      {Fixtures::dir() / "empty.eml", "EML konnte nicht gelesen werden."},
      {Fixtures::dir() / "blank.eml", "EML enthält keinen lesbaren Nachrichtentext."},
      {Fixtures::dir() / "over-limit.docx", "DOCX-Textteil ist zu groß."},
      {Fixtures::dir() / "not-a-zip.docx", "DOCX-Container lesen: Die Datei ist kein ZIP-Archiv."},
      // Hostile files: each answered from its header or within its declared sizes.
      {Fixtures::dir() / "huge.png",
       "Bild ist mit 60000 × 60000 Pixeln zu groß für den lokalen Import (Limit: 100 Megapixel je Seite)."},
      {Fixtures::dir() / "bomb.docx", "DOCX-Textteil ist zu groß."},
      {Fixtures::dir() / "lying.docx", "DOCX-Text lesen: Der Eintrag ist größer, als das ZIP-Verzeichnis angibt."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_message(normalize(data.path(), c.path)), c.message) << c.path;
  // A PDF is opened before it passes: 1 GiB of zeros is no PDF.
  EXPECT_EQ(error_message(normalize(data.path(), sparse("gross.pdf", 1'073'741'824))),
            "Dieses PDF ist beschädigt oder kein gültiges PDF-Dokument.");
  // 5,000 nested multiparts end in a page, not in a crash.
  json nested = normalize(data.path(), Fixtures::dir() / "nested.eml");
  ASSERT_TRUE(nested.contains("ok")) << nested.dump();
  EXPECT_NE(pdf_text(nested["ok"]["pdfPath"].get<std::string>()).find("Betreff: Tief"), std::string::npos);
}

TEST(NormalizeDocument, LongTokensSurviveLayout) {
  TempDir data, in;
  std::string token;
  for (int i = 0; token.size() < 300; ++i) token += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[i % 36];
  write_file(in / "lang.eml", "Subject: Lang\r\n\r\n" + token + "\r\n");
  json r = normalize(data.path(), in / "lang.eml");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  std::string text = run_command("pdftotext -enc UTF-8 '" + r["ok"]["pdfPath"].get<std::string>() + "' -");
  std::erase_if(text, [](char c) { return c == '\n' || c == ' ' || c == '\f'; });
  EXPECT_NE(text.find(token), std::string::npos) << text;
}

TEST(NormalizeDocument, ImportsParseDetectAndRedact) {
  TempDir data, out;
  for (const char* file : {"latin1.eml", "html-only.eml", "Brief.docx"}) {
    json r = normalize(data.path(), Fixtures::dir() / file);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    const std::string pdf = r["ok"]["pdfPath"].get<std::string>();
    auto parsed = invoke(data.path(), {{"parse_pdf", {{"path", pdf}}}});
    ASSERT_TRUE(parsed.back().contains("ok")) << parsed.back().dump();
    auto detected =
        invoke(data.path(), {{"detect", {{"parsed", parsed.back()["ok"]}, {"options", {{"regexOnly", true}}}}}});
    ASSERT_TRUE(detected.back().contains("ok")) << detected.back().dump();
    // Every finding is redacted, so the re-scan of the output finds nothing left.
    json rects = json::array();
    bool iban = false;
    for (const auto& s : detected.back()["ok"]["suggestions"]) {
      iban = iban || s["sensitivityType"] == "iban";
      rects.push_back({{"x", s["bboxX"]}, {"y", s["bboxY"]}, {"width", s["bboxWidth"]}, {"height", s["bboxHeight"]}});
    }
    ASSERT_TRUE(iban) << file << ": no IBAN found";
    const std::string redacted = (out / (std::string(file) + ".pdf")).string();
    auto done = invoke(data.path(), {{"redact",
                                      {{"inPath", pdf},
                                       {"outPath", redacted},
                                       {"pages", json::array({{{"pageNumber", 1}, {"rects", rects}}})},
                                       {"ocrPages", json::array()},
                                       {"anonymize", false},
                                       {"resiscan", false}}}});
    ASSERT_TRUE(done.back().contains("ok")) << done.back().dump();
    EXPECT_TRUE(done.back()["ok"]["outputUsable"].get<bool>()) << done.back().dump();
    const std::string text = pdf_text(redacted);
    EXPECT_EQ(text.find("0532"), std::string::npos) << file << ":\n" << text;
  }
}

TEST(DeleteNormalizedImport, OnlyConvertedFilesNobodyElseUses) {
  TempDir data, in;
  fs::copy_file(Fixtures::dir() / "grafik.png", in / "a.png");
  const std::string converted = normalize(data.path(), in / "a.png")["ok"]["pdfPath"].get<std::string>();
  const fs::path folder = data / "normalized-imports";
  write_file(in / "own.pdf", "%PDF");
  write_file(folder / "upper.PDF", "%PDF");
  fs::create_directories(folder / "sub.pdf");
  fs::create_directories(data / "normalized-imports-old");
  write_file(data / "normalized-imports-old/x.pdf", "%PDF");
  auto del = [&](const fs::path& p) {
    auto r = invoke(data.path(), {{"set_current_user", {{"userId", "u1"}}}, {"delete_normalized_import", {{"path", p.string()}}}});
    return r.back();
  };
  for (const fs::path& p : {in / "own.pdf", in / "missing.pdf", folder / "upper.PDF", folder / "sub.pdf",
                            data / "normalized-imports-old/x.pdf"}) {
    EXPECT_EQ(del(p)["ok"], false) << p;
  }
  EXPECT_TRUE(fs::exists(in / "own.pdf"));

  // Two documents made from the same bytes share the file: the first delete keeps it.
  auto create = [&](const std::string& id) {
    return invoke(data.path(), {{"set_current_user", {{"userId", "u1"}}},
                                {"create_document",
                                 {{"input",
                                   {{"id", id}, {"originalPath", converted}, {"name", "a_png.pdf"}, {"pageCount", 0},
                                    {"status", "uploaded"}}}}}});
  };
  create("d1");
  create("d2");
  EXPECT_EQ(del(converted)["ok"], false);
  invoke(data.path(), {{"set_current_user", {{"userId", "u1"}}}, {"delete_document", {{"id", "d1"}}}});
  // Reached through ".." it is judged by where it resolves to.
  EXPECT_EQ(del(folder / ".." / "normalized-imports" / fs::path(converted).filename())["ok"], true);
  EXPECT_FALSE(fs::exists(converted));

  TempDir empty;
  EXPECT_EQ(invoke(empty.path(), {{"delete_normalized_import", {{"path", converted}}}}).back()["ok"], false);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// Our unpacking of a compressed RTF body agrees with msgconvert's, an independent one.
TEST(ConvertMsg, CompressedRtfAgreesWithMsgconvert) {
  auto rtf = imports::decompress_rtf(test::read_file(Fixtures::dir() / "rtf-lzfu.rtfz"));
  ASSERT_TRUE(rtf) << rtf.error();
  int status = 0;
  const std::string oracle = test::run_command(
      "msgconvert --outfile - '" + (Fixtures::dir() / "rtf-lzfu.msg").string() +
          "' 2>/dev/null | tr -d '\\r' | sed '1,/^$/d' | base64 -d",
      &status);
  if (status != 0 || oracle.empty()) GTEST_SKIP() << "msgconvert not installed";
  EXPECT_EQ(*rtf, oracle);
  EXPECT_NE(rtf->find("MARKERLZFU"), std::string::npos);
}

TEST(ConvertDocx, PartRecordedAtTheLimitIsRead) {
  auto text = imports::convert_docx(test::read_file(Fixtures::dir() / "limit.docx"));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_GT(text->size(), 31'000'000u);
}

}  // namespace
}  // namespace tw
