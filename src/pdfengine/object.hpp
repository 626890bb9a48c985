// PDF objects and named undo operations. Every operation that answers a PdfObject
// answers a new reference that the caller owns; a lookup that finds nothing answers none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/handles.hpp"
#include "pdfengine/pixmap.hpp"

namespace tw::pdf {

class PdfObject {
 public:
  PdfObject() = default;
  explicit PdfObject(pdf_obj* adopted) : obj_(adopted) {}
  ~PdfObject();
  PdfObject(PdfObject&& o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
  PdfObject& operator=(PdfObject&& o) noexcept;
  PdfObject(const PdfObject&) = delete;
  PdfObject& operator=(const PdfObject&) = delete;

  pdf_obj* raw() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  // Another reference on the same object.
  PdfObject keep() const;

 private:
  pdf_obj* obj_ = nullptr;
};

using OptObject = std::optional<PdfObject>;

// Removes every leading "/" so that /Helv and Helv name the same thing.
std::string_view trim_leading_slashes(std::string_view name);

Result<PdfObject> new_name(std::string_view text);
Result<PdfObject> new_real(float value);
Result<PdfObject> new_dict(const PdfDocument& doc);
Result<PdfObject> new_empty_dict(const PdfDocument& doc);
Result<PdfObject> new_array(const PdfDocument& doc, int32_t capacity = 0);
Result<OptObject> dict_get(const PdfObject& dict, std::string_view key);
Status dict_put(const PdfObject& dict, std::string_view key, const PdfObject& value);
Result<OptObject> dict_get_key(const PdfObject& dict, int32_t index);
Result<OptObject> dict_get_val(const PdfObject& dict, int32_t index);
Result<int32_t> dict_len(const PdfObject& dict);
// The page's own or inherited /Resources.
Result<OptObject> page_resources(const PdfObject& page_object);
Result<int32_t> array_len(const PdfObject& obj);
Status array_push(const PdfObject& array, const PdfObject& value);
Result<OptObject> array_get(const PdfObject& array, int32_t index);
Result<bool> is_array(const PdfObject& obj);
Result<bool> is_dict(const PdfObject& obj);
Result<bool> is_name(const PdfObject& obj);
Result<bool> is_null(const PdfObject& obj);
Result<bool> is_number(const PdfObject& obj);
Result<bool> is_indirect(const PdfObject& obj);
// 0 for objects that are not indirect references.
Result<int32_t> object_number(const PdfObject& obj);
// The name's bytes; empty for objects that are not names.
Result<std::string> as_name(const PdfObject& obj);
// Integers converted; 0 for non-numbers.
Result<float> to_real(const PdfObject& obj);
Result<PdfObject> copy_dict(const PdfObject& dict);
Result<PdfObject> clone_object(const PdfObject& obj);
Result<PdfObject> new_indirect(const PdfDocument& doc, int32_t number);
// The object behind a reference, or none when it leads nowhere.
Result<OptObject> resolve(const PdfObject& obj);
Result<PdfObject> document_catalog(const PdfDocument& doc);
// Stores the object in the document's cross-reference table; answers the reference.
Result<PdfObject> add_object(const PdfDocument& doc, const PdfObject& obj);
Result<PdfObject> add_image(const PdfDocument& doc, fz_image* image);
Result<int32_t> xref_length(const PdfDocument& doc);
// The page dictionary of a page.
PdfObject page_object(const PdfPage& page);
// The stream's decoded bytes.
Result<std::string> stream_bytes(const PdfObject& stream);
Result<std::pair<float, float>> transform_point(float x, float y, const Matrix& m);

void release_object(PdfObject& obj);

// Named undo steps. A caller begins, edits, and ends; when an edit fails it abandons.
Status begin_operation(PdfDocument& doc, std::string_view name);
// A failure while ending abandons the operation and answers the ending error.
Status end_operation(PdfDocument& doc);
// Drops the edits of the open operation where the document keeps a journal; failures
// are ignored.
void abandon_operation(PdfDocument& doc);

}  // namespace tw::pdf
