#include "pdfengine/redact.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pdfengine/internal/engine.hpp"
#include "pdfengine/internal/line_art.hpp"
#include "pdfengine/internal/redact_apply.hpp"
#include "pdfengine/internal/text_origin.hpp"
#include "pdfengine/internal/text_widths.hpp"
#include "pdfengine/text_options.hpp"

namespace tw::pdf {

using detail::call;

namespace {
[[noreturn]] void stop(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

bool valid_area(const Rect& r) {
  return !std::isnan(r.x0) && !std::isnan(r.y0) && !std::isnan(r.x1) && !std::isnan(r.y1) && r.x0 < r.x1 &&
         r.y0 < r.y1;
}

constexpr const char* kInvalidArea = "redaction annotation requires a non-empty valid area";
constexpr const char* kPageNotDictionary = "the page object is not a dictionary";

std::vector<RemovedRunWidths> run_widths(const std::vector<detail::RemovedRun>& runs) {
  std::vector<RemovedRunWidths> out;
  out.reserve(runs.size());
  for (const auto& r : runs)
    out.push_back(RemovedRunWidths{r.widths, TextLine{r.origin.x, r.origin.y, r.dir.x, r.dir.y}, r.size});
  return out;
}
}  // namespace

PdfAnnotation PdfAnnotation::from_raw(pdf_annot* annot) {
  if (!annot) stop("PdfAnnotation::from_raw received a null pointer");
  fz_context* ctx = current_context();
  pdf_page* page = pdf_annot_page(ctx, annot);
  if (!page) stop("PdfAnnotation::from_raw requires an annotation attached to a page");
  PdfAnnotation a;
  a.annot_ = annot;
  a.page_ = page;
  fz_keep_page(ctx, &page->super);
  return a;
}

void PdfAnnotation::reset() noexcept {
  fz_context* ctx = current_context();
  if (annot_) pdf_drop_annot(ctx, annot_);
  if (page_) fz_drop_page(ctx, &page_->super);
  annot_ = nullptr;
  page_ = nullptr;
}
PdfAnnotation::~PdfAnnotation() { reset(); }
PdfAnnotation& PdfAnnotation::operator=(PdfAnnotation&& o) noexcept {
  if (this != &o) {
    reset();
    annot_ = std::exchange(o.annot_, nullptr);
    page_ = std::exchange(o.page_, nullptr);
  }
  return *this;
}

namespace {

// What a page held before a redaction annotation was made on it, so that a failed
// creation can be taken back whole.
struct AnnotsBefore {
  bool had_array = false;  // the page had its own /Annots array
  int length = 0;          // of that array
  int xref_length = 0;     // objects made afterwards are the creation's own
};

// The page's /Annots becomes its own direct array: a value that is no array (a
// dictionary, a number, a reference to a missing object) is read by the engine as no
// annotations and becomes an empty array; an array reached through a reference (which
// other pages or structures may share) becomes a copy, so that the new annotation is
// linked into this page only.
void own_annots_array(fz_context* ctx, pdf_page* page) {
  pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
  if (!annots || (!pdf_is_indirect(ctx, annots) && pdf_is_array(ctx, annots))) return;
  const int n = pdf_array_len(ctx, annots);
  pdf_obj* own = pdf_new_array(ctx, page->doc, n);
  fz_try(ctx) {
    for (int i = 0; i < n; ++i) pdf_array_push(ctx, own, pdf_array_get(ctx, annots, i));
    pdf_dict_put(ctx, page->obj, PDF_NAME(Annots), own);
  }
  fz_always(ctx) pdf_drop_obj(ctx, own);
  fz_catch(ctx) fz_rethrow(ctx);
}

AnnotsBefore annots_before(fz_context* ctx, pdf_page* page) {
  AnnotsBefore b;
  pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
  b.had_array = annots != nullptr;
  b.length = pdf_array_len(ctx, annots);
  b.xref_length = pdf_xref_len(ctx, page->doc);
  return b;
}

void delete_object_quietly(fz_context* ctx, pdf_document* doc, int num) {
  fz_try(ctx) pdf_delete_object(ctx, doc, num);
  fz_catch(ctx) {}
}

// Takes a created annotation (or what a failed creation left) back out of the page and
// the document. Every step is tried on its own: an engine that has run out of memory
// still unlinks and frees.
void take_back_annotation(fz_context* ctx, pdf_page* page, pdf_annot* annot, const AnnotsBefore& before) {
  if (annot) {
    fz_try(ctx) pdf_delete_annot(ctx, page, annot);
    fz_catch(ctx) {}
    pdf_drop_annot(ctx, annot);
  }
  fz_try(ctx) {
    pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
    if (!before.had_array) {
      if (annots) pdf_dict_del(ctx, page->obj, PDF_NAME(Annots));
    } else {
      while (pdf_array_len(ctx, annots) > before.length)
        pdf_array_delete(ctx, annots, pdf_array_len(ctx, annots) - 1);
    }
  }
  fz_catch(ctx) {}
  detail::mend_failed_xref_growth(page->doc);
  const int now = pdf_xref_len(ctx, page->doc);
  for (int num = before.xref_length; num < now; ++num) delete_object_quietly(ctx, page->doc, num);
}

// The engine's own pdf_create_annot drops an uninitialised pointer when its inner step
// fails (a non-array /Annots did that), which crashed the next redaction of the process.
// Its inner step fails cleanly, so this does what the outer one adds for a redaction
// annotation and takes everything back on failure.
pdf_annot* create_redact_annot(fz_context* ctx, pdf_page* page, const AnnotsBefore& before) {
  pdf_annot* volatile annot = nullptr;
  fz_try(ctx) {
    annot = pdf_create_annot_raw(ctx, page, PDF_ANNOT_REDACT);
    pdf_dict_put(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(P), page->obj);
    pdf_dict_put_int(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(F), PDF_ANNOT_IS_PRINT);
  }
  fz_catch(ctx) {
    take_back_annotation(ctx, page, annot, before);
    fz_rethrow(ctx);
  }
  return annot;
}

}  // namespace

Result<PdfAnnotation> add_redact_annotation(const PdfPage& page, const Rect& rect) {
  if (!valid_area(rect)) return invalid_argument(kInvalidArea);
  pdf_page* target = page.raw();
  // A page tree naming a missing object leaves a page whose object is no dictionary;
  // nothing can be linked into it.
  bool page_is_dict = false;
  (void)call([&](fz_context* ctx) { page_is_dict = pdf_is_dict(ctx, target->obj); });
  if (!page_is_dict) return invalid_argument(kPageNotDictionary);
  if (auto own = call([&](fz_context* ctx) { own_annots_array(ctx, target); }); !own) return fail(std::move(own.error()));
  AnnotsBefore before;
  pdf_annot* raw = nullptr;
  auto st = call([&](fz_context* ctx) {
    before = annots_before(ctx, target);
    raw = create_redact_annot(ctx, target, before);
  });
  if (!st) return fail(std::move(st.error()));
  PdfAnnotation annot = PdfAnnotation::from_raw(raw);
  Status set;
  if (!valid_area(rect)) {
    set = invalid_argument(kInvalidArea);
  } else {
    pdf_page* attached = nullptr;
    (void)call([&](fz_context* ctx) { attached = pdf_annot_page(ctx, annot.raw()); });
    if (!attached) {
      set = invalid_argument("annotation is no longer attached to a page");
    } else {
      fz_rect r = fz_make_rect(rect.x0, rect.y0, rect.x1, rect.y1);
      set = call([&](fz_context* ctx) { pdf_set_annot_rect(ctx, annot.raw(), r); });
    }
  }
  if (!set) {
    // The page's list holds one reference and this handle another: the list's goes with
    // the unlinking, this one with the handle, before the annotation's object is deleted.
    pdf_annot* made = annot.raw();
    (void)call([&](fz_context* ctx) { pdf_keep_annot(ctx, made); });
    annot = PdfAnnotation();
    (void)call([&](fz_context* ctx) { take_back_annotation(ctx, target, made, before); });
    return fail(std::move(set.error()));
  }
  return annot;
}

Status delete_annotation(const PdfAnnotation& annotation) {
  return call([&](fz_context* ctx) {
    pdf_annot* a = annotation.raw();
    pdf_page* page = pdf_annot_page(ctx, a);
    if (page) pdf_delete_annot(ctx, page, a);
  });
}

void release_annotation(PdfAnnotation& annotation) { annotation = PdfAnnotation(); }

Result<bool> redact_page(const PdfPage& page, bool black_boxes, std::vector<RemovedRunWidths>* removed_widths) {
  // Covered line art goes first: the engine's black boxes, painted afterwards, lie inside
  // the areas themselves and must survive.
  auto areas = detail::redaction_areas(page.raw());
  if (!areas) return fail(std::move(areas.error()));
  fz_matrix ctm = fz_identity;
  auto transform = call([&](fz_context* ctx) { pdf_page_transform(ctx, page.raw(), nullptr, &ctm); });
  if (!transform) return fail(std::move(transform.error()));
  std::vector<fz_rect> page_areas;
  for (const auto& a : *areas) page_areas.push_back(fz_transform_rect(a, ctm));
  auto runs = detail::removed_runs(page.raw_page(), page_areas);
  if (!runs) return fail(std::move(runs.error()));
  if (removed_widths) *removed_widths = run_widths(*runs);
  auto removed = detail::remove_covered_line_art(page.raw(), std::move(*areas));
  if (!removed) return fail(std::move(removed.error()));
  if (!page_areas.empty()) {
    auto placed = detail::make_text_origins_absolute(page.raw());
    if (!placed) return fail(std::move(placed.error()));
  }
  int redacted = 0;
  pdf_redact_options opts{};
  opts.black_boxes = black_boxes ? 1 : 0;
  opts.image_method = PDF_REDACT_IMAGE_PIXELS;
  detail::RedactionScratch scratch;
  auto st =
      detail::call_on(page.owner(), [&](fz_context* ctx) { redacted = detail::apply_redactions(ctx, page.owner(), page.raw(), &opts, scratch); });
  if (!st) return fail(std::move(st.error()));
  if (redacted) {
    auto masked = detail::mask_removed_widths(page.raw(), *runs);
    if (!masked) return fail(std::move(masked.error()));
  }
  return redacted != 0 || *removed;
}

Result<std::vector<RemovedRunWidths>> removed_text_widths(const PdfPage& page, const std::vector<Rect>& areas) {
  std::vector<fz_rect> rects;
  for (const auto& a : areas) rects.push_back(fz_make_rect(a.x0, a.y0, a.x1, a.y1));
  auto runs = detail::removed_runs(page.raw_page(), rects);
  if (!runs) return fail(std::move(runs.error()));
  return run_widths(*runs);
}

Result<std::vector<TextArrayNumber>> text_array_numbers(const PdfPage& page) {
  auto numbers = detail::placed_text_array_numbers(page.raw());
  if (!numbers) return fail(std::move(numbers.error()));
  std::vector<TextArrayNumber> out;
  out.reserve(numbers->size());
  for (const auto& n : *numbers) {
    TextArrayNumber t{n.value, std::nullopt};
    if (n.placed) t.line = TextLine{n.origin.x, n.origin.y, n.dir.x, n.dir.y};
    out.push_back(t);
  }
  return out;
}

bool stands_on_run_line(const TextArrayNumber& number, const RemovedRunWidths& run) {
  if (!number.line) return true;
  const TextLine& n = *number.line;
  if (std::fabs(n.dx * run.line.dy - n.dy * run.line.dx) > 0.02f) return false;
  // Within a quarter of the glyph size of its baseline: rise and rounding, not a neighbour line.
  const float off = n.dx * (run.line.y - n.y) - n.dy * (run.line.x - n.x);
  return std::fabs(off) < 0.25f * run.size;
}

bool glyph_cell_meets(const std::array<float, 8>& cell, const std::vector<Rect>& areas) {
  // Corners in drawing order (ul, ur, lr, ll), each moved inwards by the share of the
  // cell's width and height the engine shrinks its box by.
  const float ux = cell[2] - cell[0], uy = cell[3] - cell[1];  // along the line
  const float vx = cell[4] - cell[0], vy = cell[5] - cell[1];  // across it
  const float su = kGlyphShrink, sv = kGlyphShrink;
  const float ox = cell[0] + su * ux + sv * vx, oy = cell[1] + su * uy + sv * vy;
  const float ax = (1 - 2 * su) * ux, ay = (1 - 2 * su) * uy, bx = (1 - 2 * sv) * vx, by = (1 - 2 * sv) * vy;
  const float px[4] = {ox, ox + ax, ox + ax + bx, ox + bx};
  const float py[4] = {oy, oy + ay, oy + ay + by, oy + by};
  // Separating axes: the page's two and the cell's two edge normals. Touching is no
  // meeting, as for the engine's boxes.
  auto spread = [&](float nx, float ny, float& lo, float& hi) {
    lo = hi = px[0] * nx + py[0] * ny;
    for (int k = 1; k < 4; ++k) {
      const float d = px[k] * nx + py[k] * ny;
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
  };
  for (const auto& a : areas) {
    float lo, hi;
    spread(1, 0, lo, hi);
    if (!(std::max(lo, a.x0) < std::min(hi, a.x1))) continue;
    spread(0, 1, lo, hi);
    if (!(std::max(lo, a.y0) < std::min(hi, a.y1))) continue;
    bool apart = false;
    for (const auto& [nx, ny] : {std::pair{-ay, ax}, std::pair{-by, bx}}) {
      if (nx == 0 || ny == 0) continue;  // an upright edge: the page's axes decided it
      float lo_c, hi_c;
      spread(nx, ny, lo_c, hi_c);
      const float c[4] = {a.x0 * nx + a.y0 * ny, a.x1 * nx + a.y0 * ny, a.x1 * nx + a.y1 * ny, a.x0 * nx + a.y1 * ny};
      const float lo_a = std::min(std::min(c[0], c[1]), std::min(c[2], c[3]));
      const float hi_a = std::max(std::max(c[0], c[1]), std::max(c[2], c[3]));
      if (!(std::max(lo_c, lo_a) < std::min(hi_c, hi_a))) {
        apart = true;
        break;
      }
    }
    if (!apart) return true;
  }
  return false;
}

TextOptions default_text_options() { return TextOptions{}; }

}  // namespace tw::pdf
