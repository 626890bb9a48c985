// A hand-written PDF that carries everything the sanitiser must strip: outlines, a
// form, an open action with a script, an attachment, XMP, a link, a JPEG with EXIF and
// its own XMP, texts of structure elements, document information and an incremental
// update.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "support/test_support.hpp"

namespace tw::test {

struct Obj {
  uint32_t num;
  std::string body;  // everything between "obj" and "endobj"
};

inline std::string stream_body(const std::string& dict_inner, const std::string& data) {
  return format("<<{} /Length {}>>\nstream\n{}\nendstream", dict_inner, data.size(), data);
}

// A file (or an update appended to `base`) with a correct cross-reference section.
inline std::string pdf_with(const std::vector<Obj>& objs, const std::string& trailer_inner, std::string base = "%PDF-1.7\n",
                     std::optional<size_t> prev = std::nullopt) {
  std::string out = std::move(base);
  std::vector<std::pair<uint32_t, size_t>> offs;
  for (const auto& o : objs) {
    offs.emplace_back(o.num, out.size());
    out += format("{} 0 obj\n{}\nendobj\n", o.num, o.body);
  }
  const size_t xref = out.size();
  out += "xref\n0 1\n0000000000 65535 f\r\n";
  for (const auto& [n, off] : offs) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%u 1\n%010zu 00000 n\r\n", n, off);
    out += buf;
  }
  out += "trailer\n<<" + trailer_inner + (prev ? format(" /Prev {}", *prev) : std::string()) + ">>\n";
  out += format("startxref\n{}\n%%EOF\n", xref);
  return out;
}

inline size_t last_startxref(const std::string& pdf) {
  const size_t p = pdf.rfind("startxref");
  return std::stoul(pdf.substr(p + 10));
}

inline size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Outlines, a form, an open action with a script, an attachment, XMP, a link, a JPEG
// with EXIF and its own XMP, a structure tree whose elements name the person,
// document information, and an incremental update.
inline std::string loaded_fixture() {
  const std::string jpeg = read_file(source_dir() / "tests/fixtures/redact/exif.jpg");
  const std::vector<Obj> objs = {
      {1, "<</Type /Catalog /Pages 2 0 R /Outlines 5 0 R /AcroForm <</Fields [6 0 R]>> /OpenAction 7 0 R "
          "/Names <</EmbeddedFiles 8 0 R /JavaScript 12 0 R>> /Metadata 10 0 R /StructTreeRoot 19 0 R "
          "/MarkInfo <</Marked true>>>>"},
      {2, "<</Type /Pages /Kids [3 0 R] /Count 1>>"},
      {3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources <</XObject <</Im1 11 0 R>> "
          "/Font <</F1 13 0 R>>>> /Contents 4 0 R /Annots [9 0 R 6 0 R] /StructParents 0>>"},
      {4, stream_body("", "/Figure <</MCID 0>> BDC q 32 0 0 32 20 20 cm /Im1 Do Q EMC "
                          "BT /F1 12 Tf 20 200 Td (Hallo Welt Muster) Tj ET")},
      {5, "<</Type /Outlines /First 14 0 R /Last 14 0 R /Count 1>>"},
      {6, "<</FT /Tx /T (name) /V (Max Muster) /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /P 3 0 R>>"},
      {7, "<</Type /Action /S /JavaScript /JS (app.alert\\(1\\))>>"},
      {8, "<</Names [(a.txt) 15 0 R]>>"},
      {9, "<</Type /Annot /Subtype /Link /Rect [0 0 10 10] /A <</S /URI /URI (http://example.org)>>>>"},
      {10, stream_body("/Type /Metadata /Subtype /XML", "<x:xmpmeta><dc:creator>Max Muster</dc:creator></x:xmpmeta>")},
      {11, stream_body("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                       "/BitsPerComponent 8 /Filter /DCTDecode /Metadata 17 0 R",
                       jpeg)},
      {12, "<</Names [(x) 7 0 R]>>"},
      {13, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>"},
      {14, "<</Title (Max Muster Akte) /Parent 5 0 R /Dest [3 0 R /Fit]>>"},
      {15, "<</Type /Filespec /F (a.txt) /EF <</F 16 0 R>>>>"},
      {16, stream_body("/Type /EmbeddedFile", "geheim")},
      {17, stream_body("/Type /Metadata /Subtype /XML", "<x:xmpmeta>Kamera</x:xmpmeta>")},
      {18, "<</Author (Max Muster) /Title (Akte) /Producer (Textprogramm)>>"},
      {19, "<</Type /StructTreeRoot /K [20 0 R 21 0 R]>>"},
      {20, "<</Type /StructElem /S /Figure /P 19 0 R /Pg 3 0 R /K 0 /Alt (Foto von Max Muster) "
           "/ActualText (Max Muster) /E (Max Muster) /T (Max Muster)>>"},
      {21, "<</S /P /P 19 0 R /K [<</S /Span /P 21 0 R /Alt (Max Muster)>>] /T (Akte Max Muster)>>"},
  };
  const std::string first = pdf_with(objs, " /Size 22 /Root 1 0 R /Info 18 0 R");
  return pdf_with({{18, "<</Author (Max Muster II) /Custom (x)>>"}}, " /Size 22 /Root 1 0 R /Info 18 0 R", first,
                  last_startxref(first));
}

}  // namespace tw::test
