#include "parse/parse_core.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/progress.hpp"
#include "base/task_pool.hpp"
#include "parse/page_regions.hpp"
#include "parse/page_text.hpp"
#include "pdfengine/context.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/limits.hpp"
#include "pdfengine/pixmap.hpp"
#include "pdfengine/text_page.hpp"
#include "pdfengine_bridge/document_limits.hpp"
#include "pdfengine_bridge/open_pdf.hpp"

namespace tw {

namespace {

constexpr const char* kReadContext = "PDF lesen";

CommandError read_error(const pdf::BindingError& e) { return pdf::classify_pdf_open_error(e, kReadContext); }

// The engine's words as the page text takes them. Both buffers live for the whole parse:
// a new pair per page was filled in memory never touched before, which cost more than
// reading the words.
struct WordBuffers {
  std::vector<pdf::TextWord> engine;
  std::vector<LayerWord> layer;
};

void layer_words(const pdf::TextPage& page, WordBuffers& buffers) {
  pdf::text_page_words(page, buffers.engine);
  buffers.layer.clear();
  buffers.layer.reserve(buffers.engine.size());
  for (pdf::TextWord& w : buffers.engine) {
    buffers.layer.push_back({std::move(w.text), w.bbox.x0, w.bbox.y0, w.bbox.x1, w.bbox.y1, w.block, w.line});
  }
}

// The page's words (into `buffers.layer`), and its picture regions when the extraction
// that keeps images succeeds; when only that one fails the page keeps its words and
// loses its pictures.
std::expected<PictureScan, pdf::BindingError> read_page_layer(const pdf::PdfPage& page, float width, float height,
                                                              const TextLayerReader& read, WordBuffers& buffers) {
  auto combined = read(page, pdf::TextPageOptions{pdf::kTextPreserveImages});
  if (combined) {
    layer_words(*combined, buffers);
    return find_picture_regions(*combined, width, height);
  }
  auto plain = read(page, pdf::TextPageOptions{});
  if (!plain) return std::unexpected(std::move(plain.error()));
  layer_words(*plain, buffers);
  return PictureScan{};
}

pdf::Result<pdf::TextPage> engine_text_layer(const pdf::PdfPage& page, const pdf::TextPageOptions& options) {
  return pdf::new_text_page(page, options);
}

}  // namespace

std::expected<ParseResult, CommandError> parse_bytes_with_config(
    std::string_view bytes, const OcrConfig& config, const std::atomic<bool>* cancel, ProgressSink* progress,
    std::optional<std::string_view> password, const OcrBackend* ocr, const TextLayerReader* text_layer_reader) {
  const TextLayerReader engine_reader = engine_text_layer;
  const TextLayerReader& text_layer = text_layer_reader ? *text_layer_reader : engine_reader;
  // Parsing must not compete with the window. The pool's threads are shared with other
  // commands, so the priority is restored when the call ends.
  BelowNormalPriority priority;
  // The document and its pages stay on this thread (the OCR workers open their own), so
  // the parse reads them on a context that takes no locks. Declared before the document:
  // it must outlive every engine object of the parse.
  pdf::PrivateEngine engine;

  // The text layer is read under the document's limits; the OCR of pages without one
  // runs on its own workers afterwards.
  const pdf::DocumentLimits document = pdf::document_limits();
  std::optional<pdf::EngineLimits> limits;
  limits.emplace(document.base, document.memory_bytes);
  auto limit_hit = [&]() -> std::optional<CommandError> {
    if (limits->hit() == pdf::LimitHit::None) return std::nullopt;
    return pdf::limit_error(limits->hit(), limits->granted(), document);
  };
  auto read_failure = [&](const pdf::BindingError& e) {
    if (auto l = limit_hit()) return std::move(*l);
    return read_error(e);
  };

  auto doc = pdf::open_pdf_document_in_place(bytes, password);
  if (auto e = limit_hit()) return std::unexpected(std::move(*e));
  if (!doc) return std::unexpected(doc.error());
  auto count = pdf::page_count(*doc);
  if (auto e = limit_hit()) return std::unexpected(std::move(*e));
  if (!count) return std::unexpected(read_failure(count.error()));
  if (*count <= 0) return std::unexpected(CommandError::coded(ErrorCode::EmptyPdf, kEmptyPdfMessage));
  const uint32_t page_count = static_cast<uint32_t>(*count);
  limits->extend(document.per_page * page_count);

  std::vector<ParsedPage> pages;
  pages.reserve(page_count);
  std::vector<std::optional<LowConfidenceReason>> notes(page_count);
  std::vector<uint32_t> ocr_list;
  // Scanned pages whose render analysis waits until the pass is over: OCR workers do it
  // once every OCR page is taken, beside the last pages still being read.
  std::vector<uint32_t> analysis_list;
  WordBuffers words;

  for (uint32_t i = 0; i < page_count; ++i) {
    if (cancel != nullptr && cancel->load()) return std::unexpected(cancelled_error());
    emit_work_progress(progress, "parse", i + 1, page_count, format("Seite {}/{} wird gelesen", i + 1, page_count));

    if (auto e = limit_hit()) return std::unexpected(std::move(*e));
    auto page = pdf::load_page(*doc, static_cast<int32_t>(i));
    if (auto e = limit_hit()) return std::unexpected(std::move(*e));
    if (!page) return std::unexpected(read_failure(page.error()));
    if (!*page)
      return std::unexpected(read_failure(pdf::BindingError::plain(pdf::BindingError::Kind::UnexpectedNullPtr)));
    auto bounds = pdf::page_bounds(*page);
    if (!bounds) return std::unexpected(read_failure(bounds.error()));

    ParsedPage parsed;
    parsed.page_number = i + 1;
    // A broken page box would be written as null and never read back: store 0 instead.
    parsed.width = finite_or_zero(bounds->x1 - bounds->x0);
    parsed.height = finite_or_zero(bounds->y1 - bounds->y0);

    // One extraction, with image blocks kept, serves the words and the pictures.
    size_t word_count = 0;
    PictureScan pictures;
    {
      auto layer = read_page_layer(*page, parsed.width, parsed.height, text_layer, words);
      if (auto e = limit_hit()) return std::unexpected(std::move(*e));
      if (!layer) return std::unexpected(read_failure(layer.error()));
      word_count = words.layer.size();
      build_page_text(words.layer, parsed);
      pictures = std::move(*layer);
    }
    notes[i] = sparse_text_note(word_count, parsed.width, parsed.height);
    if (word_count == 0) ocr_list.push_back(i);

    parsed.image_regions = std::move(pictures.regions);
    if (word_count == 0) {
      analysis_list.push_back(i);
    } else if (pictures.shows_picture || !parsed.image_regions.empty()) {
      // A failed render only costs the page its classification and barcodes.
      analyse_page(*page, parsed.width, parsed.height, parsed.image_regions);
    }
    if (auto e = limit_hit()) return std::unexpected(std::move(*e));
    pages.push_back(std::move(parsed));
  }
  OcrHandoff handoff{bytes, password, config, cancel, progress, ocr};
  if (!ocr_runs_on_workers(handoff, ocr_list.size())) {
    for (uint32_t i : analysis_list) {
      if (cancel != nullptr && cancel->load()) return std::unexpected(cancelled_error());
      auto page = pdf::load_page(*doc, static_cast<int32_t>(i));
      if (page && *page) analyse_page(*page, pages[i].width, pages[i].height, pages[i].image_regions);
      if (auto e = limit_hit()) return std::unexpected(std::move(*e));
    }
    analysis_list.clear();
  }
  limits.reset();

  std::vector<uint32_t> ocr_pages;
  {
    // A parse inside other engine work (the re-scan of a redacted copy) hands its scans to
    // OCR as a parse of its own does: outside that work's limits and time.
    pdf::SuspendedLimits outside;
    if (auto ok = run_ocr_handoff(handoff, ocr_list, analysis_list, pages, notes, ocr_pages); !ok)
      return std::unexpected(ok.error());
  }

  ParseResult result;
  result.pages = std::move(pages);
  result.page_count = page_count;
  result.ocr_pages = std::move(ocr_pages);
  for (uint32_t i = 0; i < page_count; ++i) {
    if (notes[i]) result.low_confidence_ocr.push_back({i + 1, *notes[i]});
  }
  return result;
}

}  // namespace tw
