#include "pdfengine/word_slots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "pdfengine/internal/engine.hpp"
#include "pdfengine/redact.hpp"

namespace tw::pdf {

namespace {

struct SlotGlyph {
  Rect box;  // the glyph's box as the engine's removal tests it (page space)
  float baseline = 0;
  bool space = false;
  // Where the glyph's ink may end: on a text layer over a scan the word's last letter is
  // drawn on under the spaces after it.
  float ink_x1 = 0;
};

struct SlotRun {
  bool invisible = false;
  bool upright = false;
  float em = 0;  // the font size on the page
  std::vector<SlotGlyph> glyphs;
};

struct PageMarks {
  std::vector<SlotRun> runs;
  std::vector<Rect> pictures;
};

struct SlotDevice {
  fz_device base;
  PageMarks* marks;
  // The same text object reaches the device once per painting it takes; clipping text
  // that was also filled or stroked is visible.
  const fz_text* painted;
  bool failed;
};

bool is_space(int ucs) { return ucs == 0x20 || ucs == 0xA0 || ucs == 0x09; }

// Appends the text's runs; false when memory ran out. No engine call may throw here: the
// caller raises the failure once no C++ object is alive.
bool add_text(PageMarks& marks, fz_context* ctx, const fz_text* text, fz_matrix ctm, bool invisible) {
  try {
    for (const fz_text_span* span = text->head; span; span = span->next) {
      SlotRun run;
      run.invisible = invisible;
      const fz_matrix whole = fz_concat(span->trm, ctm);
      // Only text that runs left to right across the page, upright: the slot is cut at the
      // next glyph's left edge, the strip under the letters lies below the baseline.
      run.upright = span->wmode == 0 && whole.a > 0 && whole.d < 0 && std::fabs(whole.b) < 1e-3f * whole.a &&
                    std::fabs(whole.c) < 1e-3f * std::fabs(whole.d);
      run.em = std::fabs(whole.d);
      const float asc = fz_font_ascender(ctx, span->font), desc = fz_font_descender(ctx, span->font);
      run.glyphs.reserve(static_cast<size_t>(std::max(span->len, 0)));
      for (int i = 0; i < span->len; ++i) {
        const fz_text_item& item = span->items[i];
        if (item.gid < 0) continue;  // a further character of the glyph before
        fz_matrix trm = span->trm;
        trm.e = item.x;
        trm.f = item.y;
        const float adv = span->wmode == 0 ? fz_advance_glyph(ctx, span->font, item.gid, 0) : 0.0f;
        const fz_rect b = fz_transform_rect(fz_make_rect(0, desc, adv, asc), fz_concat(trm, ctm));
        const float baseline = fz_transform_point(fz_make_point(item.x, item.y), ctm).y;
        run.glyphs.push_back(SlotGlyph{Rect{b.x0, b.y0, b.x1, b.y1}, baseline, is_space(item.ucs), b.x1});
      }
      for (size_t k = run.glyphs.size(); k-- > 1;)
        if (run.glyphs[k].space) run.glyphs[k - 1].ink_x1 = std::max(run.glyphs[k - 1].ink_x1, run.glyphs[k].ink_x1);
      marks.runs.push_back(std::move(run));
    }
  } catch (...) {
    return false;
  }
  return true;
}

void add_picture(PageMarks& marks, fz_matrix ctm, bool& failed) {
  const fz_rect b = fz_transform_rect(fz_unit_rect, ctm);
  try {
    marks.pictures.push_back(Rect{b.x0, b.y0, b.x1, b.y1});
  } catch (...) {
    failed = true;
  }
}

SlotDevice* slot_dev(fz_device* dev) { return reinterpret_cast<SlotDevice*>(dev); }

void note(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, bool invisible) {
  SlotDevice* d = slot_dev(dev);
  if (!d->failed && !add_text(*d->marks, ctx, text, ctm, invisible)) d->failed = true;
  if (d->failed) detail::throw_generic(ctx, "out of memory reading the text layer");
}

void on_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*,
                  float, fz_color_params) {
  slot_dev(dev)->painted = text;
  note(ctx, dev, text, ctm, false);
}
void on_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                    fz_colorspace*, const float*, float, fz_color_params) {
  slot_dev(dev)->painted = text;
  note(ctx, dev, text, ctm, false);
}
void on_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
  if (slot_dev(dev)->painted == text) return;
  note(ctx, dev, text, ctm, true);
}
void on_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                         fz_rect) {
  if (slot_dev(dev)->painted == text) return;
  note(ctx, dev, text, ctm, true);
}
void on_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  note(ctx, dev, text, ctm, true);
}
void on_fill_image(fz_context* ctx, fz_device* dev, fz_image*, fz_matrix ctm, float, fz_color_params) {
  SlotDevice* d = slot_dev(dev);
  add_picture(*d->marks, ctm, d->failed);
  if (d->failed) detail::throw_generic(ctx, "out of memory reading the page's pictures");
}
void on_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace*,
                        const float*, float alpha, fz_color_params params) {
  on_fill_image(ctx, dev, image, ctm, alpha, params);
}

Result<PageMarks> read_marks(const PdfPage& page) {
  PageMarks marks;
  detail::WatchedCookie cookie;
  auto st = detail::call([&](fz_context* ctx) {
    SlotDevice* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) {
      dev = fz_new_derived_device(ctx, SlotDevice);
      dev->marks = &marks;
      dev->painted = nullptr;
      dev->failed = false;
      dev->base.fill_text = on_fill_text;
      dev->base.stroke_text = on_stroke_text;
      dev->base.clip_text = on_clip_text;
      dev->base.clip_stroke_text = on_clip_stroke_text;
      dev->base.ignore_text = on_ignore_text;
      dev->base.fill_image = on_fill_image;
      dev->base.fill_image_mask = on_fill_image_mask;
      fz_run_page_contents(ctx, page.raw_page(), &dev->base, fz_identity, cookie.get());
      fz_close_device(ctx, &dev->base);
      cookie.check(ctx);
    }
    fz_always(ctx) { fz_drop_device(ctx, dev ? &dev->base : nullptr); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  if (!st) return fail(std::move(st.error()));
  return marks;
}

bool meets(const Rect& a, const Rect& b) {
  return std::max(a.x0, b.x0) < std::min(a.x1, b.x1) && std::max(a.y0, b.y0) < std::min(a.y1, b.y1);
}

const Rect* removing_area(const Rect& glyph, const std::vector<Rect>& areas) {
  for (const auto& a : areas)
    if (glyph_removed_by(glyph, {a})) return &a;
  return nullptr;
}

// A scan's word box hugs the letters' dark pixels; their anti-aliased edge reaches about
// this far (points) past it.
constexpr float kInkMargin = 1.5f;

// Ends the slot before the next glyph the areas leave, with the margin for the scan's ink
// where the gap allows it (halfway to that glyph at most, for its own edge). False when
// such a glyph starts at or before the slot itself: nothing can be blanked without it.
bool spare_kept_glyphs(Rect& slot, float limit, const PageMarks& marks, const std::vector<Rect>& areas) {
  for (const auto& run : marks.runs) {
    for (const auto& g : run.glyphs) {
      if (g.space) continue;
      const float sw = (g.box.x1 - g.box.x0) * kGlyphShrink, sh = (g.box.y1 - g.box.y0) * kGlyphShrink;
      // Only glyphs standing across the slot's height as the engine's removal sees them.
      if (!(std::max(g.box.y0 + sh, slot.y0) < std::min(g.box.y1 - sh, slot.y1))) continue;
      if (g.box.x1 - sw <= slot.x0 || glyph_removed_by(g.box, areas)) continue;
      if (g.box.x0 + sw <= slot.x0) return false;
      limit = std::min(limit, g.box.x0);
    }
  }
  if (limit <= slot.x1)
    slot.x1 = limit;
  else
    slot.x1 = std::min(slot.x1 + kInkMargin, (slot.x1 + limit) / 2);
  return slot.x0 < slot.x1;
}

// How far below the baseline a scan's letters reach, in font sizes: descenders with the
// anti-aliased edge. A text layer whose font has no descent leaves that strip uncovered.
constexpr float kInkDescent = 0.3f;

// Ends the strip under removed letters above the next glyph below it that the areas
// leave; false when such a glyph reaches into the strip from above or beside it.
bool spare_glyphs_below(Rect& strip, const PageMarks& marks, const std::vector<Rect>& areas) {
  for (const auto& run : marks.runs) {
    for (const auto& g : run.glyphs) {
      if (g.space) continue;
      const float sw = (g.box.x1 - g.box.x0) * kGlyphShrink, sh = (g.box.y1 - g.box.y0) * kGlyphShrink;
      if (!(std::max(g.box.x0 + sw, strip.x0) < std::min(g.box.x1 - sw, strip.x1))) continue;
      if (g.box.y1 - sh <= strip.y0 || g.box.y0 + sh >= strip.y1 || glyph_removed_by(g.box, areas)) continue;
      if (g.box.y0 + sh <= strip.y0) return false;
      strip.y1 = std::min(strip.y1, g.box.y0);
    }
  }
  return strip.y0 < strip.y1;
}

// The nearest edge of a glyph the areas leave, standing across the band's height (as the
// engine's removal sees it), beside `x`: its left edge to the right, its right edge to
// the left.
float kept_edge(const Rect& band, float x, bool to_right, const PageMarks& marks, const std::vector<Rect>& areas) {
  float edge = to_right ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  for (const auto& run : marks.runs) {
    for (const auto& g : run.glyphs) {
      if (g.space) continue;
      const float sh = (g.box.y1 - g.box.y0) * kGlyphShrink;
      if (!(std::max(g.box.y0 + sh, band.y0) < std::min(g.box.y1 - sh, band.y1))) continue;
      const float centre = (g.box.x0 + g.box.x1) / 2;
      if ((to_right ? centre <= x : centre >= x) || glyph_removed_by(g.box, areas)) continue;
      edge = to_right ? std::min(edge, g.box.x0) : std::max(edge, g.ink_x1);
    }
  }
  return edge;
}

bool over_picture(const Rect& r, const PageMarks& marks) {
  return std::any_of(marks.pictures.begin(), marks.pictures.end(), [&](const Rect& p) { return meets(p, r); });
}

}  // namespace

Result<WordSlotRemainders> word_slot_remainders(const PdfPage& page, const std::vector<Rect>& areas) {
  WordSlotRemainders out;
  if (areas.empty()) return out;
  TW_TRY(marks, read_marks(page));
  if (marks.pictures.empty()) return out;
  std::map<const Rect*, Rect> strips;
  for (const auto& run : marks.runs) {
    if (!run.invisible || !run.upright) continue;
    const auto& gs = run.glyphs;
    for (size_t i = 0; i < gs.size(); ++i) {
      if (gs[i].space) continue;
      const Rect* area = removing_area(gs[i].box, areas);
      if (!area) continue;
      // The letters one area removes together, and the spaces after them.
      size_t last = i;
      while (last + 1 < gs.size() && !gs[last + 1].space && removing_area(gs[last + 1].box, areas) == area) ++last;
      size_t j = last + 1;
      float end = gs[last].box.x1;
      while (j < gs.size() && gs[j].space) end = std::max(end, gs[j++].box.x1);
      const float next = j < gs.size() ? gs[j].box.x0 : std::numeric_limits<float>::infinity();
      const float left = std::max(gs[i].box.x0, area->x0);
      float right = std::min(gs[last].box.x1, area->x1);
      bool slotted = false;
      if (j > last + 1) {
        // The letters' ink runs on under the spaces, be they inside the area or not.
        right = std::max(right, std::min({end, next, area->x1}));
        Rect slot{std::max(gs[last + 1].box.x0, area->x1), area->y0, std::min(end, next), area->y1};
        if (slot.x0 < slot.x1 && over_picture(slot, marks)) {
          if (spare_kept_glyphs(slot, next, marks, areas)) {
            out.slots.push_back(slot);
            right = slot.x1;
            slotted = true;
          } else {
            ++out.unparted;
          }
        }
      }
      // The anti-aliased edges beside the letters, halfway to a kept neighbour at most.
      const Rect band{left, area->y0, right, area->y1};
      const float before = kept_edge(band, left, false, marks, areas);
      const float lead = before < left ? std::max(left - kInkMargin, (before + left) / 2) : left;
      float tail = right;
      if (!slotted) {
        const float after = kept_edge(band, right, true, marks, areas);
        if (after > right) tail = std::min(right + kInkMargin, (right + after) / 2);
      }
      for (const Rect& edge : {Rect{lead, area->y0, left, area->y1}, Rect{right, area->y0, tail, area->y1}})
        if (edge.x0 < edge.x1 && over_picture(edge, marks)) out.slots.push_back(edge);
      const Rect strip{lead, area->y1, tail, gs[last].baseline + kInkDescent * run.em};
      if (strip.x0 < strip.x1 && strip.y0 < strip.y1) {
        // One strip per area: gaps between its words would show where the spaces were.
        auto [it, fresh] = strips.try_emplace(area, strip);
        if (!fresh)
          it->second = Rect{std::min(it->second.x0, strip.x0), strip.y0, std::max(it->second.x1, strip.x1),
                            std::max(it->second.y1, strip.y1)};
      }
      i = last;
    }
  }
  for (auto& [area, strip] : strips) {
    if (!over_picture(strip, marks)) continue;
    if (spare_glyphs_below(strip, marks, areas))
      out.slots.push_back(strip);
    else
      ++out.unparted;
  }
  return out;
}

}  // namespace tw::pdf
