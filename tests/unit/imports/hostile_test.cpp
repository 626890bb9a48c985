// Hostile import files through the headless command tool: each one ends in a German
// refusal, or in a converted PDF within the import's bounds, and a refusal leaves
// nothing behind in the data folder.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "support/test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tw::test;

json normalize(const fs::path& data, const fs::path& file) {
  const std::string line = json{{"cmd", "normalize_document"}, {"args", {{"path", file.string()}}}}.dump();
  json reply;
  for (const auto& l : run_invoke(data, {line})) {
    json j = json::parse(l);
    if (j.contains("ok") || j.contains("error")) reply = j;
  }
  return reply;
}

std::string error_message(const json& reply) {
  if (!reply.contains("error")) return "(no error: " + reply.dump() + ")";
  const json& e = reply["error"];
  return e.is_object() ? e.value("message", "") : e.get<std::string>();
}

// Every file in the import folder, temporary ones included.
std::vector<std::string> import_folder_files(const fs::path& data) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "normalized-imports", ec)) names.push_back(e.path().filename());
  return names;
}

std::string random_bytes(size_t n) {
  std::mt19937 gen(51);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

TEST(HostileImports, RefusedInGermanWithNothingLeft) {
  TempDir data, in;
  const fs::path fixtures = source_dir() / "tests/fixtures/hostile";
  // A page that the truncation cuts off before its page object is reached.
  const std::string pdf =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 "
      ">>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\n";
  write_file(in / "leer.pdf", "");
  write_file(in / "zufall.pdf", random_bytes(4096));
  write_file(in / "abgeschnitten.pdf", pdf.substr(0, pdf.find("3 0 obj")));
  write_file(in / "leer.docx", "");
  // Fifty megabytes of subject: refused by its size before the reader parses the message.
  write_file(in / "betreff.eml", "Subject: " + std::string(50 << 20, 'A') + "\r\n\r\nHallo\r\n");
  // One paragraph per line, far more lines than the page cap holds.
  std::string lines = "Subject: Zeilen\r\n\r\n";
  for (int i = 0; i < 200'000; ++i) lines += "x\r\n";
  write_file(in / "zeilen.eml", lines);

  // Pictures whose headers are sound and whose pixels are cut off: the PNG's compressed
  // data ends halfway, the TIFF's only strip reaches past the end of the file.
  run_command("convert -size 400x300 gradient:white-black '" + (in / "ganz.png").string() + "'");
  const std::string png = read_file(in / "ganz.png");
  write_file(in / "halb.png", png.substr(0, png.size() / 2));
  run_command("/usr/bin/python3 -c \"import struct,sys\n"
              "E=[(256,3,64),(257,3,64),(258,3,8),(259,3,1),(262,3,1),(273,4,110),(278,3,64),(279,4,4096)]\n"
              "ifd=struct.pack('<H',len(E))+b''.join(struct.pack('<HHII',t,y,1,v) if y==4 else "
              "struct.pack('<HHIHH',t,y,1,v,0) for t,y,v in E)+struct.pack('<I',0)\n"
              "open(sys.argv[1],'wb').write(b'II*\\0'+struct.pack('<I',8)+ifd+bytes(2048))\" '" +
              (in / "streifen.tif").string() + "'");

  const std::string corrupt = "Dieses PDF ist beschädigt oder kein gültiges PDF-Dokument.";
  const std::string broken_picture = "In PDF umwandeln: Das Bild ist beschädigt oder unvollständig und kann nicht gelesen werden.";
  struct Case {
    fs::path path;
    std::string message;  // the whole message, or a part of it after "~"
  } cases[] = {
      {in / "leer.pdf", "Die Datei ist leer (0 Byte) und kein PDF-Dokument."},
      {in / "zufall.pdf", corrupt},
      {in / "abgeschnitten.pdf", corrupt},
      {in / "leer.docx", "DOCX-Container lesen: Die Datei ist leer."},
      {in / "betreff.eml", "Die Kopfzeilen der E-Mail sind mit 51 MB zu groß für den Import (Limit: 1 MB)."},
      {in / "zeilen.eml", "~zu groß für den Import (Limit: 1000 Seiten)"},
      {fixtures / "empty_paras_500000.docx", "~zu groß für den Import (Limit: 1000 Seiten)"},
      {in / "halb.png", broken_picture},
      {in / "streifen.tif", broken_picture},
      {fixtures / "tiff_40_x_99MP.tif",
       "Bild ist mit 40 Seiten und 3960 Megapixeln zu groß für den lokalen Import (Limit: 800 Megapixel insgesamt)."},
  };
  for (const auto& c : cases) {
    const std::string message = error_message(normalize(data.path(), c.path));
    if (c.message.starts_with("~")) {
      EXPECT_NE(message.find(c.message.substr(1)), std::string::npos) << c.path << ": " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.path;
    }
    EXPECT_EQ(import_folder_files(data.path()), std::vector<std::string>{}) << c.path;
  }
}

TEST(HostileImports, LargeButAllowedTextStaysWithinThePageCap) {
  TempDir data, in;
  std::string lines = "Subject: Zeilen\r\n\r\n";
  for (int i = 0; i < 20'000; ++i) lines += "Zeile " + std::to_string(i) + "\r\n";
  write_file(in / "zeilen.eml", lines);
  json r = normalize(data.path(), in / "zeilen.eml");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const std::string info = run_command("pdfinfo '" + r["ok"]["pdfPath"].get<std::string>() + "' | grep ^Pages:");
  const int pages = std::stoi(info.substr(info.find(':') + 1));
  EXPECT_GT(pages, 300);
  EXPECT_LE(pages, 1000);
  EXPECT_EQ(import_folder_files(data.path()).size(), 1u);
}

// A picture without a declared resolution would land on a page of metres, which every
// later render draws at full size: it keeps its pixels on a page of at most A3.
TEST(HostileImports, LargePicturesLandOnABoundedPage) {
  TempDir data, in;
  run_command("/usr/bin/python3 -c \"import zlib,struct,sys\n"
              "def c(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
              "w,h=4000,3000\n"
              "raw=(b'\\0'+bytes(range(256))*(w*3//256)+bytes(w*3%256))*h\n"
              "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',w,h,8,2,0,0,0))"
              "+c(b'IDAT',zlib.compress(raw,1))+c(b'IEND',b''))\" '" +
              (in / "foto.png").string() + "'");
  const std::string gradient = "convert -size 3000x2000 gradient:white-black -density 72 -units PixelsPerInch ";
  run_command(gradient + "'" + (in / "foto.jpg").string() + "'");
  run_command(gradient + "-compress lzw '" + (in / "scan.tif").string() + "'");
  // Two pages, big-endian.
  run_command("convert -size 3000x2000 gradient:white-black gradient:black-white -density 72 -units PixelsPerInch "
              "-endian MSB '" + (in / "seiten.tiff").string() + "'");
  struct Case {
    const char* name;
    int pages;
    std::string pixels;
  } cases[] = {{"foto.png", 1, "4000x3000"}, {"foto.jpg", 1, "3000x2000"}, {"scan.tif", 1, "3000x2000"},
               {"seiten.tiff", 2, "3000x2000"}};
  for (const auto& c : cases) {
    json r = normalize(data.path(), in / c.name);
    ASSERT_TRUE(r.contains("ok")) << c.name << ": " << r.dump();
    const std::string pdf = r["ok"]["pdfPath"].get<std::string>();
    const std::string sizes =
        run_command("pdfinfo -f 1 -l 9 '" + pdf + "' | grep '^Page.*size' | awk '{print ($4 > $6 ? $4 : $6)}'");
    std::istringstream lines(sizes);
    int pages = 0;
    for (std::string line; std::getline(lines, line); ++pages) {
      EXPECT_LE(std::stod(line), 1191.5) << c.name << ": " << sizes;
      EXPECT_GT(std::stod(line), 1150.0) << c.name << ": " << sizes;
    }
    EXPECT_EQ(pages, c.pages) << c.name;
    const std::string images = run_command("pdfimages -list '" + pdf + "' | tail -n +3 | awk '{print $4 \"x\" $5}' | uniq");
    EXPECT_EQ(images, c.pixels + "\n") << c.name;
  }
}

// A killed import leaves its temporary file; the next start removes it, unless another
// process still holds it.
TEST(HostileImports, LeftoversOfKilledImportsAreSweptAtStart) {
  TempDir data;
  const fs::path folder = data / "normalized-imports";
  fs::create_directories(folder);
  write_file(folder / ".import-dead01", "%PDF-1.7 halb");
  write_file(folder / ".import-live01", "%PDF-1.7 laeuft");
  write_file(folder / "0123456789abcdef0123_png.pdf", "%PDF");
  const int live = ::open((folder / ".import-live01").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
  run_invoke(data.path(), {R"({"cmd":"get_settings","args":{}})"});
  ::close(live);
  auto files = import_folder_files(data.path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".import-live01", "0123456789abcdef0123_png.pdf"}));
}

}  // namespace
}  // namespace tw
