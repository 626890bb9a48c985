/*
 * Puts engine calls on PDF objects behind functions that report failure as a Result or Status
 * instead of letting an engine error escape. The work runs as a lambda inside `call`, and its
 * answer comes out through a captured local that is read only after the status was checked. Three
 * helpers settle what happens to that answer: one takes over a reference, one adds a reference to
 * a borrowed object, one copies a plain value. The undo functions at the end share the document's
 * operation_mark, which beginning an operation sets and ending or abandoning it clears.
 */
#include "pdfengine/object.hpp"

#include <cmath>

#include "pdfengine/internal/engine.hpp"

namespace tw::pdf {

using detail::call;

PdfObject::~PdfObject() {
  if (obj_) pdf_drop_obj(current_context(), obj_);
}
// The self check matters: without it the only reference could be dropped and the dead pointer
// stored again.
PdfObject& PdfObject::operator=(PdfObject&& o) noexcept {
  if (this != &o) {
    if (obj_) pdf_drop_obj(current_context(), obj_);
    obj_ = std::exchange(o.obj_, nullptr);
  }
  return *this;
}
// Adds a reference to the same object, not a copy, so a change made through either wrapper shows
// in both.
PdfObject PdfObject::keep() const { return PdfObject(pdf_keep_obj(current_context(), obj_)); }

// "//Font" gives "Font" and "/" gives an empty view. The result points into the caller's
// characters and must not outlive them.
std::string_view trim_leading_slashes(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name;
}

namespace {

// Runs body(ctx) → pdf_obj* (already owned) and wraps it.
template <class F>
Result<PdfObject> owned(F&& body) {
  pdf_obj* out = nullptr;
  auto st = call([&](fz_context* ctx) { out = body(ctx); });
  if (!st) return fail(std::move(st.error()));
  return PdfObject(out);
}

// Runs body(ctx) → borrowed pdf_obj* (or null) and takes a reference.
template <class F>
Result<OptObject> borrowed(F&& body) {
  pdf_obj* out = nullptr;
  // The reference is taken inside the same call that finds the object. A null answer passes
  // through pdf_keep_obj unchanged and becomes an empty optional, so "not there" stays distinct
  // from an engine error.
  auto st = call([&](fz_context* ctx) { out = pdf_keep_obj(ctx, body(ctx)); });
  if (!st) return fail(std::move(st.error()));
  if (!out) return OptObject{};
  return OptObject{PdfObject(out)};
}

template <class T, class F>
Result<T> value(F&& body) {
  T out{};
  // The cast turns the engine's int answers into bool where T is bool: any nonzero value is true.
  auto st = call([&](fz_context* ctx) { out = static_cast<T>(body(ctx)); });
  if (!st) return fail(std::move(st.error()));
  return out;
}

}  // namespace

Result<PdfObject> new_name(std::string_view text) {
  auto c = to_c_string(text);
  if (!c) return fail(std::move(c.error()));
  // `s` points into `c`, which therefore has to live until the engine call has returned. Leading
  // slashes are not removed here.
  const char* s = c->c_str();
  return owned([&](fz_context* ctx) { return pdf_new_name(ctx, s); });
}

Result<PdfObject> new_real(float v) {
  return owned([&](fz_context* ctx) { return pdf_new_real(ctx, v); });
}

Result<PdfObject> new_dict(const PdfDocument& doc) {
  // The 3 is only an initial capacity; the dictionary starts without entries.
  return owned([&](fz_context* ctx) { return pdf_new_dict(ctx, doc.raw(), 3); });
}

Result<PdfObject> new_empty_dict(const PdfDocument& doc) {
  return owned([&](fz_context* ctx) { return pdf_new_dict(ctx, doc.raw(), 0); });
}

Result<PdfObject> new_array(const PdfDocument& doc, int32_t capacity) {
  return owned([&](fz_context* ctx) { return pdf_new_array(ctx, doc.raw(), capacity); });
}

Result<OptObject> dict_get(const PdfObject& dict, std::string_view key) {
  auto k = new_name(key);
  if (!k) return fail(std::move(k.error()));
  pdf_obj* kn = k->raw();
  // `k` owns the key and outlives the lookup. The value found may itself be an indirect reference,
  // which `resolve` follows.
  return borrowed([&](fz_context* ctx) { return pdf_dict_get(ctx, dict.raw(), kn); });
}

Status dict_put(const PdfObject& dict, std::string_view key, const PdfObject& v) {
  auto k = new_name(key);
  if (!k) return fail(std::move(k.error()));
  pdf_obj* kn = k->raw();
  // The dictionary takes its own reference to the value, so the caller's wrapper stays valid. An
  // entry already under the key is replaced.
  return call([&](fz_context* ctx) { pdf_dict_put(ctx, dict.raw(), kn, v.raw()); });
}

Result<OptObject> dict_get_key(const PdfObject& dict, int32_t index) {
  return borrowed([&](fz_context* ctx) -> pdf_obj* {
    // With three entries, indices 0 to 2 are served; -1 and 3 give an empty optional, not an
    // error.
    if (index < 0 || index >= pdf_dict_len(ctx, dict.raw())) return nullptr;
    return pdf_dict_get_key(ctx, dict.raw(), index);
  });
}

Result<OptObject> dict_get_val(const PdfObject& dict, int32_t index) {
  return borrowed([&](fz_context* ctx) -> pdf_obj* {
    if (index < 0 || index >= pdf_dict_len(ctx, dict.raw())) return nullptr;
    return pdf_dict_get_val(ctx, dict.raw(), index);
  });
}

Result<int32_t> dict_len(const PdfObject& dict) {
  return value<int32_t>([&](fz_context* ctx) { return pdf_dict_len(ctx, dict.raw()); });
}

Result<OptObject> page_resources(const PdfObject& page_object) {
  // Resources may stand on an ancestor in the page tree, so the lookup climbs the Parent chain
  // when the page has none of its own.
  return borrowed(
      [&](fz_context* ctx) { return pdf_dict_get_inheritable(ctx, page_object.raw(), PDF_NAME(Resources)); });
}

Result<int32_t> array_len(const PdfObject& obj) {
  // The engine answers 0 for something that is not an array, so 0 alone does not show an empty
  // array; is_array tells them apart.
  return value<int32_t>([&](fz_context* ctx) { return pdf_array_len(ctx, obj.raw()); });
}

Status array_push(const PdfObject& array, const PdfObject& v) {
  return call([&](fz_context* ctx) { pdf_array_push(ctx, array.raw(), v.raw()); });
}

Result<OptObject> array_get(const PdfObject& array, int32_t index) {
  return borrowed([&](fz_context* ctx) { return pdf_array_get(ctx, array.raw(), index); });
}

Result<bool> is_array(const PdfObject& o) {
  // The engine's type tests look through an indirect reference: a reference to an array is true
  // here and in is_indirect as well.
  return value<bool>([&](fz_context* ctx) { return pdf_is_array(ctx, o.raw()); });
}
Result<bool> is_dict(const PdfObject& o) {
  return value<bool>([&](fz_context* ctx) { return pdf_is_dict(ctx, o.raw()); });
}
Result<bool> is_name(const PdfObject& o) {
  return value<bool>([&](fz_context* ctx) { return pdf_is_name(ctx, o.raw()); });
}
Result<bool> is_null(const PdfObject& o) {
  return value<bool>([&](fz_context* ctx) { return pdf_is_null(ctx, o.raw()); });
}
Result<bool> is_number(const PdfObject& o) {
  return value<bool>([&](fz_context* ctx) { return pdf_is_number(ctx, o.raw()); });
}
Result<bool> is_indirect(const PdfObject& o) {
  return value<bool>([&](fz_context* ctx) { return pdf_is_indirect(ctx, o.raw()); });
}
Result<int32_t> object_number(const PdfObject& o) {
  // 0 stands for a direct object; no usable object has that number. A reference "7 0 R" gives 7.
  return value<int32_t>([&](fz_context* ctx) { return pdf_is_indirect(ctx, o.raw()) ? pdf_to_num(ctx, o.raw()) : 0; });
}

Result<std::string> as_name(const PdfObject& o) {
  const char* s = nullptr;
  auto st = call([&](fz_context* ctx) { s = pdf_to_name(ctx, o.raw()); });
  if (!st) return fail(std::move(st.error()));
  if (!s) return fail(BindingError::plain(BindingError::Kind::UnexpectedNullPtr));
  // Copied because the characters belong to the engine's object. An object that is not a name
  // gives an empty string.
  return std::string(s);
}

Result<float> to_real(const PdfObject& o) {
  return value<float>([&](fz_context* ctx) { return pdf_to_real(ctx, o.raw()); });
}

Result<PdfObject> copy_dict(const PdfObject& dict) {
  // A shallow copy: nested arrays and dictionaries are shared with the source, whereas
  // clone_object copies them too.
  return owned([&](fz_context* ctx) { return pdf_copy_dict(ctx, dict.raw()); });
}

Result<PdfObject> clone_object(const PdfObject& o) {
  return owned([&](fz_context* ctx) { return pdf_deep_copy_obj(ctx, o.raw()); });
}

Result<PdfObject> new_indirect(const PdfDocument& doc, int32_t number) {
  return owned([&](fz_context* ctx) { return pdf_new_indirect(ctx, doc.raw(), number, 0); });
}

Result<OptObject> resolve(const PdfObject& o) {
  return borrowed([&](fz_context* ctx) { return pdf_resolve_indirect(ctx, o.raw()); });
}

Result<PdfObject> document_catalog(const PdfDocument& doc) {
  auto r = borrowed([&](fz_context* ctx) { return pdf_dict_get(ctx, pdf_trailer(ctx, doc.raw()), PDF_NAME(Root)); });
  if (!r) return fail(std::move(r.error()));
  // Unlike the other lookups, a missing entry is an error here, so callers get a catalog or a
  // failure.
  if (!*r) return fail(BindingError::plain(BindingError::Kind::UnexpectedNullPtr));
  return std::move(**r);
}

Result<PdfObject> add_object(const PdfDocument& doc, const PdfObject& o) {
  auto added = owned([&](fz_context* ctx) { return pdf_add_object(ctx, doc.raw(), o.raw()); });
  // The document goes through the mending step before the error is returned, because a failed add
  // can stop while the xref is growing.
  if (!added) detail::mend_failed_xref_growth(doc.raw());
  return added;
}

Result<PdfObject> add_image(const PdfDocument& doc, fz_image* image) {
  auto added = owned([&](fz_context* ctx) { return pdf_add_image(ctx, doc.raw(), image); });
  if (!added) detail::mend_failed_xref_growth(doc.raw());
  return added;
}

Result<int32_t> xref_length(const PdfDocument& doc) {
  return value<int32_t>([&](fz_context* ctx) { return pdf_xref_len(ctx, doc.raw()); });
}

PdfObject page_object(const PdfPage& page) {
  // The page only lends its object; the added reference lets the result outlive the page.
  return PdfObject(pdf_keep_obj(current_context(), page.raw()->obj));
}

Result<std::string> stream_bytes(const PdfObject& stream) {
  fz_buffer* buf = nullptr;
  auto st = call([&](fz_context* ctx) { buf = pdf_load_stream(ctx, stream.raw()); });
  if (!st) return fail(std::move(st.error()));
  return Buffer(detail::opaque(buf)).bytes();
}

Result<std::pair<float, float>> transform_point(float x, float y, const Matrix& m) {
  // A NaN coordinate counts as 0. With the matrix (2, 0, 0, 2, 10, 20), the point (NaN, 5) becomes
  // (10, 30).
  fz_point p = fz_make_point(std::isnan(x) ? 0.0f : x, std::isnan(y) ? 0.0f : y);
  fz_matrix fm = fz_make_matrix(m.a, m.b, m.c, m.d, m.e, m.f);
  auto st = call([&](fz_context*) { p = fz_transform_point(p, fm); });
  if (!st) return fail(std::move(st.error()));
  return std::pair{p.x, p.y};
}

void release_object(PdfObject& obj) { obj = PdfObject(); }

// ---- undo operations ---------------------------------------------------------
// The 1.21 engine has no way to abandon an operation. Where the document keeps a journal,
// the binding ends the operation and undoes it when it recorded a step; without a journal
// the engine records nothing to abandon.

Status begin_operation(PdfDocument& doc, std::string_view name) {
  auto n = to_c_string(name);
  if (!n) return fail(std::move(n.error()));
  const char* s = n->c_str();
  int mark = -1;
  auto st = call([&](fz_context* ctx) {
    int steps = 0;
    // Read before the operation begins, because abandon_operation compares against this position.
    // Without a journal the mark stays -1.
    if (doc.raw()->journal) mark = pdf_undoredo_state(ctx, doc.raw(), &steps);
    pdf_begin_operation(ctx, doc.raw(), s);
  });
  if (st) doc.operation_mark = mark;
  return st;
}

Status end_operation(PdfDocument& doc) {
  auto st = call([&](fz_context* ctx) { pdf_end_operation(ctx, doc.raw()); });
  if (!st) {
    // A failed end is cleaned up here, and the caller still receives the error of the end itself.
    abandon_operation(doc);
    return st;
  }
  doc.operation_mark = -1;
  return st;
}

void abandon_operation(PdfDocument& doc) {
  const int mark = doc.operation_mark;
  // Cleared before any engine work, so a second abandon finds -1 and undoes nothing.
  doc.operation_mark = -1;
  (void)call([&](fz_context* ctx) {
    if (!doc.raw()->journal) return;
    pdf_end_operation(ctx, doc.raw());
    int steps = 0;
    // With mark 4, an operation that recorded a step leaves position 5 and is undone. If it
    // recorded nothing the position is still 4, and an undo would take back the step before it.
    if (mark >= 0 && pdf_undoredo_state(ctx, doc.raw(), &steps) > mark) pdf_undo(ctx, doc.raw());
  });
}

}  // namespace tw::pdf
