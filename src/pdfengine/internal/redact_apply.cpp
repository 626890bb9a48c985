/*
 * Applies a page's redaction annotations through the engine's content filter, with their areas
 * read once into the caller's scratch state. That state reaches the filter callbacks as their
 * opaque pointer: one drops characters that meet an area, one paints the boxes, and one records an
 * image and throws to end the attempt. Annotations are deleted only after the content filter has
 * returned, so a page handed on to `pdf_redact_page` still has its redaction annotations.
 */
#include "pdfengine/internal/redact_apply.hpp"

#include <cstring>
#include <vector>

namespace tw::pdf::detail {
namespace {

bool is_redact_annot(fz_context* ctx, pdf_annot* annot) {
  return pdf_dict_get(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(Subtype)) == PDF_NAME(Redact);
}

void read_redact_areas(fz_context* ctx, pdf_page* page, std::vector<RedactArea>& out) {
  for (pdf_annot* annot = pdf_first_annot(ctx, page); annot; annot = pdf_next_annot(ctx, annot)) {
    if (!is_redact_annot(ctx, annot)) continue;
    pdf_obj* obj = pdf_annot_obj(ctx, annot);
    pdf_obj* qp = pdf_dict_get(ctx, obj, PDF_NAME(QuadPoints));
    const int n = pdf_array_len(ctx, qp);
    if (n > 0) {
      // Eight numbers make one quad, so a QuadPoints array of 16 adds two areas, read at 0 and 8;
      // a missing array has length 0 and falls to the Rect below.
      for (int i = 0; i < n; i += 8) {
        RedactArea a;
        a.quad = true;
        a.q = pdf_to_quad(ctx, qp, i);
        a.test = fz_rect_from_quad(a.q);
        a.test_infinite = fz_is_infinite_rect(a.test);
        out.push_back(a);
      }
    } else {
      RedactArea a;
      a.r = pdf_dict_get_rect(ctx, obj, PDF_NAME(Rect));
      a.test = a.r;
      a.test_infinite = fz_is_infinite_rect(a.test);
      out.push_back(a);
    }
  }
}

// `!fz_is_empty_rect(fz_intersect_rect(a, b))` with the engine's steps, NaN and the
// infinite rectangle included, without a call per area and character.
inline bool meets(fz_rect a, bool a_infinite, const fz_rect& b, bool b_infinite) {
  // Against an infinite rectangle the intersection is the other rectangle itself, so only that
  // one's emptiness counts.
  if (b_infinite) return !fz_is_empty_rect(a);
  if (a_infinite) return !fz_is_empty_rect(b);
  if (a.x0 < b.x0) a.x0 = b.x0;
  if (a.y0 < b.y0) a.y0 = b.y0;
  if (a.x1 > b.x1) a.x1 = b.x1;
  if (a.y1 > b.y1) a.y1 = b.y1;
  return !fz_is_empty_rect(a);
}

int fast_text_filter(fz_context*, void* opaque, int*, int, fz_matrix trm, fz_matrix ctm, fz_rect bbox) {
  const auto* state = static_cast<const RedactionScratch*>(opaque);
  trm = fz_concat(trm, ctm);
  bbox = fz_transform_rect(bbox, trm);
  const float w = bbox.x1 - bbox.x0;
  const float h = bbox.y1 - bbox.y0;
  bbox.x0 += w / 10;
  bbox.x1 -= w / 10;
  bbox.y0 += h / 10;
  bbox.y1 -= h / 10;
  const bool infinite = fz_is_infinite_rect(bbox);
  for (const RedactArea& a : state->areas)
    if (meets(bbox, infinite, a.test, a.test_infinite)) return 1;
  return 0;
}

// The flag is set before the throw because it is what lets `apply_areas_read_once` tell this stop
// from a real failure.
fz_image* fast_image_filter(fz_context* ctx, void* opaque, fz_matrix, const char*, fz_image*) {
  static_cast<RedactionScratch*>(opaque)->met_image = true;
  fz_throw(ctx, FZ_ERROR_GENERIC, "image under redaction: left to the engine");
}

// The corners go round the outline in order, since ending with ul before ur would make it cross
// itself; `f` closes each path, and `0 g` makes the fill black.
void fast_end_page(fz_context* ctx, fz_buffer* buf, void* opaque) {
  const auto* state = static_cast<const RedactionScratch*>(opaque);
  fz_append_string(ctx, buf, "0 g\n");
  for (const RedactArea& a : state->areas) {
    if (a.quad) {
      fz_append_printf(ctx, buf, "%g %g m\n", a.q.ll.x, a.q.ll.y);
      fz_append_printf(ctx, buf, "%g %g l\n", a.q.lr.x, a.q.lr.y);
      fz_append_printf(ctx, buf, "%g %g l\n", a.q.ur.x, a.q.ur.y);
      fz_append_printf(ctx, buf, "%g %g l\n", a.q.ul.x, a.q.ul.y);
    } else {
      fz_append_printf(ctx, buf, "%g %g m\n", a.r.x0, a.r.y0);
      fz_append_printf(ctx, buf, "%g %g l\n", a.r.x1, a.r.y0);
      fz_append_printf(ctx, buf, "%g %g l\n", a.r.x1, a.r.y1);
      fz_append_printf(ctx, buf, "%g %g l\n", a.r.x0, a.r.y1);
    }
    fz_append_string(ctx, buf, "f\n");
  }
}

bool touches_areas(const std::vector<RedactArea>& areas, fz_rect area) {
  for (const RedactArea& a : areas)
    if (!fz_is_empty_rect(fz_intersect_rect(a.test, area))) return true;
  return false;
}

// Everything after the content: links and free texts that meet an area, then the
// redaction annotations themselves.
void drop_redacted_annotations(fz_context* ctx, pdf_page* page, const std::vector<RedactArea>& areas) {
  pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
  int k = 0;
  while (k < pdf_array_len(ctx, annots)) {
    pdf_obj* link = pdf_array_get(ctx, annots, k);
    if (pdf_dict_get(ctx, link, PDF_NAME(Subtype)) == PDF_NAME(Link) &&
        touches_areas(areas, pdf_dict_get_rect(ctx, link, PDF_NAME(Rect)))) {
      // The next entry moves into slot `k`, so `k` stays: with two covered links in a row,
      // stepping on would skip the second.
      pdf_array_delete(ctx, annots, k);
      continue;
    }
    ++k;
  }
  for (pdf_annot* annot = pdf_first_annot(ctx, page); annot;) {
    if (pdf_annot_type(ctx, annot) == PDF_ANNOT_FREE_TEXT &&
        touches_areas(areas, pdf_dict_get_rect(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(Rect)))) {
      pdf_delete_annot(ctx, page, annot);
      // The deleted annotation cannot be stepped from, so the walk starts over; it ends because
      // each restart has one annotation fewer.
      annot = pdf_first_annot(ctx, page);
    } else {
      annot = pdf_next_annot(ctx, annot);
    }
  }
  for (pdf_annot* annot = pdf_first_annot(ctx, page); annot;) {
    if (is_redact_annot(ctx, annot)) {
      pdf_delete_annot(ctx, page, annot);
      annot = pdf_first_annot(ctx, page);
    } else {
      annot = pdf_next_annot(ctx, annot);
    }
  }
}

// Answers 1 when the page had redaction annotations (all applied), 0 when none; -1 when
// an image was met and nothing was changed.
int apply_areas_read_once(fz_context* ctx, pdf_document* doc, pdf_page* page, bool black_boxes, RedactionScratch& state) {
  read_redact_areas(ctx, page, state.areas);
  if (state.areas.empty()) return 0;  // every redaction annotation has an area
  pdf_filter_options filter;
  std::memset(&filter, 0, sizeof filter);
  filter.opaque = &state;
  filter.text_filter = fast_text_filter;
  filter.image_filter = fast_image_filter;
  if (black_boxes) filter.end_page = fast_end_page;
  filter.recurse = 0;  // patterns, soft masks and Type 3 glyphs stay as they are
  filter.instance_forms = 1;
  filter.sanitize = 1;
  filter.ascii = 1;
  pdf_begin_operation(ctx, doc, "Redact page");
  fz_try(ctx) {
    pdf_filter_page_contents(ctx, doc, page, &filter);
    // Not reached when the filter throws, which keeps the annotations for the engine's redaction.
    drop_redacted_annotations(ctx, page, state.areas);
    doc->redacted = 1;
  }
  fz_always(ctx) pdf_end_operation(ctx, doc);
  // A throw with `met_image` set is swallowed and becomes -1; other failures go on to the caller
  // once the operation has been ended.
  fz_catch(ctx) {
    if (!state.met_image) fz_rethrow(ctx);
  }
  return state.met_image ? -1 : 1;
}

}  // namespace

int apply_redactions(fz_context* ctx, pdf_document* doc, pdf_page* page, const pdf_redact_options* opts,
                     RedactionScratch& state) {
  // Areas or an image flag left from an earlier page would otherwise count for this one.
  state = RedactionScratch{};
  const bool black_boxes = opts && opts->black_boxes;
  // Any image method other than the one this binding uses is the engine's alone.
  if (opts && opts->image_method == PDF_REDACT_IMAGE_PIXELS) {
    const int done = apply_areas_read_once(ctx, doc, page, black_boxes, state);
    // 0 is final too, as there is nothing to apply without redaction annotations; only -1 goes on
    // to the engine.
    if (done >= 0) return done;
  }
  pdf_redact_options engine_opts{};
  if (opts) engine_opts = *opts;
  return pdf_redact_page(ctx, doc, page, &engine_opts);
}

}  // namespace tw::pdf::detail
