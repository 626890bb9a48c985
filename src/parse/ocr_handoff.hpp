// Handing the pages without a text layer to OCR and merging the words that come back.
//
// The OCR engines themselves live in the OCR subsystem; the parse core sees them only
// through `OcrBackend`: whether the line engine's model files are installed, the
// per-page cascade and the number of page workers. Without model files every such page
// is noted "ocrUnavailable" and the parse still succeeds.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "parse/ocr_settings.hpp"
#include "parse/parse_result.hpp"

namespace tw {

class ProgressSink;
namespace pdf {
class PdfDocument;
}

// What OCR read on one page: items in page points with text, box and page number set
// (offsets are filled by the merge), and whether the cascade distrusts its own result.
struct OcrPageResult {
  std::vector<TextItem> items;
  bool uncertain = false;
};

using OcrPageCascade = std::function<std::expected<OcrPageResult, CommandError>(
    pdf::PdfDocument& doc, uint32_t page_index, float dpi, const std::string& engine)>;

struct OcrBackend {
  // Both model files of the line-level engine resolve.
  std::function<bool()> models_present;
  OcrPageCascade page_cascade;
  // Number of page workers, 1 to 8.
  std::function<uint32_t()> worker_count;
  // Whether a lower-cased word is in the German word list of the OCR text measure; absent
  // until an engine registers.
  std::function<bool(std::string_view)> common_word;
};

// The installed OCR engines. Until an engine registers, its model files count as absent.
const OcrBackend& default_ocr_backend();
// Installs the OCR engines as the default; done once at start-up, before any parse.
void set_default_ocr_backend(OcrBackend backend);

// VX_OCR_THREADS (trimmed, an optional "+", digits) capped at 8, 0 counting as 1; unset,
// not Unicode or not a count: processors − 1, between 1 and 2.
uint32_t ocr_worker_count();

struct OcrHandoff {
  std::string_view bytes;
  std::optional<std::string_view> password;
  OcrConfig config;
  const std::atomic<bool>* cancel = nullptr;
  ProgressSink* progress = nullptr;
  const OcrBackend* backend = nullptr;
};

// The OCR of `page_count` pages runs on worker threads: the line engine's model files are
// installed, there is more than one page and more than one worker.
bool ocr_runs_on_workers(const OcrHandoff& in, size_t page_count);

// Reads the pages of `ocr_list` (0-based indices, ascending) by OCR, merges their words
// into `pages`, updates `notes` and fills `ocr_pages`. The pages of `analysis_list` get
// their render analysis (picture classes and barcodes, as the text pass gives a page)
// once every OCR page is taken, so that a worker without a page left does it while the
// other still reads. Fails on cancellation, on an OCR error and when an analysis runs
// into the document's limits; nothing partial is meant to survive a failure.
std::expected<void, CommandError> run_ocr_handoff(const OcrHandoff& in, const std::vector<uint32_t>& ocr_list,
                                                  const std::vector<uint32_t>& analysis_list,
                                                  std::vector<ParsedPage>& pages,
                                                  std::vector<std::optional<LowConfidenceReason>>& notes,
                                                  std::vector<uint32_t>& ocr_pages);

}  // namespace tw
