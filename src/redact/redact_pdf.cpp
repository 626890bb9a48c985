#include "redact/redact_pdf.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "base/task_pool.hpp"
#include "base/text.hpp"
#include "pdfengine/redact.hpp"
#include "pdfengine/context.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/pixmap.hpp"
#include "pdfengine/font.hpp"
#include "pdfengine/shape.hpp"
#include "pdfengine/text_options.hpp"
#include "pseudonym/page_tokens.hpp"
#include "base/progress.hpp"
#include "pdfengine/limits.hpp"
#include "pdfengine_bridge/document_limits.hpp"
#include "pdfengine_bridge/open_pdf.hpp"
#include "parse/parse_core.hpp"
#include "redact/drawing.hpp"
#include "redact/integrity.hpp"
#include "redact/line_boxes.hpp"
#include "redact/line_fit.hpp"
#include "redact/overlay.hpp"
#include "redact/raster_io.hpp"
#include "redact/rasterize.hpp"
#include "redact/residual.hpp"
#include "redact/sanitize.hpp"
#include "redact/stamp.hpp"
#include "redact/staged_output.hpp"
#include "redact/string_sweep.hpp"
#include "redact/verify.hpp"
#include "redact/word_slot_pass.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

void emit_progress(const RedactRequest& req, std::string_view stage, std::optional<uint32_t> current,
                   std::optional<uint32_t> total, std::string_view label) {
  emit_work_progress(req.progress, stage, current, total, label);
}

bool cancelled(const RedactRequest& req) { return req.cancel && req.cancel->load(); }

// The engine's defaults with stream, image and font compression and full garbage
// collection: no incremental update, so nothing removed survives in an older revision.
pdf::WriteOptions output_write_options() {
  pdf::WriteOptions o;
  o.compress = true;
  o.compress_images = true;
  o.compress_fonts = true;
  o.garbage = 4;
  return o;
}

bool is_ocr_page(const RedactRequest& req, uint32_t page_number) {
  return std::find(req.ocr_pages.begin(), req.ocr_pages.end(), page_number) != req.ocr_pages.end();
}

PageBox redaction_box(const Rect& r, bool ocr_page) {
  PageBox b{r.x, r.y, r.x + r.width, r.y + r.height};
  // OCR word boxes hug the glyphs; the margin catches anti-aliased edges of the scan.
  // Sideways it follows the type size and stays well inside the gap to the next word (a
  // blank is about a quarter of the type size, an OCR word box about three quarters high):
  // a box reaching into the next letter has that letter read as part of the box.
  if (ocr_page) {
    const float side = r.height > 0 ? std::clamp(0.1f * r.height, 0.5f, 1.5f) : 1.5f;
    b.x0 -= side;
    b.y0 -= 1.5f;
    b.x1 += side;
    b.y1 += 1.5f;
  }
  return b;
}

std::optional<RgbRaster> render_page_rgb(const pdf::PdfPage& page) {
  auto pix = pdf::page_to_pixmap(page, pdf::Matrix::scale(kOverlayScale), pdf::Colorspace::device_rgb());
  if (!pix) {
    log::warn("[redact] page render for overlays failed: {}", pix.error().display());
    return std::nullopt;
  }
  return rgb_raster_of(*pix);
}

struct Overlay {
  PageBox box;
  RgbRaster pixels;
};

void draw_overlays(pdf::PdfDocument& doc, pdf::PdfPage& page, std::vector<Overlay>& overlays, std::string_view style) {
  float page_height = 0;
  if (auto b = pdf::page_bounds(page); b && b->x0 < b->x1 && b->y0 < b->y1) page_height = b->y1 - b->y0;
  for (auto& o : overlays) {
    if (style == "pixelate") pixelate_overlay(o.pixels);
    if (style == "blur") blur_overlay(o.pixels);
    auto pix = pdf::new_pixmap(pdf::Colorspace::device_rgb(), o.pixels.width, o.pixels.height);
    if (!pix) {
      log::write_stderr(format("[redact] overlay insert_image failed: {}", pix.error().display()));
      continue;
    }
    fill_pixmap(*pix, o.pixels);
    // The engine places images in PDF user space, origin bottom-left.
    pdf::Rect target{o.box.x0, page_height - o.box.y1, o.box.x1, page_height - o.box.y0};
    if (auto r = place_image(page, doc, target, *pix); !r)
      log::write_stderr(format("[redact] overlay insert_image failed: {}", r.error()));
  }
  overlays.clear();
}

// One RedactPage entry: the annotations, the apply, the appearance.
// The run's pseudonym state: the token map with its mapping entries and the measuring
// font. Only used in anonymise mode.
struct TokenRun {
  pseudonym::TokenAssigner assigner;
  std::optional<pseudonym::MeasuringFont> font;
};

std::optional<pseudonym::MeasuringFont> helvetica_measuring_font() {
  auto font = pdf::base14_font("Helvetica");
  if (!font) return std::nullopt;
  auto shared = std::make_shared<pdf::Font>(std::move(*font));
  pseudonym::MeasuringFont m;
  m.ascender = shared->ascender();
  m.descender = shared->descender();
  m.advance = [shared](char32_t c) -> std::optional<float> {
    auto glyph = pdf::encode_character(*shared, static_cast<int32_t>(c));
    if (!glyph) return std::nullopt;
    auto adv = pdf::glyph_advance(*shared, *glyph);
    if (!adv) return std::nullopt;
    return *adv;
  };
  return m;
}

// Fills the emptied boxes of one page with their replacement texts. Only a failing case
// store ends the run; a failed shape or placement leaves the boxes empty.
std::optional<CommandError> draw_page_tokens(pdf::PdfDocument& doc, pdf::PdfPage& page, const RedactPage& entry,
                                             TokenRun& tokens) {
  auto shape = pdf::new_shape(page);
  if (!shape) {
    log::write_stderr(format("[redact] shape p{} failed: {}", entry.page_number, shape.error().display()));
    return std::nullopt;
  }
  const pseudonym::MeasuringFont* font = tokens.font ? &*tokens.font : nullptr;
  std::vector<pseudonym::TokenBox> boxes;
  boxes.reserve(entry.rects.size());
  for (const Rect& rect : entry.rects)
    if (!rect.continues_value)
      boxes.push_back({{rect.x, rect.y, rect.width, rect.height}, rect.sensitivity_type, rect.detected_text});
  for (const auto& box : pseudonym::merge_boxes_of_one_value(std::move(boxes))) {
    auto placed =
        pseudonym::place_box_token(tokens.assigner, box.sensitivity_type, box.detected_text, box.rect, font);
    if (!placed) return std::move(placed.error());
    if (!*placed) continue;
    pdf::TextOptions options = pdf::default_text_options();
    options.fontsize = (*placed)->font_size;
    (void)pdf::insert_text(*shape, (*placed)->x, (*placed)->y, (*placed)->text, options);
  }
  (void)pdf::commit_shape(*shape, doc);
  return std::nullopt;
}

std::optional<CommandError> work_page(pdf::PdfDocument& doc, const RedactRequest& req, const RedactPage& entry,
                                      bool overlay_mode, RedactResult& result, TokenRun* tokens,
                                      UntouchedText& untouched, std::vector<uint32_t>& unblanked) {
  const uint32_t p = entry.page_number;
  auto loaded = pdf::load_page(doc, static_cast<int32_t>(p) - 1);
  if (!loaded) return CommandError::msg(format("load page {}: {}", p, loaded.error().display()));
  pdf::PdfPage& page = *loaded;
  const bool ocr_page = is_ocr_page(req, p);

  std::optional<RgbRaster> render;
  if (overlay_mode && !ocr_page) render = render_page_rgb(page);

  if (entry.rects.empty()) return std::nullopt;
  result.total_redactions += entry.rects.size();

  // A box beside the visible page would be reported as redacted while nothing under it
  // was looked at.
  auto bounds = pdf::page_bounds(page);
  if (!bounds) return CommandError::msg(format("page bounds p{}: {}", p, bounds.error().display()));
  for (size_t j = 0; j < entry.rects.size(); ++j) {
    const Rect& r = entry.rects[j];
    if (!(r.x < bounds->x1 && r.x + r.width > bounds->x0 && r.y < bounds->y1 && r.y + r.height > bounds->y0))
      return CommandError::msg(format(kBoxOutsidePageMessage, j + 1, p));
  }

  std::vector<Overlay> overlays;
  std::vector<pdf::Rect> areas;
  for (const Rect& rect : entry.rects) {
    PageBox box = redaction_box(rect, ocr_page);
    areas.push_back(pdf::Rect{box.x0, box.y0, box.x1, box.y1});
    auto annot = pdf::add_redact_annotation(page, areas.back());
    if (!annot) return CommandError::msg(format("add_redact_annotation: {}", annot.error().display()));
    if (render) {
      if (auto cut = cut_overlay(*render, box)) overlays.push_back(Overlay{box, std::move(*cut)});
    }
  }

  bool black = req.redaction_style == "black";
  if (req.anonymize) {
    // Scanned pages have no text to replace a value with: they are blacked out. Text
    // pages are emptied without black boxes and get their tokens.
    black = ocr_page;
    if (ocr_page) result.blackout_fallback += entry.rects.size();
  }
  // Read before the text goes: which removed words of a text layer over a scan leave
  // their last letter under a trailing space's slot.
  pdf::WordSlotRemainders slots;
  if (!ocr_page) {
    auto found = word_slots_before_redaction(page, areas);
    if (!found) return std::move(found.error());
    slots = std::move(*found);
    if (slots.unparted > 0) unblanked.push_back(p);
  }
  std::vector<pdf::RemovedRunWidths> removed;
  if (auto r = pdf::redact_page(page, black, &removed); !r)
    return CommandError::msg(format("apply_redactions p{}: {}", p, r.error().display()));
  if (auto err = blank_word_slots(page, slots, black, p)) return err;
  if (!ocr_page) record_removed_runs(untouched, p, std::move(removed));
  result.pages_affected += 1;
  if (req.anonymize && !ocr_page && tokens) {
    if (auto err = draw_page_tokens(doc, page, entry, *tokens)) return err;
  }

  render.reset();
  if (!ocr_page && overlay_mode) draw_overlays(doc, page, overlays, req.redaction_style);
  return std::nullopt;
}

void stamp_watermark(pdf::PdfDocument& doc, const std::string& text) {
  auto count = pdf::page_count(doc);
  if (!count) return;
  for (int32_t i = 0; i < *count; ++i) {
    auto page = pdf::load_page(doc, i);
    if (!page) return;
    auto bounds = pdf::page_bounds(*page);
    if (!bounds) return;
    float x = 0, y = 0;
    if (bounds->x1 > bounds->x0 && bounds->y1 > bounds->y0) {
      x = 0.42f * (bounds->x1 - bounds->x0);
      y = 0.5f * (bounds->y1 - bounds->y0);
    }
    const StampStyle style{52.0f, 0.55f, 0.16f, 90};
    auto outcome = place_text(*page, doc, x, y, text, style);
    if (!outcome.shape_error.empty())
      log::write_stderr(format("[redact] watermark shape p{} failed: {}", i + 1, outcome.shape_error));
  }
}

std::string_view stamp_mode(const RedactRequest& req) {
  if (req.resiscan) return "TR-RESISCAN";
  if (req.anonymize) return "Anonymisieren";
  return "Schwärzen";
}

// Problems of the saved file, in the order of the steps; none of them ends the run.
std::vector<std::string> proof_notes(const fs::path& saved, const RedactRequest& req,
                                     const std::vector<std::string>& removed_values) {
  std::vector<std::string> notes;
  if (auto r = sanitize_pdf_output(saved); !r) notes.push_back(format("PDF sanitization failed: {}", r.error().message()));
  // Before the stamp: its own texts (dates among them) hold nothing of the input.
  if (auto r = sweep_removed_values(saved, removed_values); !r) {
    notes.push_back(format("PDF sanitization failed: {}", r.error().message()));
  } else if (!removed_values.empty()) {
    auto file = load_pdf_file(saved);
    if (!file) {
      notes.push_back(format("removed values not checked: {}", file.error()));
    } else if (auto held = strings_holding_removed_values(*file, removed_values); !held.empty()) {
      notes.push_back(format("removed value held in {} string(s) of the file ({})", held.size(), held.front()));
    }
  }
  if (auto r = stamp_provenance(saved, stamp_mode(req)); !r)
    notes.push_back(format("provenance stamp failed: {}", r.error().message()));
  if (auto r = audit_info_metadata(saved); !r) notes.push_back(format("sanitization audit failed: {}", r.error().message()));
  return notes;
}

// What the boxes remove, as the strings of the output must not hold it: the text under
// them and the values the detection named.
std::vector<std::string> removed_values_of(const RedactRequest& req, const UntouchedText& untouched) {
  std::vector<std::string> values = untouched.removed_values;
  for (const auto& p : req.pages)
    for (const auto& r : p.rects)
      if (r.detected_text) values.push_back(*r.detected_text);
  return searchable_values(values);
}

}  // namespace

std::string_view redact_start_label(const RedactRequest& request) {
  if (request.resiscan) return "Wird geschwärzt + als reines Bild exportiert …";
  if (request.anonymize) return "Wird anonymisiert …";
  return "Wird geschwärzt …";
}

namespace {

// The limits of one run: the engine's, and the time granted so far.
struct RunLimits {
  pdf::DocumentLimits document;
  pdf::EngineLimits engine;
  std::chrono::milliseconds allowed;
};

std::expected<RedactResult, CommandError> redact_run(RedactRequest req, RunLimits& limits) {
  const std::string label = pseudonym::document_label_of(req.in_path);
  log::debug("[redact] run for {}", label);
  BelowNormalPriority priority;
  // The whole run, proofs included, stays on this thread: its engine work needs none of
  // the locks a shared context takes (a tenth of the run). Declared before every engine
  // object of the run, so it outlives them all.
  pdf::PrivateEngine engine;

  if (cancelled(req)) return std::unexpected(cancelled_error());
  emit_progress(req, "redact", std::nullopt, std::nullopt, redact_start_label(req));

  // The copy only reaches out_path through a rename; aimed at the input it would
  // replace the original with an unproven file.
  if (output_is_input(req.in_path, req.out_path)) return std::unexpected(CommandError::msg(kOutputIsInputMessage));

  auto bytes = read_document_bytes(req.in_path);
  if (!bytes) return std::unexpected(io_error_to_command_error(bytes.error(), "Eingabedatei lesen"));
  auto opened = pdf::open_pdf_document(*bytes, req.password);
  if (!opened) return std::unexpected(opened.error());
  pdf::PdfDocument doc = std::move(*opened);
  bytes->clear();
  bytes->shrink_to_fit();
  // Every page is looked up several times; gone before the document is released.
  std::optional<pdf::PageTreeMap> page_map;
  page_map.emplace(doc);

  auto count = pdf::page_count(doc);
  // No page to load: refused as parsing refuses it, not with the engine's "not found".
  if (count && *count <= 0) return std::unexpected(CommandError::coded(ErrorCode::EmptyPdf, kEmptyPdfMessage));
  if (count) {
    const auto more = limits.document.per_page * *count;
    limits.engine.extend(more);
    limits.allowed += more;
  }

  // A value broken over a line end becomes one box per line first; then every box is
  // fitted to the line it stands on. Every later step (removal, black boxes, proofs,
  // re-scan) works on those boxes.
  const size_t split_added = split_boxes_at_line_ends(doc, req.pages, req.ocr_pages);
  // Which words the user chose is read from the boxes as drawn: a fitted box may have
  // been cut to a sliver of a line it still removes.
  const std::vector<RedactPage> drawn = req.pages;
  auto input = read_input_text(doc, req.pages, drawn, req.ocr_pages, !req.resiscan);
  if (!input) return std::unexpected(input.error());
  UntouchedText untouched = std::move(input->untouched);
  const std::vector<uint32_t> unparted = std::move(input->unparted);
  std::vector<uint32_t> unblanked;

  RedactResult result;
  result.out_path = req.out_path;
  const bool overlay_mode = (req.redaction_style == "blur" || req.redaction_style == "pixelate") && !req.anonymize;

  std::optional<TokenRun> tokens;
  if (req.anonymize) {
    tokens.emplace(TokenRun{pseudonym::TokenAssigner(req.case_store.get(), label), helvetica_measuring_font()});
  }

  const auto n = static_cast<uint32_t>(req.pages.size());
  for (uint32_t i = 0; i < n; ++i) {
    if (cancelled(req)) return std::unexpected(cancelled_error());
    emit_progress(req, "redact", i + 1, n, format("Seite {}/{} wird geschwärzt", i + 1, n));
    if (auto err = work_page(doc, req, req.pages[i], overlay_mode, result, tokens ? &*tokens : nullptr, untouched,
                             unblanked))
      return std::unexpected(std::move(*err));
  }
  if (tokens) result.anonymize_mapping = tokens->assigner.take_mapping();
  result.total_redactions -= std::min<uint64_t>(split_added, result.total_redactions);

  if (req.watermark && !text::trim_white_space(*req.watermark).empty()) stamp_watermark(doc, *req.watermark);

  if (cancelled(req)) return std::unexpected(cancelled_error());
  emit_progress(req, "redact", std::nullopt, std::nullopt, kSavingLabel);

  std::string saved;
  if (req.resiscan) {
    auto image_doc = rasterize_output_pages(doc);
    if (!image_doc) return std::unexpected(image_doc.error());
    auto b = pdf::pdf_document_bytes(*image_doc, output_write_options());
    if (!b) return std::unexpected(CommandError::msg(format("save (resiscan): {}", b.error().display())));
    saved = std::move(*b);
  } else {
    // The engine's search for duplicate objects compares every object slot with every
    // earlier one, also the slots of objects already gone (each redaction annotation
    // leaves some), so on long documents it grew with the square of the boxes. A first
    // write without that search keeps the live objects only, numbered in the same order;
    // the final write searches those.
    pdf::WriteOptions compact;
    compact.garbage = 2;
    auto live = pdf::pdf_document_bytes(doc, compact);
    if (!live) return std::unexpected(CommandError::msg(format("save: {}", live.error().display())));
    page_map.reset();
    pdf::release_document(doc);
    auto reopened = pdf::pdf_document_from_bytes(*live);
    if (!reopened) return std::unexpected(CommandError::msg(format("save: {}", reopened.error().display())));
    live->clear();
    live->shrink_to_fit();
    auto b = pdf::pdf_document_bytes(*reopened, output_write_options());
    if (!b) return std::unexpected(CommandError::msg(format("save: {}", b.error().display())));
    saved = std::move(*b);
  }
  page_map.reset();
  pdf::release_document(doc);
  const char* save_context = req.resiscan ? "save (resiscan): {}" : "save: {}";
  auto staged = StagedOutput::create(req.out_path);
  if (!staged) return std::unexpected(CommandError::msg(format(save_context, staged.error().display)));
  if (auto w = staged->write_all(saved); !w) return std::unexpected(CommandError::msg(format(save_context, w.error().display)));
  saved.clear();
  saved.shrink_to_fit();

  const std::vector<std::string> notes = proof_notes(staged->path(), req, removed_values_of(req, untouched));

  // A cancel after the save removes the unproven copy with the staged file.
  if (cancelled(req)) return std::unexpected(cancelled_error());
  emit_progress(req, "verify", std::nullopt, std::nullopt, kVerifyingLabel);

  const fs::path checked = staged->path();
  std::vector<std::string> integrity;
  if (req.resiscan) {
    result.verification = verify_redacted_output(checked, req.pages, req.anonymize, req.redaction_style);
    integrity = output_integrity_problems(checked, untouched);
  } else {
    auto proofs = prove_standard_output(checked, req.pages, req.ocr_pages, req.anonymize, req.redaction_style,
                                        pseudonym_token_set(result.anonymize_mapping),
                                        watermark_word_set(req.watermark), untouched);
    auto& v = proofs.verification;
    result.verification = v ? std::move(*v) : verification_from_error(v.error(), !req.ocr_pages.empty());
    integrity = std::move(proofs.integrity);
  }

  for (const auto& note : notes) append_verification_error(result.verification, note);
  for (uint32_t page : unparted) append_verification_error(result.verification, unparted_boxes_message(page));
  for (uint32_t page : unblanked) append_verification_error(result.verification, unblanked_slot_message(page));
  for (const auto& problem : integrity) append_verification_error(result.verification, problem);
  // Every word of every page is held here: gone before the re-scan parses the output.
  untouched = UntouchedText{};

  if (!req.resiscan) {
    auto residual = check_residual_pii(checked, req.cancel.get(), req.progress, req.kept_values, req.pages);
    if (!residual) {
      append_verification_error(result.verification, format("residual PII check failed: {}", residual.error().message()));
    } else {
      if (residual->remaining_pii > 0) append_verification_error(result.verification, residual_message(*residual));
      result.remaining_pii = residual->remaining_pii;
      result.residual_pages = std::move(residual->residual_pages);
      result.residual_texts = std::move(residual->residual_texts);
      result.residual_places = std::move(residual->residual_places);
      result.kept_values = std::move(residual->kept_values);
    }
  }

  // Work cut short by a limit may have skipped steps that fail quietly (overlays,
  // watermark): such a copy is never proven.
  const bool usable = result.verification.passed && result.remaining_pii == 0 && limits.engine.hit() == pdf::LimitHit::None;
  if (usable) {
    if (auto c = staged->commit(); !c)
      return std::unexpected(CommandError::msg(format("save: {}", c.error().display)));
    result.output_usable = true;
    result.remaining_pii = 0;
    result.residual_pages.clear();
    result.residual_texts.clear();
    result.residual_places.clear();
    return result;
  }
  if (auto d = staged->discard(); !d)
    return std::unexpected(
        CommandError::msg(format("failed to remove unverified output ({}): {}", staged->path().string(), d.error().display)));
  result.output_usable = false;
  result.anonymize_mapping.clear();
  result.kept_values.clear();
  result.blackout_fallback = 0;
  return result;
}

}  // namespace

std::expected<RedactResult, CommandError> redact_pdf(RedactRequest request) {
  const pdf::DocumentLimits document = pdf::document_limits();
  RunLimits limits{document, pdf::EngineLimits(document.base, document.memory_bytes), document.base};
  auto result = redact_run(std::move(request), limits);
  if (limits.engine.hit() != pdf::LimitHit::None)
    return std::unexpected(pdf::limit_error(limits.engine.hit(), limits.allowed, limits.document));
  return result;
}

}  // namespace tw
