// The content filter behind "line art removed where covered". It sits in front of the
// engine's buffer processor (which writes operators back out as content-stream text),
// passes every operator through unchanged except path construction and painting: a path
// is held back until it is painted, and its painting is dropped when the painted bounds
// (control points under the current transform, widened by half the line width for
// strokes) lie inside one redaction area.
#include "pdfengine/internal/line_art.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tw::pdf::detail {
namespace {

// Forms nested deeper than this are passed through unfiltered (also stops cycles).
constexpr int kMaxFormDepth = 12;

// The part of the graphics state needed to compute painted bounds. It is saved and restored as a
// whole by q and Q.
struct GState {
  fz_matrix ctm = fz_identity;
  float line_width = 1.0f;
};

// One held-back path operator with its operands as written, before any transform, so that
// replaying it reproduces the original path. Operands an operator doesn't have stay zero.
struct PathOp {
  char op;  // m l c v y h r(e)
  float v[6];
};

// C++ state of one content stream being filtered; owned by the Session, outside the
// engine calls, so an engine failure never skips a destructor.
struct Level {
  std::vector<GState> stack;
  GState gs;
  std::vector<PathOp> path;
  int clip = 0;  // 0 none, 1 W, 2 W*
  bool changed = false;
};

// Shared by the page and all forms filtered below it. The areas are in the page's default user
// space, and levels holds one entry per nesting depth. The counter runs on across all forms, so a
// name suffix isn't handed out twice in one session.
struct Session {
  std::vector<fz_rect> areas;
  std::vector<std::unique_ptr<Level>> levels;
  int name_counter = 0;
};

// The engine passes around pointers to the processor and self casts them back to Filter, so super
// must stay the first member. The other pointers are borrowed: neither the session, the level nor
// the chain is released through this struct.
struct Filter {
  pdf_processor super;
  pdf_processor* chain;
  Session* session;
  Level* level;
  pdf_document* doc;
  pdf_obj* resources;  // borrowed: the resources of the stream being filtered
  int depth;
};

Filter* self(pdf_processor* p) { return reinterpret_cast<Filter*>(p); }
pdf_processor* chain_of(pdf_processor* p) { return self(p)->chain; }

// ---- pass-through operators ----

#define TW_FWD0(op)                                           \
  void f_##op(fz_context* ctx, pdf_processor* p) {            \
    pdf_processor* c = chain_of(p);                           \
    if (c->op_##op) c->op_##op(ctx, c);                       \
  }
// The forwarding macros differ only in the number and types of operands. An operator the next
// processor doesn't implement is skipped.
#define TW_FWD1(op, T1)                                       \
  void f_##op(fz_context* ctx, pdf_processor* p, T1 a1) {     \
    pdf_processor* c = chain_of(p);                           \
    if (c->op_##op) c->op_##op(ctx, c, a1);                   \
  }
#define TW_FWD2(op, T1, T2)                                       \
  void f_##op(fz_context* ctx, pdf_processor* p, T1 a1, T2 a2) {  \
    pdf_processor* c = chain_of(p);                               \
    if (c->op_##op) c->op_##op(ctx, c, a1, a2);                   \
  }
#define TW_FWD3(op, T1, T2, T3)                                          \
  void f_##op(fz_context* ctx, pdf_processor* p, T1 a1, T2 a2, T3 a3) {  \
    pdf_processor* c = chain_of(p);                                      \
    if (c->op_##op) c->op_##op(ctx, c, a1, a2, a3);                      \
  }
#define TW_FWD4(op, T1, T2, T3, T4)                                             \
  void f_##op(fz_context* ctx, pdf_processor* p, T1 a1, T2 a2, T3 a3, T4 a4) {  \
    pdf_processor* c = chain_of(p);                                             \
    if (c->op_##op) c->op_##op(ctx, c, a1, a2, a3, a4);                         \
  }
#define TW_FWD6F(op)                                                                                  \
  void f_##op(fz_context* ctx, pdf_processor* p, float a1, float a2, float a3, float a4, float a5,    \
              float a6) {                                                                             \
    pdf_processor* c = chain_of(p);                                                                   \
    if (c->op_##op) c->op_##op(ctx, c, a1, a2, a3, a4, a5, a6);                                       \
  }

// Each operator listed here also has to be set in new_filter. A handler that is defined but not
// set is never called, and its operator would be missing from the rewritten stream.
TW_FWD1(j, int)
TW_FWD1(J, int)
TW_FWD1(M, float)
TW_FWD2(d, pdf_obj*, float)
TW_FWD1(ri, const char*)
TW_FWD1(i, float)
TW_FWD2(gs_begin, const char*, pdf_obj*)
TW_FWD1(gs_BM, const char*)
TW_FWD1(gs_ca, float)
TW_FWD1(gs_CA, float)
TW_FWD4(gs_SMask, pdf_obj*, pdf_obj*, float*, int)
TW_FWD0(gs_end)
TW_FWD0(BT)
TW_FWD0(ET)
TW_FWD1(Tc, float)
TW_FWD1(Tw, float)
TW_FWD1(Tz, float)
TW_FWD1(TL, float)
TW_FWD3(Tf, const char*, pdf_font_desc*, float)
TW_FWD1(Tr, int)
TW_FWD1(Ts, float)
TW_FWD2(Td, float, float)
TW_FWD2(TD, float, float)
TW_FWD6F(Tm)
TW_FWD0(Tstar)
TW_FWD1(TJ, pdf_obj*)
TW_FWD2(Tj, char*, size_t)
TW_FWD2(squote, char*, size_t)
TW_FWD4(dquote, float, float, char*, size_t)
TW_FWD2(d0, float, float)
TW_FWD6F(d1)
TW_FWD2(CS, const char*, fz_colorspace*)
TW_FWD2(cs, const char*, fz_colorspace*)
TW_FWD4(SC_pattern, const char*, pdf_pattern*, int, float*)
TW_FWD4(sc_pattern, const char*, pdf_pattern*, int, float*)
TW_FWD2(SC_shade, const char*, fz_shade*)
TW_FWD2(sc_shade, const char*, fz_shade*)
TW_FWD2(SC_color, int, float*)
TW_FWD2(sc_color, int, float*)
TW_FWD1(G, float)
TW_FWD1(g, float)
TW_FWD3(RG, float, float, float)
TW_FWD3(rg, float, float, float)
TW_FWD4(K, float, float, float, float)
TW_FWD4(k, float, float, float, float)
TW_FWD2(BI, fz_image*, const char*)
TW_FWD2(sh, const char*, fz_shade*)
TW_FWD2(Do_image, const char*, fz_image*)
TW_FWD1(MP, const char*)
TW_FWD3(DP, const char*, pdf_obj*, pdf_obj*)
TW_FWD1(BMC, const char*)
TW_FWD3(BDC, const char*, pdf_obj*, pdf_obj*)
TW_FWD0(EMC)
TW_FWD0(BX)
TW_FWD0(EX)
TW_FWD1(gs_OP, int)
TW_FWD1(gs_op, int)
TW_FWD1(gs_OPM, int)
TW_FWD1(gs_UseBlackPtComp, pdf_obj*)
TW_FWD0(END)

// ---- graphics state ----

void f_w(fz_context* ctx, pdf_processor* p, float lw) {
  // Only noted for the bounds of later strokes; the operator itself is written out straight away,
  // ahead of any path still being held.
  self(p)->level->gs.line_width = lw;
  pdf_processor* c = chain_of(p);
  if (c->op_w) c->op_w(ctx, c, lw);
}

void f_q(fz_context* ctx, pdf_processor* p) {
  Level* L = self(p)->level;
  L->stack.push_back(L->gs);
  pdf_processor* c = chain_of(p);
  if (c->op_q) c->op_q(ctx, c);
}

void f_Q(fz_context* ctx, pdf_processor* p) {
  Level* L = self(p)->level;
  // A Q without a matching q leaves the tracked state alone but is still passed on, so the output
  // keeps the balance of the input.
  if (!L->stack.empty()) {
    L->gs = L->stack.back();
    L->stack.pop_back();
  }
  pdf_processor* c = chain_of(p);
  if (c->op_Q) c->op_Q(ctx, c);
}

void f_cm(fz_context* ctx, pdf_processor* p, float a, float b, float cc, float d, float e, float f) {
  Level* L = self(p)->level;
  // The new matrix applies before the current one. With a scale by 2 in force, a cm that moves by
  // (5, 0) sends the point (1, 0) to (6, 0) and then to (12, 0).
  L->gs.ctm = fz_concat(fz_make_matrix(a, b, cc, d, e, f), L->gs.ctm);
  pdf_processor* c = chain_of(p);
  if (c->op_cm) c->op_cm(ctx, c, a, b, cc, d, e, f);
}

// ---- paths ----

void record(pdf_processor* p, char op, std::initializer_list<float> v) {
  // The array has room for six operands, which is what a c curve uses; a longer list would write
  // past it.
  PathOp o{op, {0, 0, 0, 0, 0, 0}};
  std::copy(v.begin(), v.end(), o.v);
  self(p)->level->path.push_back(o);
}

void f_m(fz_context*, pdf_processor* p, float x, float y) { record(p, 'm', {x, y}); }
void f_l(fz_context*, pdf_processor* p, float x, float y) { record(p, 'l', {x, y}); }
void f_c(fz_context*, pdf_processor* p, float a, float b, float c, float d, float e, float f) {
  record(p, 'c', {a, b, c, d, e, f});
}
void f_v(fz_context*, pdf_processor* p, float a, float b, float c, float d) { record(p, 'v', {a, b, c, d}); }
void f_y(fz_context*, pdf_processor* p, float a, float b, float c, float d) { record(p, 'y', {a, b, c, d}); }
void f_h(fz_context*, pdf_processor* p) { record(p, 'h', {}); }
void f_re(fz_context*, pdf_processor* p, float x, float y, float w, float h) { record(p, 'r', {x, y, w, h}); }
// The clip is only noted, because W and W* take effect with the painting operator that follows.
// paint writes it out between the path and that operator.
void f_W(fz_context*, pdf_processor* p) { self(p)->level->clip = 1; }
void f_Wstar(fz_context*, pdf_processor* p) { self(p)->level->clip = 2; }

// Calls the seven path operators of the chain without testing for null, so the processor behind
// the filter must implement all of them, as the engine's buffer processor does.
void replay_path(fz_context* ctx, pdf_processor* c, const std::vector<PathOp>& path) {
  for (const PathOp& o : path) {
    const float* v = o.v;
    switch (o.op) {
      case 'm': c->op_m(ctx, c, v[0], v[1]); break;
      case 'l': c->op_l(ctx, c, v[0], v[1]); break;
      case 'c': c->op_c(ctx, c, v[0], v[1], v[2], v[3], v[4], v[5]); break;
      case 'v': c->op_v(ctx, c, v[0], v[1], v[2], v[3]); break;
      case 'y': c->op_y(ctx, c, v[0], v[1], v[2], v[3]); break;
      case 'h': c->op_h(ctx, c); break;
      case 'r': c->op_re(ctx, c, v[0], v[1], v[2], v[3]); break;
    }
  }
}

// The painted bounds of the held-back path, or an empty rectangle when it has no points.
fz_rect path_bounds(const Level& L, bool stroked) {
  fz_rect r = fz_empty_rect;
  bool any = false;
  // The first point sets the rectangle and later ones widen it, so the starting value of r never
  // becomes part of the bounds.
  auto add = [&](float x, float y) {
    fz_point pt = fz_transform_point_xy(x, y, L.gs.ctm);
    if (!any) {
      r = fz_make_rect(pt.x, pt.y, pt.x, pt.y);
      any = true;
    } else {
      r.x0 = std::min(r.x0, pt.x);
      r.y0 = std::min(r.y0, pt.y);
      r.x1 = std::max(r.x1, pt.x);
      r.y1 = std::max(r.y1, pt.y);
    }
  };
  // A Bézier curve stays within the hull of its control points, so these bounds may be larger than
  // the curve but not smaller. For v the first control point is the current point, which an
  // earlier operator has already added; for y the second control point is the end point.
  for (const PathOp& o : L.path) {
    const float* v = o.v;
    switch (o.op) {
      case 'm':
      case 'l': add(v[0], v[1]); break;
      case 'c': add(v[0], v[1]), add(v[2], v[3]), add(v[4], v[5]); break;
      case 'v':
      case 'y': add(v[0], v[1]), add(v[2], v[3]); break;
      case 'r':
        // All four corners are needed because the transform may rotate the rectangle, and because
        // its width or height may be negative.
        add(v[0], v[1]), add(v[0] + v[2], v[1]), add(v[0], v[1] + v[3]), add(v[0] + v[2], v[1] + v[3]);
        break;
      default: break;
    }
  }
  if (!any) return fz_empty_rect;
  if (stroked) {
    // The line width is given in user space and has to be scaled like the path. A width of 3 under
    // a scale by 2 widens the bounds by 3 on each side.
    const float half = std::max(L.gs.line_width, 0.0f) * fz_matrix_expansion(L.gs.ctm) / 2;
    r.x0 -= half, r.y0 -= half, r.x1 += half, r.y1 += half;
  }
  return r;
}

// One area must contain the bounds entirely; two areas that cover them only together don't count.
// Edges that touch are inside. Bounds that are inverted or hold NaN never match.
bool covered(const Session& s, const fz_rect& b) {
  if (!(b.x0 <= b.x1) || !(b.y0 <= b.y1)) return false;
  for (const fz_rect& a : s.areas) {
    if (a.x0 <= b.x0 && b.x1 <= a.x1 && a.y0 <= b.y0 && b.y1 <= a.y1) return true;
  }
  return false;
}

using PaintOp = void (*)(fz_context*, pdf_processor*);

// Every painting operator ends here, and so does n, with painting false so that it is never
// dropped. The held path and the pending clip are used up in each case. For example, a stroke of
// width 2 from (10, 10) to (50, 10) has the bounds (9, 9, 51, 11): an area (0, 0, 60, 20) removes
// it, while one starting at y = 10 leaves it in place.
void paint(fz_context* ctx, pdf_processor* p, PaintOp pdf_processor::*op, bool stroked, bool painting) {
  Filter* F = self(p);
  Level* L = F->level;
  pdf_processor* c = F->chain;
  // Taken and reset first, so that the clip can't carry over to the next path on either way out.
  const int clip = L->clip;
  L->clip = 0;
  const bool drop = painting && covered(*F->session, path_bounds(*L, stroked));
  if (drop) L->changed = true;
  // Without a clip nothing depends on the path any more, so neither its construction nor its
  // painting is written.
  if (drop && !clip) {
    L->path.clear();
    return;
  }
  // The chain never calls back into this filter, so the held path stays put meanwhile.
  replay_path(ctx, c, L->path);
  L->path.clear();
  // The order is fixed by PDF syntax: path construction, then the clip operator, then the painting
  // operator.
  if (clip == 1 && c->op_W) c->op_W(ctx, c);
  if (clip == 2 && c->op_Wstar) c->op_Wstar(ctx, c);
  PaintOp out = drop ? c->op_n : c->*op;  // a dropped painting keeps its clip
  if (out) out(ctx, c);
}

void f_S(fz_context* ctx, pdf_processor* p) { paint(ctx, p, &pdf_processor::op_S, true, true); }
void f_s(fz_context* ctx, pdf_processor* p) { paint(ctx, p, &pdf_processor::op_s, true, true); }
void f_F(fz_context* ctx, pdf_processor* p) { paint(ctx, p, &pdf_processor::op_F, false, true); }
void f_f(fz_context* ctx, pdf_processor* p) { paint(ctx, p, &pdf_processor::op_f, false, true); }
void f_fstar(fz_context* ctx, pdf_processor* p) { paint(ctx, p, &pdf_processor::op_fstar, false, true); }
// Operators that both fill and stroke use the widened bounds, since the stroke reaches further out
// than the fill.
void f_B(fz_context* ctx, pdf_processor* p) { paint(ctx, p, &pdf_processor::op_B, true, true); }
void f_Bstar(fz_context* ctx, pdf_processor* p) { paint(ctx, p, &pdf_processor::op_Bstar, true, true); }
void f_b(fz_context* ctx, pdf_processor* p) { paint(ctx, p, &pdf_processor::op_b, true, true); }
void f_bstar(fz_context* ctx, pdf_processor* p) { paint(ctx, p, &pdf_processor::op_bstar, true, true); }
void f_n(fz_context* ctx, pdf_processor* p) { paint(ctx, p, &pdf_processor::op_n, false, false); }

// ---- forms ----

fz_buffer* filter_stream(fz_context* ctx, Session* s, int depth, pdf_document* doc, pdf_obj* contents,
                         pdf_obj* resources, fz_matrix ctm, bool* changed);

// A name not yet used in the /XObject dictionary, for the filtered instance of a form.
// Plain characters only: engine calls may unwind through here.
void fresh_xobject_name(fz_context* ctx, Session* s, pdf_obj* xobjects, const char* base, char* out, size_t size) {
  // The name part is cut at 200 characters, which leaves room in the caller's 256 bytes for "-r",
  // the number and the terminator. Counting goes on until the dictionary has no entry of that
  // name.
  do {
    fz_snprintf(out, size, "%.200s-r%d", base, ++s->name_counter);
  } while (pdf_dict_gets(ctx, xobjects, out));
}

// Runs the form's content through a filter of its own, one level deeper. If nothing in it was
// dropped, the original form is drawn as before; otherwise a filtered copy is stored under a new
// name and drawn instead. The original form object is not modified.
void f_Do_form(fz_context* ctx, pdf_processor* p, const char* name, pdf_obj* form, pdf_obj* page_resources) {
  Filter* F = self(p);
  pdf_processor* c = F->chain;
  pdf_obj* xobjects = pdf_dict_get(ctx, F->resources, PDF_NAME(XObject));
  if (F->depth + 1 >= kMaxFormDepth || !pdf_is_dict(ctx, xobjects) || !pdf_is_stream(ctx, form)) {
    if (c->op_Do_form) c->op_Do_form(ctx, c, name, form, page_resources);
    return;
  }
  pdf_obj* form_res = pdf_dict_get(ctx, form, PDF_NAME(Resources));
  // A form without its own resources looks its names up in those of the stream that draws it.
  if (!form_res) form_res = F->resources;
  // The form's Matrix applies first, then the transform in force at the call, so the form's paths
  // are compared with the areas in page coordinates. The filtered text stays in form coordinates,
  // as the copied dictionary keeps its Matrix.
  fz_matrix ctm = fz_concat(pdf_dict_get_matrix(ctx, form, PDF_NAME(Matrix)), F->level->gs.ctm);
  bool changed = false;
  fz_buffer* buf = filter_stream(ctx, F->session, F->depth + 1, F->doc, form, form_res, ctm, &changed);
  pdf_obj* dict = nullptr;
  pdf_obj* ref = nullptr;
  // fz_try is built on setjmp, so without fz_var the values assigned inside it could be lost by
  // the time the cleanup reads them after a failure.
  fz_var(dict);
  fz_var(ref);
  fz_try(ctx) {
    if (!changed) {
      if (c->op_Do_form) c->op_Do_form(ctx, c, name, form, page_resources);
    } else {
      // A new instance for this use only: the same form may be drawn elsewhere, uncovered.
      dict = pdf_copy_dict(ctx, form);
      // The buffer holds plain content text and is stored uncompressed. With the old filter
      // entries left in, a reader would try to decode it.
      pdf_dict_del(ctx, dict, PDF_NAME(Filter));
      pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
      ref = pdf_add_stream(ctx, F->doc, buf, dict, 0);
      char fresh[256];
      fresh_xobject_name(ctx, F->session, xobjects, name, fresh, sizeof fresh);
      // The dictionary belongs to the stream being filtered and may serve other content too, so an
      // entry is added and the existing one stays.
      pdf_dict_puts(ctx, xobjects, fresh, ref);
      // The calling stream now has to name the new form, so it must be rewritten even if none of
      // its own painting was dropped. This carries a change in a deep form all the way up to the
      // page.
      F->level->changed = true;
      if (c->op_Do_form) c->op_Do_form(ctx, c, fresh, ref, page_resources);
    }
  }
  fz_always(ctx) {
    // The dictionary holds its own reference to the new form, so the local ones are released on
    // success and on failure alike. An error is raised again only after this cleanup.
    pdf_drop_obj(ctx, ref);
    pdf_drop_obj(ctx, dict);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Closing the filter closes the processor behind it, so filter_stream needs a single close call
// for both.
void f_close(fz_context* ctx, pdf_processor* p) { pdf_close_processor(ctx, chain_of(p)); }

// Builds a filter that writes to chain and keeps its state in L. Both must outlive the filter, as
// it stores plain pointers to them.
pdf_processor* new_filter(fz_context* ctx, pdf_processor* chain, Session* s, Level* L, pdf_document* doc,
                          pdf_obj* resources, int depth) {
  auto* F = static_cast<Filter*>(pdf_new_processor(ctx, sizeof(Filter)));
  F->chain = chain;
  F->session = s;
  F->level = L;
  F->doc = doc;
  F->resources = resources;
  F->depth = depth;
  pdf_processor* p = &F->super;
  p->close_processor = f_close;
#define TW_SET(op) p->op_##op = f_##op;
  // An operator without a handler is dropped silently, so every operator that should survive the
  // rewrite has to appear in this list.
  TW_SET(w) TW_SET(j) TW_SET(J) TW_SET(M) TW_SET(d) TW_SET(ri) TW_SET(i)
  TW_SET(gs_begin) TW_SET(gs_BM) TW_SET(gs_ca) TW_SET(gs_CA) TW_SET(gs_SMask) TW_SET(gs_end)
  TW_SET(q) TW_SET(Q) TW_SET(cm)
  TW_SET(m) TW_SET(l) TW_SET(c) TW_SET(v) TW_SET(y) TW_SET(h) TW_SET(re)
  TW_SET(S) TW_SET(s) TW_SET(F) TW_SET(f) TW_SET(fstar) TW_SET(B) TW_SET(Bstar) TW_SET(b) TW_SET(bstar) TW_SET(n)
  TW_SET(W) TW_SET(Wstar)
  TW_SET(BT) TW_SET(ET)
  TW_SET(Tc) TW_SET(Tw) TW_SET(Tz) TW_SET(TL) TW_SET(Tf) TW_SET(Tr) TW_SET(Ts)
  TW_SET(Td) TW_SET(TD) TW_SET(Tm) TW_SET(Tstar)
  TW_SET(TJ) TW_SET(Tj) TW_SET(squote) TW_SET(dquote)
  TW_SET(d0) TW_SET(d1)
  TW_SET(CS) TW_SET(cs) TW_SET(SC_pattern) TW_SET(sc_pattern) TW_SET(SC_shade) TW_SET(sc_shade)
  TW_SET(SC_color) TW_SET(sc_color)
  TW_SET(G) TW_SET(g) TW_SET(RG) TW_SET(rg) TW_SET(K) TW_SET(k)
  TW_SET(BI) TW_SET(sh) TW_SET(Do_image) TW_SET(Do_form)
  TW_SET(MP) TW_SET(DP) TW_SET(BMC) TW_SET(BDC) TW_SET(EMC)
  TW_SET(BX) TW_SET(EX)
  TW_SET(gs_OP) TW_SET(gs_op) TW_SET(gs_OPM) TW_SET(gs_UseBlackPtComp)
  TW_SET(END)
#undef TW_SET
  return p;
}

// Hands out the state for one depth, emptied but with its memory kept. Sibling forms take turns
// with the same Level, while a nested form uses the next one, so the caller's state survives the
// call. The graphics state isn't reset here; filter_stream sets it.
Level* level_at(Session* s, size_t depth) {
  while (s->levels.size() <= depth) s->levels.push_back(std::make_unique<Level>());
  Level* L = s->levels[depth].get();
  L->stack.clear();
  L->path.clear();
  L->clip = 0;
  L->changed = false;
  return L;
}

// Filters one content stream and returns the rewritten text in a buffer the caller must drop. When
// the engine fails, the buffer is dropped here and the error is passed on, so the caller has
// nothing to release.
fz_buffer* filter_stream(fz_context* ctx, Session* s, int depth, pdf_document* doc, pdf_obj* contents,
                         pdf_obj* resources, fz_matrix ctm, bool* changed) {
  Level* L = level_at(s, static_cast<size_t>(depth));
  L->gs = GState{ctm, 1.0f};
  fz_buffer* buf = fz_new_buffer(ctx, 1024);
  pdf_processor* out = nullptr;
  pdf_processor* filter = nullptr;
  fz_var(out);
  fz_var(filter);
  fz_try(ctx) {
    out = pdf_new_buffer_processor(ctx, buf, 0);
    filter = new_filter(ctx, out, s, L, doc, resources, depth);
    pdf_process_contents(ctx, filter, doc, resources, contents, nullptr);
    // Closing completes the output and must come before the buffer is used. It is skipped when
    // processing fails, and then the buffer is discarded anyway.
    pdf_close_processor(ctx, filter);
  }
  fz_always(ctx) {
    pdf_drop_processor(ctx, filter);
    pdf_drop_processor(ctx, out);
  }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_rethrow(ctx);
  }
  // The level may be reused by a sibling form; read the flag now.
  *changed = s->levels[static_cast<size_t>(depth)]->changed;
  return buf;
}

}  // namespace


// Returns whether the page was changed. The areas must be in the page's default user space,
// because filtering starts from the identity matrix; those from redaction_areas are. With no
// areas, the content isn't even read.
Result<bool> remove_covered_line_art(pdf_page* page, std::vector<fz_rect> areas) {
  if (areas.empty()) return false;
  Session session;
  session.areas = std::move(areas);
  Session* s = &session;
  bool changed = false;
  // Pre-size the levels so no C++ allocation is pending when the engine unwinds.
  for (int i = 0; i < kMaxFormDepth; ++i) session.levels.push_back(std::make_unique<Level>());
  auto st = call_on(page->doc, [&](fz_context* ctx) {
    pdf_document* doc = page->doc;
    pdf_obj* contents = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
    // Resources may be inherited from a parent in the page tree, so a lookup on the page alone
    // could miss them.
    pdf_obj* resources = pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Resources));
    // A page without content has nothing to remove, and changed stays false.
    if (!contents) return;
    fz_buffer* buf = filter_stream(ctx, s, 0, doc, contents, resources, fz_identity, &changed);
    pdf_obj* ref = nullptr;
    fz_var(ref);
    fz_try(ctx) {
      // If nothing was dropped, the rewritten text is thrown away and the page keeps its original
      // streams. Otherwise a single new stream replaces the whole Contents entry, even if that was
      // an array.
      if (changed) {
        ref = pdf_add_stream(ctx, doc, buf, nullptr, 0);
        pdf_dict_put(ctx, page->obj, PDF_NAME(Contents), ref);
      }
    }
    fz_always(ctx) {
      pdf_drop_obj(ctx, ref);
      fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  if (!st) return fail(std::move(st.error()));
  return changed;
}

// Collects the areas of all redaction annotations on the page, one per quadrilateral, or the
// annotation's Rect when it has no complete quadrilateral. The vector lives outside the engine
// call, so a failure there doesn't skip its destructor.
Result<std::vector<fz_rect>> redaction_areas(pdf_page* page) {
  std::vector<fz_rect> areas;
  areas.reserve(64);
  auto st = call([&](fz_context* ctx) {
    for (pdf_annot* a = pdf_first_annot(ctx, page); a; a = pdf_next_annot(ctx, a)) {
      if (pdf_annot_type(ctx, a) != PDF_ANNOT_REDACT) continue;
      pdf_obj* obj = pdf_annot_obj(ctx, a);
      pdf_obj* quads = pdf_dict_get(ctx, obj, PDF_NAME(QuadPoints));
      // Each quadrilateral takes eight numbers, that is four points. Leftover numbers are ignored:
      // 15 numbers give one quadrilateral, 7 give none and lead to the Rect.
      const int n = pdf_array_len(ctx, quads) / 8;
      if (n > 0) {
        for (int i = 0; i < n; ++i) {
          fz_rect r = fz_empty_rect;
          for (int k = 0; k < 4; ++k) {
            float x = pdf_array_get_real(ctx, quads, i * 8 + k * 2);
            float y = pdf_array_get_real(ctx, quads, i * 8 + k * 2 + 1);
            // The first corner starts the rectangle and the other three extend it, so the result
            // doesn't depend on corner order. A slanted quadrilateral is represented by its
            // upright bounding box, which is larger than the shape itself.
            r = k == 0 ? fz_make_rect(x, y, x, y) : fz_include_point_in_rect(r, fz_make_point(x, y));
          }
          areas.push_back(r);
        }
      } else {
        areas.push_back(pdf_dict_get_rect(ctx, obj, PDF_NAME(Rect)));
      }
    }
  });
  if (!st) return fail(std::move(st.error()));
  return areas;
}

}  // namespace tw::pdf::detail
