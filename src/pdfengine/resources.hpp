// Page resources that new content refers to: a writable resource dictionary, fresh
// resource names, opacity graphics states and optional-content groups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/object.hpp"

namespace tw::pdf {

// The page's own /Resources; an inherited dictionary is copied to the page first.
Result<PdfObject> ensure_page_resources(const PdfPage& page);
// A shallow copy of `existing` (or a new dictionary) stored under `key` of `parent`, so a
// shared sub-dictionary is never changed in place.
Result<PdfObject> ensure_subdict(const PdfObject& parent, const PdfDocument& doc, std::string_view key,
                                 const PdfObject* existing);
// The prefix followed by the smallest number not used in the dictionary's keys.
Result<std::string> unique_resource_name(const PdfObject* dict, std::string_view prefix);
// The first key whose value refers to the object number.
Result<std::optional<std::string>> find_resource_by_xref(const PdfObject& dict, int32_t number);
// "/A{n}" for an ExtGState with these opacities (reused when one matches); none when both
// are absent.
Result<std::optional<std::string>> opacity_graphics_state(const PdfPage& page, const PdfDocument& doc,
                                                          std::optional<float> stroke, std::optional<float> fill);
Status check_optional_content_xref(const PdfDocument& doc, int32_t number);
// "/P{n}" naming the group or membership dictionary in the page's /Properties; a group is
// also registered in the catalog's /OCProperties.
Result<std::string> optional_content_name(const PdfPage& page, const PdfDocument& doc, int32_t number);

}  // namespace tw::pdf
