// Turning a font request of text insertion into a font resource of the page: reuse what
// the page or the document already has, else create the font object and register it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/font_record.hpp"
#include "pdfengine/object.hpp"

namespace tw::pdf {

struct FontSpec {
  std::optional<std::string> fontfile;
  std::string fontname;  // leading "/" removed
  std::optional<CjkOrdering> ordering;
  uint8_t encoding = 0;
  bool simple = true;
  uint8_t wmode = 0;
  bool serif = false;
  // No ordering, simple, no font file.
  bool wants_simple() const { return !ordering && simple && !fontfile; }
};

struct FontResource {
  std::string name;  // "/" + key
  int32_t xref = 0;
  FontRecord record;
};

// The name a font request is compared and remembered under; may set the request's ordering for the
// CJK names. Fails with "unsupported font: {}" for a name that is neither.
Result<std::string> canonical_font_name(FontSpec& spec);
Result<FontResource> font_resource(const PdfPage& page, PdfDocument& doc, FontSpec spec);
bool font_key_matches(const FontRecord& record, std::string_view canonical, const FontSpec& spec);
// SipHash-1-3 (zero key) over the byte count (u64 little-endian) and the bytes.
std::optional<uint64_t> font_file_digest(const std::optional<std::string>& bytes);
// "ABCDEF+Name" → "Name".
std::string strip_subset_tag(std::string_view name);

}  // namespace tw::pdf
