/*
 * Prepares drawing on a page, links the finished content into its /Contents, and holds the number
 * formats, colour operators and range checks used on the way. new_shape reads the page's geometry
 * into a Shape, text gathers in its `pending` string, and commit_shape writes that through
 * add_content_stream inside one document operation. The formatting and checking functions keep no
 * state and can be called in any order.
 */
#include "pdfengine/shape.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "pdfengine/internal/engine.hpp"

namespace tw::pdf {

using detail::call;


Result<Shape> new_shape(const PdfPage& page) {
  fz_rect media = fz_empty_rect;
  fz_rect crop = fz_empty_rect;
  bool has_crop = false;
  pdf_page* p = page.raw();
  // Both boxes may be set on a parent node of the page tree instead of the page itself, hence the
  // inheritable lookup.
  auto st = call([&](fz_context* ctx) {
    pdf_obj* mb = pdf_dict_get_inheritable(ctx, p->obj, PDF_NAME(MediaBox));
    media = mb ? pdf_to_rect(ctx, mb) : fz_empty_rect;
    pdf_obj* cb = pdf_dict_get_inheritable(ctx, p->obj, PDF_NAME(CropBox));
    has_crop = cb != nullptr;
    if (cb) crop = pdf_to_rect(ctx, cb);
  });
  if (!st) return fail(std::move(st.error()));
  Shape shape;
  shape.page = &page;
  // A missing or inverted MediaBox leaves width and height at 0 instead of failing.
  if (media.x1 > media.x0 && media.y1 > media.y0) {
    shape.width = media.x1 - media.x0;
    shape.height = media.y1 - media.y0;
  }
  TW_TRY(bounds, page_bounds(page));
  const float crop_x0 = has_crop ? crop.x0 : 0.0f;
  const float crop_y0 = has_crop ? crop.y0 : 0.0f;
  const float bounds_height = (bounds.x1 > bounds.x0 && bounds.y1 > bounds.y0) ? bounds.y1 - bounds.y0 : 0.0f;
  shape.x = crop_x0;
  // Turns the crop box's bottom-up position into a distance from the top. With a MediaBox 842 high
  // and an unrotated page cropped from y 100 to 742, the bounds are 642 high and y becomes 842 -
  // 100 - 642 = 100.
  shape.y = shape.height - crop_y0 - bounds_height;
  fz_matrix ctm = fz_identity;
  st = call([&](fz_context* ctx) { pdf_page_transform(ctx, p, nullptr, &ctm); });
  if (!st) return fail(std::move(st.error()));
  const double a = ctm.a, b = ctm.b, c = ctm.c, d = ctm.d, e = ctm.e, f = ctm.f;
  const double det = a * d - b * c;
  // A matrix that flattens the page cannot be undone, and dividing by its determinant would fill
  // ictm with useless values.
  if (std::fabs(det) <= std::numeric_limits<double>::epsilon()) {
    return fail(BindingError::plain(BindingError::Kind::NonInvertibleMatrix));
  }
  // The inverse of the page transform. For the plain flip (1 0 0 -1 0 842) the determinant is -1
  // and the inverse is the same flip, so page y 100 becomes user space y 742.
  shape.ictm = Matrix{static_cast<float>(d / det),           static_cast<float>(-b / det),
                      static_cast<float>(-c / det),          static_cast<float>(a / det),
                      static_cast<float>((c * f - d * e) / det), static_cast<float>((b * e - a * f) / det)};
  return shape;
}

// A single stream 5 0 R with a new stream 9 0 R appended becomes [5 0 R 9 0 R]; an existing array
// has its items copied over in order. A null /Contents counts as none.
Result<int32_t> add_content_stream(const PdfObject& page_object, const PdfDocument& doc, std::string_view bytes,
                                   bool append) {
  TW_TRY(existing, dict_get(page_object, "Contents"));
  TW_TRY(buffer, buffer_from_bytes(bytes));
  pdf_obj* stream = nullptr;
  fz_buffer* buf = detail::eng(buffer.raw());
  auto st = detail::call_on(doc.raw(), [&](fz_context* ctx) { stream = pdf_add_stream(ctx, doc.raw(), buf, nullptr, 0); });
  if (!st) return fail(std::move(st.error()));
  PdfObject ref(stream);
  TW_TRY(number, object_number(ref));
  // A new array is built instead of extending the old one, which leaves the old value intact for
  // commit_shape to put back.
  TW_TRY(array, new_array(doc, 0));
  if (!append) {
    if (auto s = array_push(array, ref); !s) return fail(std::move(s.error()));
  }
  if (existing) {
    TW_TRY(null, is_null(*existing));
    if (!null) {
      TW_TRY(arr, is_array(*existing));
      if (arr) {
        TW_TRY(n, array_len(*existing));
        for (int32_t i = 0; i < n; ++i) {
          TW_TRY(item, array_get(*existing, i));
          if (!item) continue;
          if (auto s = array_push(array, *item); !s) return fail(std::move(s.error()));
        }
      } else {
        if (auto s = array_push(array, *existing); !s) return fail(std::move(s.error()));
      }
    }
  }
  if (append) {
    if (auto s = array_push(array, ref); !s) return fail(std::move(s.error()));
  }
  if (auto s = dict_put(page_object, "Contents", array); !s) return fail(std::move(s.error()));
  return number;
}

Status commit_shape(Shape& shape, PdfDocument& doc) {
  check_page_ownership(*shape.page, doc);
  // Returning before the operation is opened keeps an empty commit out of the undo history.
  if (shape.pending.empty()) return {};
  if (auto s = begin_operation(doc, "Shape commit"); !s) return s;
  PdfObject page_obj = page_object(*shape.page);
  // The three streams are linked one at a time: a failure after the first puts the page's
  // own /Contents back, so that no lone "q" is left in front of the page.
  TW_TRY(original, dict_get(page_obj, "Contents"));
  // The page ends up as "q", old content, "Q", new content. The old content's changes to the
  // graphics state, such as a scaled matrix, are thereby undone before the new content starts,
  // provided its own q and Q balance.
  auto steps = [&]() -> Status {
    if (auto r = add_content_stream(page_obj, doc, "q\n", false); !r) return fail(std::move(r.error()));
    if (auto r = add_content_stream(page_obj, doc, "Q\n", true); !r) return fail(std::move(r.error()));
    if (auto r = add_content_stream(page_obj, doc, shape.pending, true); !r) return fail(std::move(r.error()));
    return {};
  }();
  if (!steps) {
    // A page that had no /Contents gets the key deleted again. The outcome of this restoring call
    // is ignored, so the caller sees the error that caused it.
    pdf_obj* before = original ? original->raw() : nullptr;
    (void)call([&](fz_context* ctx) {
      if (before)
        pdf_dict_put(ctx, page_obj.raw(), PDF_NAME(Contents), before);
      else
        pdf_dict_del(ctx, page_obj.raw(), PDF_NAME(Contents));
    });
    abandon_operation(doc);
    return steps;
  }
  if (auto s = end_operation(doc); !s) return s;
  // Cleared last, so a failed commit keeps the collected text in the Shape.
  shape.pending.clear();
  return {};
}

// ---- numbers and colours -----------------------------------------------------

std::string format_number(float value) {
  // These cases are spelled out so that their text is fixed; the sign of a negative zero is kept
  // here, unlike in format_fixed.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buf[64];
  // to_chars with a precision behaves like printf in the C locale, whatever the locale.
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

std::string format_fixed(float value) {
  char buf[128];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 6);
  std::string s(buf, res.ptr);
  // 12.5 is first written "12.500000" and trimmed to "12.5"; 100 becomes "100.", then "100". The
  // zeros before the point survive because trimming stops at it.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // Small negative values end up here: -0.0000001 is rounded to "-0.000000" and trimmed to "-0".
  if (s == "-0") s = "0";
  return s;
}

namespace {
constexpr const char* kColorMessage = "color components must be finite values in the 0..=1 range";
bool valid_component(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }
}  // namespace

// Looks at values, not at their number: an empty colour passes here and is refused by
// color_operator.
Status check_color(const Color& color) {
  for (float v : color.components) {
    if (!valid_component(v)) return invalid_argument(kColorMessage);
  }
  return {};
}

Result<std::string> color_operator(const Color& color, bool fill) {
  if (auto s = check_color(color); !s) return fail(std::move(s.error()));
  const char* op = nullptr;
  // The number of components selects grey, RGB or CMYK; lower-case operators set the fill colour
  // and upper-case ones the stroke colour. A single 0.5 for a stroke gives "0.5 G".
  switch (color.components.size()) {
    case 1: op = fill ? "g" : "G"; break;
    case 3: op = fill ? "rg" : "RG"; break;
    case 4: op = fill ? "k" : "K"; break;
    default: return invalid_argument("color must have 1, 3 or 4 components");
  }
  std::string out;
  for (float v : color.components) {
    out += format_number(v);
    out += ' ';
  }
  out += op;
  out += '\n';
  return out;
}

// `subject` opens the error message, as in "stroke opacity must be ...". NaN is refused like any
// value out of range.
Status check_opacity(std::string_view subject, float value) {
  if (!valid_component(value)) {
    return invalid_argument(std::string(subject) + " opacity must be in the range [0.0, 1.0]");
  }
  return {};
}

// An absent opacity passes. The stroke is tested first, so its message wins when both are out of
// range.
Status check_opacities(std::optional<float> stroke, std::optional<float> fill) {
  if (stroke) {
    if (auto s = check_opacity("stroke", *stroke); !s) return s;
  }
  if (fill) {
    if (auto s = check_opacity("fill", *fill); !s) return s;
  }
  return {};
}

}  // namespace tw::pdf
