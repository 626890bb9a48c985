/*
 * Reads pages without a text layer through an exchangeable OCR backend and, once those pages are
 * claimed, runs the render analyses left over from the text pass. With one worker everything
 * happens on the calling thread with one open document; with two or more, threads claim list
 * positions from atomic counters, each with its own document, and put results into slots. Only
 * after every page is read does the calling thread merge the slots in list order, so page text and
 * notes do not depend on which worker finished first.
 */
#include "parse/ocr_handoff.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/format.hpp"
#include "base/progress.hpp"
#include "base/task_pool.hpp"
#include "base/text.hpp"
#include "parse/page_regions.hpp"
#include "parse/page_text.hpp"
#include "pdfengine/context.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/limits.hpp"
#include "pdfengine_bridge/document_limits.hpp"
#include "pdfengine_bridge/open_pdf.hpp"

namespace tw {

namespace {

// A null flag means the caller offers no cancellation.
bool is_set(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

// The render analysis of scanned page `index`. It runs under the limits the text pass
// would have given it, so a page whose render would exhaust them still fails the parse.
std::optional<CommandError> analyse_scanned_page(const pdf::PdfDocument& doc, uint32_t index, ParsedPage& page) {
  const pdf::DocumentLimits document = pdf::document_limits();
  pdf::EngineLimits limits(document.base + document.per_page, document.memory_bytes);
  {
    // A page that does not load keeps its regions as they are; only a limit hit, checked below,
    // fails the parse. The inner scope ends the page's lifetime before the cache is dropped.
    auto loaded = pdf::load_page(doc, static_cast<int32_t>(index));
    if (loaded && *loaded) analyse_page(*loaded, page.width, page.height, page.image_regions);
  }
  // The scan decoded for this page is not needed again; a long scan would otherwise fill
  // the engine's cache with every page's image.
  pdf::drop_unused_cache();
  if (limits.hit() != pdf::LimitHit::None) return pdf::limit_error(limits.hit(), limits.granted(), document);
  return std::nullopt;
}

// State lent to the page workers for the duration of the OCR step.
struct WorkerShared {
  const OcrHandoff* in;
  const std::vector<uint32_t>* list;
  const std::vector<uint32_t>* analysis_list;
  std::vector<ParsedPage>* pages;  // each analysed page is written by the one worker that claimed it
  // Next free position in `list`; `fetch_add` gives each position to one worker, and a value past
  // the end means no page is left.
  std::atomic<uint32_t> claim{0};
  std::atomic<uint32_t> analysis_claim{0};
  std::atomic<uint32_t> done{0};
  std::mutex slots_mutex;
  std::vector<OcrPageResult>* slots;  // guarded by slots_mutex
  std::mutex error_mutex;
  std::optional<CommandError> error;  // guarded by error_mutex
  // Set on failure or cancellation. Workers look at it between pages, so a page already being read
  // is finished first.
  std::atomic<bool> stop{false};
};

// A later error replaces an earlier one: with several failing workers, the last to store decides
// what the caller gets.
void store_error(WorkerShared& s, CommandError e) {
  std::lock_guard lock(s.error_mutex);
  s.error = std::move(e);
}

// Claims OCR pages until none is left, then turns to the analyses while other workers may still be
// reading. Cancellation ends the worker without storing an error; `run_ocr_handoff` reports it
// after the join.
void ocr_pdf_worker(WorkerShared& s) {
  BelowNormalPriority priority;
  const OcrHandoff& in = *s.in;
  const uint32_t n = static_cast<uint32_t>(s.list->size());
  auto doc = pdf::open_pdf_document_in_place(in.bytes, in.password);
  if (!doc) {
    store_error(s, doc.error());
    s.stop = true;
    return;
  }
  // Another worker may have failed or seen a cancellation while this one opened its document.
  if (s.stop) return;
  for (;;) {
    if (is_set(in.cancel)) {
      s.stop = true;
      return;
    }
    uint32_t k = s.claim.fetch_add(1);
    // Leaves only the OCR loop; the worker goes on to the analyses below.
    if (k >= n) break;
    auto result = in.backend->page_cascade(*doc, (*s.list)[k], in.config.dpi, in.config.engine);
    if (!result) {
      store_error(s, result.error());
      s.stop = true;
      return;
    }
    {
      std::lock_guard lock(s.slots_mutex);
      (*s.slots)[k] = std::move(*result);
    }
    // Counts finished pages, not page numbers: if the third of five claimed pages ends first, the
    // message reads 1/5.
    uint32_t finished = s.done.fetch_add(1) + 1;
    emit_work_progress(in.progress, "ocr", finished, n, format("OCR: Seite {}/{}", finished, n));
    if (s.stop) return;
  }
  const uint32_t analyses = static_cast<uint32_t>(s.analysis_list->size());
  while (!s.stop && !is_set(in.cancel)) {
    uint32_t k = s.analysis_claim.fetch_add(1);
    if (k >= analyses) return;
    const uint32_t p = (*s.analysis_list)[k];
    if (auto e = analyse_scanned_page(*doc, p, (*s.pages)[p])) {
      store_error(s, std::move(*e));
      s.stop = true;
      return;
    }
  }
}

// The analyses of `analysis_list` on the calling thread.
std::expected<void, CommandError> analyse_in_line(const OcrHandoff& in, const pdf::PdfDocument* open,
                                                  const std::vector<uint32_t>& analysis_list,
                                                  std::vector<ParsedPage>& pages) {
  if (analysis_list.empty()) return {};
  // Declared outside the `if`, so that the document opened there lives as long as `open` points to
  // it.
  std::optional<pdf::PdfDocument> own;
  if (!open) {
    auto doc = pdf::open_pdf_document_in_place(in.bytes, in.password);
    if (!doc) return std::unexpected(doc.error());
    own.emplace(std::move(*doc));
    open = &*own;
  }
  for (uint32_t p : analysis_list) {
    if (is_set(in.cancel)) return std::unexpected(cancelled_error());
    if (auto e = analyse_scanned_page(*open, p, pages[p])) return std::unexpected(std::move(*e));
  }
  return {};
}

// Because no models are present here, `run_ocr_handoff` notes the pages as unavailable and returns
// before it would call this empty cascade.
OcrBackend make_default_backend() {
  OcrBackend b;
  b.models_present = [] { return false; };
  b.page_cascade = [](pdf::PdfDocument&, uint32_t, float,
                      const std::string&) -> std::expected<OcrPageResult, CommandError> { return OcrPageResult{}; };
  b.worker_count = [] { return ocr_worker_count(); };
  return b;
}

OcrBackend& registered_backend() {
  static OcrBackend backend = make_default_backend();
  return backend;
}

}  // namespace

const OcrBackend& default_ocr_backend() { return registered_backend(); }

// Overwrites the very object that `default_ocr_backend` hands out by reference, so it must be
// finished before another thread uses that backend.
void set_default_ocr_backend(OcrBackend backend) { registered_backend() = std::move(backend); }

uint32_t ocr_worker_count() {
  if (const char* env = std::getenv("VX_OCR_THREADS"); env && text::is_valid_utf8(env)) {
    if (auto v = text::parse_unsigned_decimal(text::trim_white_space(env))) {
      // A setting of 12 gives 8 workers, and 0 gives 1.
      return static_cast<uint32_t>(std::clamp<uint64_t>(*v, 1, 8));
    }
  }
  const uint32_t processors = usable_processors();
  // Leaves one processor free where there are several: 2 processors give 1 worker, 4 give min(3,
  // 2) = 2.
  return processors <= 1 ? 1 : std::min<uint32_t>(processors - 1, 2);
}

// Must agree with the branch `run_ocr_handoff` takes: on true the parse leaves the analyses to the
// workers, on false it does them itself and passes an empty list.
bool ocr_runs_on_workers(const OcrHandoff& in, size_t page_count) {
  const OcrBackend& backend = in.backend ? *in.backend : default_ocr_backend();
  return page_count > 1 && backend.models_present && backend.models_present() && backend.worker_count() >= 2;
}

std::expected<void, CommandError> run_ocr_handoff(const OcrHandoff& in, const std::vector<uint32_t>& ocr_list,
                                                  const std::vector<uint32_t>& analysis_list,
                                                  std::vector<ParsedPage>& pages,
                                                  std::vector<std::optional<LowConfidenceReason>>& notes,
                                                  std::vector<uint32_t>& ocr_pages) {
  if (ocr_list.empty()) return analyse_in_line(in, nullptr, analysis_list, pages);
  const OcrBackend& backend = in.backend ? *in.backend : default_ocr_backend();
  // The workers use `in.backend` directly, so their copy gets the resolved backend even where the
  // caller passed null.
  OcrHandoff run = in;
  run.backend = &backend;

  if (!backend.models_present || !backend.models_present()) {
    for (uint32_t p : ocr_list) notes[p] = LowConfidenceReason::OcrUnavailable;
    return analyse_in_line(in, nullptr, analysis_list, pages);
  }

  const uint32_t n = static_cast<uint32_t>(ocr_list.size());
  emit_work_progress(in.progress, "ocr", 0, n, format("OCR: 0/{}", n));
  const uint32_t workers = n == 1 ? 1 : backend.worker_count();
  std::vector<OcrPageResult> slots(n);

  if (workers < 2) {
    auto doc = pdf::open_pdf_document_in_place(in.bytes, in.password);
    if (!doc) return std::unexpected(doc.error());
    for (uint32_t k = 0; k < n; ++k) {
      if (is_set(in.cancel)) return std::unexpected(cancelled_error());
      auto result = backend.page_cascade(*doc, ocr_list[k], in.config.dpi, in.config.engine);
      if (!result) return std::unexpected(result.error());
      slots[k] = std::move(*result);
      emit_work_progress(in.progress, "ocr", k + 1, n, format("OCR: Seite {}/{}", k + 1, n));
    }
    if (auto ok = analyse_in_line(in, &*doc, analysis_list, pages); !ok) return ok;
  } else {
    WorkerShared shared;
    shared.in = &run;
    shared.list = &ocr_list;
    shared.analysis_list = &analysis_list;
    shared.pages = &pages;
    shared.slots = &slots;
    {
      // Declared after `shared` and in a scope of its own: the `jthread` destructors join before
      // `shared` is read below or destroyed.
      std::vector<std::jthread> threads;
      threads.reserve(workers);
      for (uint32_t w = 0; w < workers; ++w) {
        threads.emplace_back([&shared] {
          // A worker that dies abnormally fails the whole call, never the process.
          try {
            ocr_pdf_worker(shared);
          } catch (const std::exception& e) {
            store_error(shared, CommandError::msg(format("ocr worker: {}", e.what())));
            shared.stop = true;
          } catch (...) {
            store_error(shared, CommandError::msg("ocr worker: unknown failure"));
            shared.stop = true;
          }
        });
      }
    }  // joined here
    // After the join no worker can write the error, so it is read without the mutex. It takes
    // precedence over a cancellation.
    if (shared.error) return std::unexpected(*shared.error);
    if (is_set(in.cancel)) return std::unexpected(cancelled_error());
  }

  // Reached only when every page was read, so a failed or cancelled run adds no OCR text to
  // `pages`.
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t p = ocr_list[k];
    merge_ocr_items(slots[k].items, pages[p]);
    // Judges the merged page text, so the merge has to come first. A page without words counts as
    // unreadable too and stays out of `ocr_pages`, which holds 1-based numbers.
    bool readable = !slots[k].items.empty() && !slots[k].uncertain && ocr_text_readable(pages[p].text);
    if (!readable) notes[p] = LowConfidenceReason::OcrUnreadable;
    if (!slots[k].items.empty()) ocr_pages.push_back(p + 1);
  }
  return {};
}

}  // namespace tw
