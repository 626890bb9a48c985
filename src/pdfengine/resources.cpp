/*
 * Gives new page content the resource names it refers to, and edits the document's dictionaries so
 * that those names resolve. opacity_graphics_state and optional_content_name follow the same path:
 * check the input, get a dictionary the page owns from ensure_page_resources, look for an entry to
 * reuse, and on a miss pick a free name and store the entry in a copied sub-dictionary. The checks
 * come before the first edit, so refused input leaves the document as it was. Nothing is cached
 * between calls; reuse rests on reading the dictionaries again.
 */
#include "pdfengine/resources.hpp"

#include <charconv>
#include <cmath>
#include <set>

#include "pdfengine/internal/engine.hpp"
#include "pdfengine/shape.hpp"

namespace tw::pdf {

namespace {

// The lossy conversion changes a string only where it is not valid UTF-8, so an unchanged result
// proves validity.
bool valid_utf8(std::string_view s) { return utf8_lossy(s) == s; }

// An absent entry counts as "not a dictionary", which lets callers treat missing and wrongly typed
// entries alike.
Result<bool> is_dict_opt(const OptObject& o) {
  if (!o) return false;
  return is_dict(*o);
}

// Pushes a reference to `number` onto the array under `key` of `dict` (created when
// absent or not an array) unless one to the same object is there already.
Status add_unique_reference(const PdfDocument& doc, const PdfObject& dict, std::string_view key,
                            const PdfObject& ref, int32_t number) {
  TW_TRY(existing, dict_get(dict, key));
  PdfObject array;
  bool usable = false;
  if (existing) {
    TW_TRY(arr, is_array(*existing));
    usable = arr;
  }
  if (usable) {
    array = std::move(*existing);
  } else {
    TW_TRY(fresh, new_array(doc, 0));
    // The array is stored while still empty; the push at the end goes through the handle, which
    // must therefore name the same array the dictionary holds.
    if (auto s = dict_put(dict, key, fresh); !s) return s;
    array = std::move(fresh);
  }
  // Comparing object numbers keeps repeated calls from listing a group twice. The scan covers the
  // array's own items and does not descend into nested arrays, which /Order may contain.
  TW_TRY(n, array_len(array));
  for (int32_t i = 0; i < n; ++i) {
    TW_TRY(item, array_get(array, i));
    if (!item) continue;
    TW_TRY(num, object_number(*item));
    if (num == number) return {};
  }
  return array_push(array, ref);
}

// The dictionary under `key` (created when absent or not a dictionary).
Result<PdfObject> dict_child(const PdfDocument& doc, const PdfObject& dict, std::string_view key) {
  // Unlike ensure_subdict, an existing dictionary is handed back itself, not a copy, so the
  // caller's edits change it in place. That suits the catalog's entries, which belong to the whole
  // document.
  TW_TRY(existing, dict_get(dict, key));
  TW_TRY(ok, is_dict_opt(existing));
  if (ok) return std::move(*existing);
  TW_TRY(fresh, new_empty_dict(doc));
  if (auto s = dict_put(dict, key, fresh); !s) return fail(std::move(s.error()));
  return std::move(fresh);
}

}  // namespace

Result<PdfObject> ensure_page_resources(const PdfPage& page) {
  PdfObject page_obj = page_object(page);
  TW_TRY(own, dict_get(page_obj, "Resources"));
  TW_TRY(own_is_dict, is_dict_opt(own));
  if (own_is_dict) return std::move(*own);
  TW_TRY(doc, document_of_page(page));
  // An inherited dictionary may serve other pages too, so writing to it would change them. The
  // copy is shallow: its sub-dictionaries are still shared, which is why callers go through
  // ensure_subdict before adding an entry.
  TW_TRY(inherited, page_resources(page_obj));
  TW_TRY(inherited_is_dict, is_dict_opt(inherited));
  PdfObject fresh;
  if (inherited_is_dict) {
    TW_TRY(copy, copy_dict(*inherited));
    fresh = std::move(copy);
  } else {
    TW_TRY(empty, new_empty_dict(doc));
    fresh = std::move(empty);
  }
  // The page gets a reference to the new object while the caller gets the dictionary itself, so
  // entries added later are seen through the page's reference.
  TW_TRY(ref, add_object(doc, fresh));
  if (auto s = dict_put(page_obj, "Resources", ref); !s) return fail(std::move(s.error()));
  return fresh;
}

// `parent` is changed by this call, so it must already belong to the page, as the result of
// ensure_page_resources does. Entries of `existing` carry over, and names already used by the
// page's content keep working.
Result<PdfObject> ensure_subdict(const PdfObject& parent, const PdfDocument& doc, std::string_view key,
                                 const PdfObject* existing) {
  PdfObject stored;
  if (existing) {
    TW_TRY(copy, copy_dict(*existing));
    stored = std::move(copy);
  } else {
    TW_TRY(empty, new_empty_dict(doc));
    stored = std::move(empty);
  }
  if (auto s = dict_put(parent, key, stored); !s) return fail(std::move(s.error()));
  return stored;
}

// With the prefix "A" and the keys A0, A1, A3 and Alpha, the used numbers are 0, 1 and 3 and the
// answer is "A2". Without a dictionary the answer is the prefix followed by 0.
Result<std::string> unique_resource_name(const PdfObject* dict, std::string_view prefix) {
  std::set<uint64_t> used;
  if (dict) {
    TW_TRY(n, dict_len(*dict));
    for (int32_t i = 0; i < n; ++i) {
      TW_TRY(key, dict_get_key(*dict, i));
      if (!key) continue;
      TW_TRY(name, as_name(*key));
      if (!valid_utf8(name) || name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      std::string_view rest = std::string_view(name).substr(prefix.size());
      // from_chars takes no leading plus sign, so it is dropped first: "A+1" reserves 1, and so
      // does "A01".
      if (rest.front() == '+') rest.remove_prefix(1);
      if (rest.empty()) continue;
      uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
      // A suffix with trailing characters, such as "1b", or a number too large for 64 bits
      // reserves nothing; no generated name can equal such a key unless the search reached that
      // number.
      if (ec != std::errc() || ptr != rest.data() + rest.size()) continue;
      used.insert(value);
    }
  }
  uint64_t n = 0;
  while (used.count(n)) ++n;
  return std::string(prefix) + std::to_string(n);
}

// Direct values are passed over before their number is asked for, since only a reference can stand
// for the wanted object. No match is an empty optional, not an error.
Result<std::optional<std::string>> find_resource_by_xref(const PdfObject& dict, int32_t number) {
  TW_TRY(n, dict_len(dict));
  for (int32_t i = 0; i < n; ++i) {
    TW_TRY(val, dict_get_val(dict, i));
    if (!val) continue;
    TW_TRY(indirect, is_indirect(*val));
    if (!indirect) continue;
    TW_TRY(num, object_number(*val));
    if (num != number) continue;
    TW_TRY(key, dict_get_key(dict, i));
    if (!key) continue;
    TW_TRY(name, as_name(*key));
    return std::optional<std::string>(name);
  }
  return std::optional<std::string>();
}

Result<std::optional<std::string>> opacity_graphics_state(const PdfPage& page, const PdfDocument& doc,
                                                          std::optional<float> stroke, std::optional<float> fill) {
  check_page_ownership(page, doc);
  if (auto s = check_opacities(stroke, fill); !s) return fail(std::move(s.error()));
  // With neither opacity given there is nothing to set, so the page is left without a new
  // dictionary.
  if (!stroke && !fill) return std::optional<std::string>();
  TW_TRY(resources, ensure_page_resources(page));
  TW_TRY(ext, dict_get(resources, "ExtGState"));
  TW_TRY(ext_is_dict, is_dict_opt(ext));
  // An opacity that was not asked for matches only when the key is absent. A state with /CA 0.5
  // and /ca 0.5 is therefore not reused for a stroke opacity of 0.5 alone, as it would change
  // fills too.
  auto matches = [&](const PdfObject& state, std::string_view key, std::optional<float> want) -> Result<bool> {
    TW_TRY(entry, dict_get(state, key));
    if (!entry) return !want.has_value();
    if (!want) return false;
    TW_TRY(number, is_number(*entry));
    if (!number) return false;
    TW_TRY(v, to_real(*entry));
    // The tolerance absorbs rounding of stored numbers: 0.5000004 still matches 0.5, while 0.50001
    // does not.
    return std::fabs(v - *want) <= 0.000001f;
  };
  if (ext_is_dict) {
    TW_TRY(n, dict_len(*ext));
    for (int32_t i = 0; i < n; ++i) {
      TW_TRY(val, dict_get_val(*ext, i));
      if (!val) continue;
      TW_TRY(d, is_dict(*val));
      if (!d) continue;
      TW_TRY(ca_stroke, matches(*val, "CA", stroke));
      if (!ca_stroke) continue;
      TW_TRY(ca_fill, matches(*val, "ca", fill));
      if (!ca_fill) continue;
      TW_TRY(key, dict_get_key(*ext, i));
      if (!key) continue;
      TW_TRY(name, as_name(*key));
      return std::optional<std::string>("/" + name);
    }
  }
  // The name is chosen from the same dictionary that is copied next, so it is sure to be free in
  // the copy.
  const PdfObject* existing = ext_is_dict ? &*ext : nullptr;
  TW_TRY(key, unique_resource_name(existing, "A"));
  TW_TRY(sub, ensure_subdict(resources, doc, "ExtGState", existing));
  TW_TRY(state, new_dict(doc));
  TW_TRY(type, new_name("ExtGState"));
  if (auto s = dict_put(state, "Type", type); !s) return fail(std::move(s.error()));
  // An opacity not given gets no key, which is also what `matches` looks for when the same request
  // comes again.
  if (stroke) {
    TW_TRY(v, new_real(*stroke));
    if (auto s = dict_put(state, "CA", v); !s) return fail(std::move(s.error()));
  }
  if (fill) {
    TW_TRY(v, new_real(*fill));
    if (auto s = dict_put(state, "ca", v); !s) return fail(std::move(s.error()));
  }
  if (auto s = dict_put(sub, key, state); !s) return fail(std::move(s.error()));
  return std::optional<std::string>("/" + key);
}

// Each test relies on the one before it: range, existence, dictionary, then /Type. With a table
// length of 10, the numbers 1 to 9 pass the range test.
Status check_optional_content_xref(const PdfDocument& doc, int32_t number) {
  auto message = [&](const char* tail) {
    return invalid_argument("optional content xref " + std::to_string(number) + tail);
  };
  TW_TRY(len, xref_length(doc));
  // The engine answers references past its table with a null object; refuse them here so
  // nothing is created for them.
  if (number <= 0 || number >= len) return message(" does not resolve to an object");
  TW_TRY(ref, new_indirect(doc, number));
  TW_TRY(target, resolve(ref));
  if (!target) return message(" does not resolve to an object");
  TW_TRY(null, is_null(*target));
  if (null) return message(" does not resolve to an object");
  TW_TRY(d, is_dict(*target));
  if (!d) return message(" must point to an OCG or OCMD dictionary");
  TW_TRY(type, dict_get(*target, "Type"));
  if (!type) return message(" is missing /Type");
  TW_TRY(type_is_name, is_name(*type));
  if (!type_is_name) return message(" has non-name /Type");
  TW_TRY(name, as_name(*type));
  if (name != "OCG" && name != "OCMD") return message(" must have /Type /OCG or /OCMD");
  return {};
}

Result<std::string> optional_content_name(const PdfPage& page, const PdfDocument& doc, int32_t number) {
  check_page_ownership(page, doc);
  if (auto s = check_optional_content_xref(doc, number); !s) return fail(std::move(s.error()));
  TW_TRY(ref, new_indirect(doc, number));
  // The target and its /Type are used without further tests because the check above has already
  // established both.
  TW_TRY(target, resolve(ref));
  TW_TRY(type, dict_get(*target, "Type"));
  TW_TRY(type_name, as_name(*type));
  // A group has to be known to the document: listed in /OCGs, switched on in the default
  // configuration /D and shown in its /Order. A membership dictionary (OCMD) only refers to groups
  // and skips this.
  if (type_name == "OCG") {
    TW_TRY(catalog, document_catalog(doc));
    TW_TRY(props, dict_child(doc, catalog, "OCProperties"));
    if (auto s = add_unique_reference(doc, props, "OCGs", ref, number); !s) return fail(std::move(s.error()));
    TW_TRY(d, dict_child(doc, props, "D"));
    if (auto s = add_unique_reference(doc, d, "ON", ref, number); !s) return fail(std::move(s.error()));
    if (auto s = add_unique_reference(doc, d, "Order", ref, number); !s) return fail(std::move(s.error()));
  }
  TW_TRY(resources, ensure_page_resources(page));
  TW_TRY(properties, dict_get(resources, "Properties"));
  TW_TRY(props_is_dict, is_dict_opt(properties));
  if (props_is_dict) {
    // Content drawn again for the same group gets the name it had before instead of a second
    // entry.
    TW_TRY(found, find_resource_by_xref(*properties, number));
    if (found) return "/" + *found;
  }
  const PdfObject* existing = props_is_dict ? &*properties : nullptr;
  TW_TRY(key, unique_resource_name(existing, "P"));
  TW_TRY(sub, ensure_subdict(resources, doc, "Properties", existing));
  // The reference is stored rather than the dictionary, since find_resource_by_xref recognises an
  // entry by its object number.
  if (auto s = dict_put(sub, key, ref); !s) return fail(std::move(s.error()));
  return "/" + key;
}

}  // namespace tw::pdf
