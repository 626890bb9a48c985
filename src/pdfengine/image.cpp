/*
 * Draws an image into a rectangle of a page as one undoable operation. The source, whichever of
 * the four kinds it is, is first turned into a reference to an image object of the document; that
 * reference gets a key in the page's XObject resources, and a small content stream then draws the
 * key. The arguments are checked before the operation begins, and a failure after that point
 * abandons it.
 */
#include "pdfengine/image.hpp"

#include <limits>

#include "pdfengine/internal/engine.hpp"
#include "pdfengine/object.hpp"
#include "pdfengine/resources.hpp"
#include "pdfengine/shape.hpp"

namespace tw::pdf {

namespace {

Result<bool> is_image_xobject(const PdfObject& obj) {
  TW_TRY(sub, dict_get(obj, "Subtype"));
  if (!sub) return false;
  TW_TRY(n, is_name(*sub));
  if (!n) return false;
  TW_TRY(name, as_name(*sub));
  return name == "Image";
}

// Returns the existing key when the page already lists this object, so drawing an image twice
// needs one entry. An XObject entry that isn't a dictionary is treated as absent.
Result<std::string> register_image_xobject(const PdfPage& page, const PdfDocument& doc, const PdfObject& image,
                                           int32_t number) {
  TW_TRY(resources, ensure_page_resources(page));
  TW_TRY(xobjects, dict_get(resources, "XObject"));
  bool is_d = false;
  if (xobjects) {
    TW_TRY(d, is_dict(*xobjects));
    is_d = d;
  }
  if (is_d) {
    TW_TRY(found, find_resource_by_xref(*xobjects, number));
    if (found) return *found;
  }
  const PdfObject* existing = is_d ? &*xobjects : nullptr;
  TW_TRY(key, unique_resource_name(existing, "Im"));
  TW_TRY(sub, ensure_subdict(resources, doc, "XObject", existing));
  if (auto s = dict_put(sub, key, image); !s) return fail(std::move(s.error()));
  return key;
}

Result<PdfObject> image_reference(const PdfDocument& doc, const ImageSource& source) {
  if (auto* e = std::get_if<ImageFromEngine>(&source)) return add_image(doc, e->image);
  if (auto* p = std::get_if<ImageFromPixmap>(&source)) {
    fz_image* image = nullptr;
    auto st = detail::call([&](fz_context* ctx) { image = fz_new_image_from_pixmap(ctx, p->pixmap->raw(), nullptr); });
    if (!st) return fail(std::move(st.error()));
    // The result is kept without checking it so that the image created here is dropped on failure
    // as well. An image passed in as ImageFromEngine is not dropped and stays with the caller.
    auto ref = add_image(doc, image);
    fz_drop_image(current_context(), image);
    return ref;
  }
  if (auto* b = std::get_if<ImageFromBytes>(&source)) {
    TW_TRY(buffer, buffer_from_bytes(b->bytes));
    fz_buffer* buf = detail::eng(buffer.raw());
    fz_image* image = nullptr;
    auto st = detail::call([&](fz_context* ctx) { image = fz_new_image_from_buffer(ctx, buf); });
    if (!st) return fail(std::move(st.error()));
    auto ref = add_image(doc, image);
    fz_drop_image(current_context(), image);
    return ref;
  }
  const int32_t v = std::get<ImageFromXref>(source).xref;
  if (v < 1) return invalid_argument("xref " + std::to_string(v) + " must be positive");
  TW_TRY(len, xref_length(doc));
  // Object numbers run from 1 to the length minus one: with a length of 20, 19 is the last one
  // accepted.
  if (v >= len) return invalid_argument("xref " + std::to_string(v) + " exceeds xref length " + std::to_string(len));
  TW_TRY(ref, new_indirect(doc, v));
  TW_TRY(target, resolve(ref));
  bool present = target.has_value();
  if (present) {
    TW_TRY(null, is_null(*target));
    present = !null;
  }
  if (!present) return invalid_argument("image xref " + std::to_string(v) + " does not resolve to an object");
  TW_TRY(image, is_image_xobject(*target));
  if (!image) return invalid_argument("xref " + std::to_string(v) + " does not refer to an image XObject");
  // The target was resolved only for checking; the reference itself is returned, so the page
  // shares the existing image.
  return std::move(ref);
}

}  // namespace

Result<ImagePlacement> insert_image(const PdfPage& page, PdfDocument& doc, const Rect& rect, const ImageSource& source,
                                    const ImageOptions& options) {
  check_page_ownership(page, doc);
  // Written as negated comparisons so that NaN coordinates are rejected along with empty and
  // inverted rectangles.
  if (!(rect.x0 < rect.x1) || !(rect.y0 < rect.y1)) {
    return invalid_argument("image insertion requires a non-empty rectangle");
  }
  if (options.opacity) {
    if (auto s = check_opacity("image", *options.opacity); !s) return fail(std::move(s.error()));
  }
  if (options.oc) {
    if (auto s = check_optional_content_xref(doc, *options.oc); !s) return fail(std::move(s.error()));
  }
  if (auto s = begin_operation(doc, "Insert image"); !s) return fail(std::move(s.error()));
  // The lambda gathers every early error return in one place, so that the operation begun above is
  // always either abandoned or ended.
  auto placed = [&]() -> Result<ImagePlacement> {
    TW_TRY(ref, image_reference(doc, source));
    TW_TRY(number, object_number(ref));
    TW_TRY(key, register_image_xobject(page, doc, ref, number));
    std::optional<std::string> gs;
    std::optional<std::string> oc;
    if (options.opacity) {
      TW_TRY(g, opacity_graphics_state(page, doc, std::nullopt, options.opacity));
      gs = g;
    }
    if (options.oc) {
      TW_TRY(o, optional_content_name(page, doc, *options.oc));
      oc = o;
    }
    std::string content = "q\n";
    if (gs) content += *gs + " gs\n";
    if (oc) content += "/OC " + *oc + " BDC\n";
    // An image fills the unit square, so the matrix scales it to the rectangle and moves it to the
    // lower left corner: (10, 20, 110, 70) gives 100 0 0 50 10 20. The q and Q around it keep the
    // matrix and the opacity from reaching other content.
    content += format_fixed(rect.x1 - rect.x0) + " 0 0 " + format_fixed(rect.y1 - rect.y0) + " " +
               format_fixed(rect.x0) + " " + format_fixed(rect.y0) + " cm\n/" + key + " Do\n";
    if (oc) content += "EMC\n";
    content += "Q\n";
    TW_TRY(stream, add_content_stream(page_object(page), doc, content, options.overlay));
    return ImagePlacement{key, rect, number, stream};
  }();
  if (!placed) {
    abandon_operation(doc);
    return placed;
  }
  if (auto s = end_operation(doc); !s) return fail(std::move(s.error()));
  return placed;
}

}  // namespace tw::pdf
