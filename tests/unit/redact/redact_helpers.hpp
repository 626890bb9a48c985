// Shared steps of the engine-backed redaction tests: fixtures on disk, word boxes of a
// fixture, renders, and the independent command-line oracles.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/parse/text_pdf.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/pixmap.hpp"
#include "pdfengine/text_page.hpp"
#include "redact/raster_io.hpp"
#include "redact/redact_pdf.hpp"
#include "redact/redact_request.hpp"
#include "support/test_support.hpp"

namespace tw::test {

using fixture::make_pdf;
using fixture::PageSpec;

// Letter with a holder line, an IBAN line and a closing line (user space baselines).
inline PageSpec letter_page() {
  PageSpec p;
  p.lines = {{72, 700, 12, "Kontoinhaber Max Muster"},
             {72, 660, 12, "IBAN DE89 3704 0044 0532 0130 00"},
             {72, 620, 12, "Mit freundlichen Gruessen"}};
  return p;
}

inline std::string shell_quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline std::string pdftotext(const std::filesystem::path& p) {
  return run_command("pdftotext -layout " + shell_quote(p) + " - 2>/dev/null");
}

inline bool qpdf_check(const std::filesystem::path& p) {
  int status = -1;
  run_command("qpdf --check " + shell_quote(p) + " >/dev/null 2>&1", &status);
  return status == 0;
}

// The union of the boxes of the words of page `index` that `pick` accepts, as a Rect in
// page space with `margin` points added on every side.
inline Rect words_box(const std::string& pdf_bytes, int32_t index, const std::function<bool(const std::string&)>& pick,
                      float margin = 1.0f) {
  auto doc = pdf::pdf_document_from_bytes(pdf_bytes);
  EXPECT_TRUE(doc);
  auto page = pdf::load_page(*doc, index);
  EXPECT_TRUE(page);
  auto tp = pdf::new_text_page(*page);
  EXPECT_TRUE(tp);
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (const auto& w : pdf::text_page_words(*tp)) {
    if (!pick(w.text)) continue;
    x0 = std::min(x0, w.bbox.x0);
    y0 = std::min(y0, w.bbox.y0);
    x1 = std::max(x1, w.bbox.x1);
    y1 = std::max(y1, w.bbox.y1);
  }
  EXPECT_LT(x0, x1) << "no word picked";
  return Rect{x0 - margin, y0 - margin, x1 - x0 + 2 * margin, y1 - y0 + 2 * margin, std::nullopt, std::nullopt};
}

inline bool is_iban_part(const std::string& w) {
  for (const char* part : {"DE89", "3704", "0044", "0532", "0130", "00"})
    if (w == part) return true;
  return false;
}

// The RGB render of page `index` of a file at `scale`.
inline RgbRaster render_file_page(const std::filesystem::path& p, int32_t index, float scale) {
  auto doc = pdf::pdf_document_from_bytes(read_file(p));
  EXPECT_TRUE(doc);
  auto page = pdf::load_page(*doc, index);
  EXPECT_TRUE(page);
  auto pix = pdf::page_to_pixmap(*page, pdf::Matrix::scale(scale), pdf::Colorspace::device_rgb());
  EXPECT_TRUE(pix);
  return rgb_raster_of(*pix);
}

struct BoxStats {
  double mean = 0;
  double min = 255;
  double max = 0;
};

// Statistics of the pixels inside a page-space box (shrunk by `inset` points).
inline BoxStats box_stats(const RgbRaster& r, const Rect& box, float scale, float inset) {
  BoxStats s;
  double sum = 0;
  size_t n = 0;
  int32_t px0 = static_cast<int32_t>((box.x + inset) * scale), py0 = static_cast<int32_t>((box.y + inset) * scale);
  int32_t px1 = static_cast<int32_t>((box.x + box.width - inset) * scale);
  int32_t py1 = static_cast<int32_t>((box.y + box.height - inset) * scale);
  for (int32_t y = std::max(py0, 0); y < std::min(py1, r.height); ++y)
    for (int32_t x = std::max(px0, 0); x < std::min(px1, r.width); ++x)
      for (int k = 0; k < 3; ++k) {
        double v = r.samples[static_cast<size_t>((y * r.width + x) * 3 + k)];
        sum += v;
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
        ++n;
      }
  s.mean = n ? sum / static_cast<double>(n) : 0;
  return s;
}

// Mean absolute difference of two renders of equal size inside a box.
inline double box_difference(const RgbRaster& a, const RgbRaster& b, const Rect& box, float scale) {
  double sum = 0;
  size_t n = 0;
  for (int32_t y = static_cast<int32_t>(box.y * scale); y < static_cast<int32_t>((box.y + box.height) * scale); ++y)
    for (int32_t x = static_cast<int32_t>(box.x * scale); x < static_cast<int32_t>((box.x + box.width) * scale); ++x) {
      if (x < 0 || y < 0 || x >= a.width || y >= a.height || x >= b.width || y >= b.height) continue;
      for (int k = 0; k < 3; ++k) {
        size_t ia = static_cast<size_t>((y * a.width + x) * 3 + k), ib = static_cast<size_t>((y * b.width + x) * 3 + k);
        sum += std::abs(static_cast<double>(a.samples[ia]) - static_cast<double>(b.samples[ib]));
        ++n;
      }
    }
  return n ? sum / static_cast<double>(n) : 0;
}

// One redaction of a plain input written to a fresh folder, black boxes.
struct RedactRun {
  TempDir dir;
  std::filesystem::path in = dir / "akte.pdf";
  std::filesystem::path out = dir / "akte_redigiert.pdf";
  std::string plain;
  explicit RedactRun(std::string bytes) : plain(std::move(bytes)) { write_file(in, plain); }
  std::expected<RedactResult, CommandError> redact(std::vector<RedactPage> pages,
                                                   std::vector<PageValue> kept = {}) const {
    RedactRequest req(in.string(), out.string(), std::move(pages), {}, false);
    req.kept_values = std::move(kept);
    return redact_pdf(with_redaction_style(std::move(req), "black"));
  }
  Rect box_of(const std::string& word, float margin) const {
    return words_box(plain, 0, [&](const std::string& w) { return w == word; }, margin);
  }
};

// The file with every stream decompressed and no object streams, as qpdf writes it.
inline std::string qdf_text(const std::filesystem::path& pdf) {
  const std::filesystem::path qdf = pdf.parent_path() / (pdf.stem().string() + ".qdf");
  int status = -1;
  run_command("qpdf --qdf --object-streams=disable " + shell_quote(pdf) + " " + shell_quote(qdf) + " 2>&1", &status);
  EXPECT_EQ(status, 0);
  return read_file(qdf);
}

// The numbers inside the text arrays (TJ) of a decompressed file; strings are dropped.
inline std::vector<double> tj_numbers(const std::string& qdf) {
  static const std::regex kArray(R"(\[((?:[^\]\(]|\((?:[^\)\\]|\\.)*\))*)\]\s*TJ)");
  static const std::regex kString(R"(\((?:[^\)\\]|\\.)*\)|<[0-9A-Fa-f\s]*>)");
  static const std::regex kNumber(R"([-+]?(?:\d+\.?\d*|\.\d+))");
  std::vector<double> out;
  for (auto it = std::sregex_iterator(qdf.begin(), qdf.end(), kArray); it != std::sregex_iterator(); ++it) {
    const std::string body = std::regex_replace((*it)[1].str(), kString, " ");
    for (auto n = std::sregex_iterator(body.begin(), body.end(), kNumber); n != std::sregex_iterator(); ++n)
      out.push_back(std::stod(n->str()));
  }
  return out;
}

// No displacement of the output's text arrays equals one of the removed advances.
inline void expect_no_exact_width(const std::filesystem::path& out, const std::set<double>& exact) {
  const std::vector<double> numbers = tj_numbers(qdf_text(out));
  EXPECT_FALSE(numbers.empty());
  for (double n : numbers)
    for (double w : exact) EXPECT_GT(std::fabs(-n - w), 0.5) << n;
}

inline std::optional<pdf::Rect> word_place(const std::filesystem::path& pdf, const std::string& word) {
  auto doc = pdf::pdf_document_from_bytes(read_file(pdf));
  if (!doc) return std::nullopt;
  auto page = pdf::load_page(*doc, 0);
  if (!page) return std::nullopt;
  auto tp = pdf::new_text_page(*page);
  if (!tp) return std::nullopt;
  for (const auto& w : pdf::text_page_words(*tp))
    if (w.text == word) return w.bbox;
  return std::nullopt;
}

}  // namespace tw::test
