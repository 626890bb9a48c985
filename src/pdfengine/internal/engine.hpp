// Private to the binding: the engine's headers and the one way every operation calls
// into the engine. MuPDF reports failures with setjmp/longjmp, so an engine call body
// must not hold C++ objects with destructors across an engine function that may throw.
#pragma once

#include <optional>
#include <utility>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdfengine/binding_error.hpp"
#include "pdfengine/context.hpp"

// Binds the value of a Result to `var`, or returns its error from the enclosing function.
#define TW_TRY(var, expr)                                          \
  auto var##_result = (expr);                                      \
  if (!var##_result) return fail(std::move(var##_result.error())); \
  auto& var = *var##_result

namespace tw::pdf::detail {

using EngineFn = void (*)(fz_context*, void*);

// Runs fn inside fz_try; a caught failure comes back as the engine's error class
// (renumbered) and message.
std::optional<MuPdfError> engine_call_raw(fz_context* ctx, EngineFn fn, void* arg);

// The engine's own error class in the numbering the binding reports.
int32_t map_engine_code(int code);

template <class F>
std::optional<MuPdfError> engine_call(fz_context* ctx, F&& body) {
  using Body = std::remove_reference_t<F>;
  return engine_call_raw(
      ctx, [](fz_context* c, void* p) { (*static_cast<Body*>(p))(c); }, static_cast<void*>(&body));
}

// The usual three steps: the thread's context, one engine call, an error value.
template <class F>
Status call(F&& body) {
  if (auto err = engine_call(current_context(), body)) return fail(BindingError::mupdf(std::move(*err)));
  return {};
}

// The engine grows a document's newest cross-reference section before its index of
// sections; when the second growth fails (memory refused) the section claims objects the
// index has no room for, and the next object made in the document writes past the
// index. Cutting the section back to what the index covers undoes the half-done growth
// (the entries cut off were made empty and never used).
inline void mend_failed_xref_growth(pdf_document* doc) {
  if (!doc || doc->num_incremental_sections <= 0 || doc->xref_base != 0) return;
  pdf_xref* xref = &doc->xref_sections[0];
  pdf_xref_subsec* sub = xref->subsec;
  if (!sub || sub->next || sub->start != 0 || xref->num_objects <= doc->max_xref_len) return;
  xref->num_objects = doc->max_xref_len;
  sub->len = doc->max_xref_len;
}

// `call` for an engine call that may make objects in `doc`: a failure leaves the
// document's cross-reference table whole.
template <class F>
Status call_on(pdf_document* doc, F&& body) {
  auto st = call(std::forward<F>(body));
  if (!st) mend_failed_xref_growth(doc);
  return st;
}

// A failure raised by the binding itself inside an engine call (engine class 1).
[[noreturn]] inline void throw_generic(fz_context* ctx, const char* message) {
  fz_throw(ctx, FZ_ERROR_GENERIC, "%s", message);
}

// The cookie handed to one interpretation of page content: aborted once the deadline of
// the thread's limits passes (never without limits in force). Lives outside the engine
// call that uses it; `check` inside that call, after the run, turns an abort into the
// engine's abort error and records the time limit as hit, since an aborted run leaves
// incomplete output without failing.
class WatchedCookie {
 public:
  WatchedCookie();
  ~WatchedCookie();
  WatchedCookie(const WatchedCookie&) = delete;
  WatchedCookie& operator=(const WatchedCookie&) = delete;
  fz_cookie* get() { return &cookie_; }
  void check(fz_context* ctx);

 private:
  fz_cookie cookie_{};
  bool watched_ = false;
};

inline fz_buffer* eng(OpaqueBuffer* b) { return reinterpret_cast<fz_buffer*>(b); }
inline OpaqueBuffer* opaque(fz_buffer* b) { return reinterpret_cast<OpaqueBuffer*>(b); }
inline fz_stext_page* eng(OpaqueTextPage* p) { return reinterpret_cast<fz_stext_page*>(p); }
inline OpaqueTextPage* opaque(fz_stext_page* p) { return reinterpret_cast<OpaqueTextPage*>(p); }

inline fz_rect to_fz(float x0, float y0, float x1, float y1) { return fz_make_rect(x0, y0, x1, y1); }

}  // namespace tw::pdf::detail
