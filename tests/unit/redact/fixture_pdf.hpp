// Small PDFs written by hand for the redaction tests: text in Helvetica at known
// places, an optional picture and line art, an optional page rotation. The files are
// plain (uncompressed) so the tests know exactly what went in.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tw::test {

struct FixtureText {
  float x = 0;  // baseline start, PDF user space (origin bottom-left)
  float y = 0;
  float size = 12;
  std::string text;  // ASCII only
};

struct FixturePage {
  float width = 595;
  float height = 842;
  int rotate = 0;
  std::vector<FixtureText> texts;
  // A 40 x 40 pixel colour picture drawn into this rectangle (user space), when set.
  bool picture = false;
  float pic_x = 0, pic_y = 0, pic_w = 0, pic_h = 0;
  // A filled red rectangle (line art) in user space, when set.
  bool art = false;
  float art_x = 0, art_y = 0, art_w = 0, art_h = 0;
};

inline std::string fixture_pdf(const std::vector<FixturePage>& pages) {
  std::vector<std::string> objects;  // object i+1
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return static_cast<int>(objects.size());
  };
  auto num = [](float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
    return std::string(buf);
  };
  add("");  // 1: catalog, filled below
  add("");  // 2: pages, filled below
  int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string image_data;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      image_data.push_back(static_cast<char>(x * 6));
      image_data.push_back(static_cast<char>(y * 6));
      image_data.push_back(static_cast<char>(((x / 5 + y / 5) % 2) * 255));
    }
  int image = add("<< /Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
                  std::to_string(image_data.size()) + " >>\nstream\n" + image_data + "\nendstream");
  std::string kids;
  for (const auto& p : pages) {
    std::string content;
    if (p.art) content += "q 1 0 0 rg " + num(p.art_x) + " " + num(p.art_y) + " " + num(p.art_w) + " " + num(p.art_h) + " re f Q\n";
    if (p.picture)
      content += "q " + num(p.pic_w) + " 0 0 " + num(p.pic_h) + " " + num(p.pic_x) + " " + num(p.pic_y) + " cm /Im1 Do Q\n";
    for (const auto& t : p.texts)
      content += "BT /F1 " + num(t.size) + " Tf " + num(t.x) + " " + num(t.y) + " Td (" + t.text + ") Tj ET\n";
    int contents = add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(p.width) + " " + num(p.height) +
                       "] /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> /XObject << /Im1 " +
                       std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R";
    if (p.rotate) page += " /Rotate " + std::to_string(p.rotate);
    page += " >>";
    kids += std::to_string(add(page)) + " 0 R ";
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace tw::test
