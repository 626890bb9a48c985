// The per-page OCR cascade: renders a page, chooses between the line engine and the
// PP-OCR pipeline by the engine setting and by which models are installed, and returns
// the page's words in points with a flag that says whether they can be trusted.
//
// The PP-OCR pipeline joins through `PpOcrEngine`: while none is installed, "auto" and
// "paddle" read with the line engine alone.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ocr/image.hpp"
#include "ocr/ppocr/recognition.hpp"
#include "parse/ocr_handoff.hpp"

namespace tw::pdf {
class PdfDocument;
}

namespace tw::ocr {

// Statistics of one PP-OCR pass over a page, as the pipeline reports them.
using PaddleStats = ppocr::PaddleStats;

struct PaddleRead {
  std::vector<TextItem> items;
  PaddleStats stats;
};

// The seam to the PP-OCR pipeline. `models_available` answers whether its model files and
// runtime are installed (checked on every page); `read_page` reads one rendered page
// (8-bit RGB) into items in points, given the 1-based page number and the size of one
// pixel in points.
struct PpOcrEngine {
  std::function<bool()> models_available;
  std::function<std::expected<PaddleRead, CommandError>(const Image& image, uint32_t page_number, float point_size)>
      read_page;
};
// Installs (or with nullopt removes) the PP-OCR pipeline; done at start-up.
void set_pp_ocr_engine(std::optional<PpOcrEngine> engine);
// The PP-OCR pipeline of this program (src/ocr/ppocr), one pass per call.
PpOcrEngine installed_pp_ocr_engine();

// A page's OCR result with the statistics of the PP-OCR pass whose items it includes.
struct CascadePage {
  OcrPageResult page;
  std::optional<PaddleStats> paddle;
};

std::expected<CascadePage, CommandError> ocr_page_cascade(pdf::PdfDocument& doc, uint32_t page_index, float dpi,
                                                          const std::string& engine);

enum class OcrCascadeMode { Off, Log, On };
// VX_OCR_CASCADE, read on every call.
OcrCascadeMode ocr_cascade_mode();

struct PaddleQuality {
  std::vector<std::string> reasons;
  bool skip_line_engine = true;
  float dictionary_ratio = 0.0f;
  uint32_t tokens = 0;
};
PaddleQuality paddle_quality_reasons(const std::vector<TextItem>& items, const PaddleStats& stats, float noise);
bool ocr_result_uncertain(const std::vector<TextItem>& items, const PaddleStats& stats);

// One PP-OCR read of a page; flat pages are skipped, empty ones retried turned by 90°,
// 180° and 270° and the winner's boxes mapped back onto the page.
std::expected<PaddleRead, CommandError> paddle_page_with_rotation_retry(const PpOcrEngine& paddle, const Image& image,
                                                                        uint32_t page_number, float point_size);

// The PP-OCR items of a page that add to the line engine's words: those whose box the
// line engine's words cover for less than 30 % of its area.
std::vector<TextItem> paddle_items_beside(const std::vector<TextItem>& line_words, std::vector<TextItem> paddle_items);

// The installed engines as the parse core sees them.
OcrBackend make_ocr_backend();
// Makes the installed engines (the line engine and the PP-OCR pipeline) the parse core's
// default; done once at start-up.
void register_ocr_backend();

}  // namespace tw::ocr
