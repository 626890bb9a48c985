// Metadata audit and stripping over PDF value trees and JPEG/PNG bytes.
#include "parse/image_meta.hpp"

#include <algorithm>
#include <optional>

#include "base/format.hpp"
#include "base/text.hpp"

namespace tw::parse {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kFF = 0xFF;
constexpr std::string_view kXmpNamespacePrefix = "http://ns.adobe.com/";

std::uint8_t ascii_lower(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + 32) : c; }

// ASCII letters compare equal regardless of case; every other byte must match exactly.
bool starts_with_ci(Bytes data, std::string_view sig) {
  if (data.size() < sig.size()) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    if (ascii_lower(data[i]) != ascii_lower(static_cast<std::uint8_t>(sig[i]))) return false;
  }
  return true;
}

bool starts_with_exact(Bytes data, std::string_view sig) {
  if (data.size() < sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), data.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool contains_ci(Bytes data, std::string_view sig) {
  if (data.size() < sig.size()) return false;
  for (size_t i = 0; i + sig.size() <= data.size(); ++i) {
    if (starts_with_ci(data.subspan(i), sig)) return true;
  }
  return false;
}

using namespace std::string_view_literals;
// The sv suffix keeps the zero bytes as part of the signature; a view built from a plain literal
// would end at the first of them and match more than it should.
constexpr std::string_view kExifSig = "Exif\0\0"sv;
constexpr std::string_view kMpfSig = "MPF\0"sv;
constexpr std::string_view kJfifSig = "JFIF\0"sv;
constexpr std::string_view kIccSig = "ICC_PROFILE\0"sv;
// IPTC records (author, caption, location) travel in Photoshop's image resource block.
constexpr std::string_view kPhotoshopSig = "Photoshop 3.0\0"sv;
constexpr std::string_view kXpacketSig = "<?xpacket";
constexpr std::string_view kBomXpacketSig = "\xEF\xBB\xBF<?xpacket";

// Decides on the start of an application segment's payload, just behind the length field. An
// opening brace alone is enough, as is an XMP packet header with or without a byte order mark.
bool is_metadata_payload(Bytes p) {
  return starts_with_ci(p, kExifSig) || starts_with_ci(p, kXmpNamespacePrefix) || starts_with_ci(p, kMpfSig) ||
         (!p.empty() && p[0] == '{') || starts_with_exact(p, kXpacketSig) || starts_with_exact(p, kBomXpacketSig) ||
         starts_with_ci(p, kPhotoshopSig);
}

// Signatures that count anywhere in bytes whose segment structure is not trusted.
bool trailing_scan(Bytes range) {
  // Narrower than is_metadata_payload: a single brace searched for at every offset would turn up
  // by chance in almost any data.
  return contains_ci(range, kExifSig) || contains_ci(range, kXmpNamespacePrefix) || contains_ci(range, kMpfSig);
}

// Position of the FF of the end-of-image marker, walking entropy-coded data and any
// segments in between.
std::optional<size_t> end_search(Bytes d, size_t from) {
  const size_t n = d.size();
  size_t i = from;
  while (i + 1 < n) {
    if (d[i] != kFF) {
      ++i;
      continue;
    }
    const std::uint8_t b = d[i + 1];
    // FF 00 is a data byte FF with its stuffing, and D0 to D7 are restart markers. Neither has a
    // length field, so both are stepped over as two bytes.
    if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
      i += 2;
      continue;
    }
    if (b == kFF) {
      // A fill byte: moving on by one lets the second FF open the marker.
      i += 1;
      continue;
    }
    if (b == 0xD9) return i;
    if (n - i < 4) return std::nullopt;
    // The length counts its own two bytes but not the marker. FF C4 00 1F has length 31, so the
    // walk moves on by 33. Such segments stand between the scans of a progressive image.
    const size_t len = (size_t{d[i + 2]} << 8) | d[i + 3];
    if (len < 2) return std::nullopt;
    i += 2 + len;
  }
  return std::nullopt;
}

// eoi is the position of the FF, so the search starts two bytes on; the minimum keeps the offset
// within the data.
bool after_eoi_scan(Bytes d, size_t eoi) { return trailing_scan(d.subspan(std::min(eoi + 2, d.size()))); }

bool loose_scan(Bytes d) {
  // Splits at the first start-of-scan marker. The bytes before it and those behind the end of the
  // image are searched, but not the image data between, where a match would be chance. Without a
  // scan marker everything is searched.
  std::optional<size_t> sos;
  for (size_t i = 0; i + 1 < d.size(); ++i) {
    if (d[i] == kFF && d[i + 1] == 0xDA) {
      sos = i;
      break;
    }
  }
  if (trailing_scan(d.first(sos.value_or(d.size())))) return true;
  if (!sos) return false;
  const auto eoi = end_search(d, *sos);
  return eoi && after_eoi_scan(d, *eoi);
}

// Markers without a length field; reading one would take the following bytes for a size. The end
// marker D9 is left to the callers, which handle it themselves.
bool is_standalone_marker(std::uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD8); }

// pdfTeX copies the document information of an embedded figure into its form XObject
// (/PTEX.InfoDict, /PTEX.FileName, /PTEX.PageNumber): authors, titles, original paths.
bool is_forbidden_key(std::string_view key) {
  return key.starts_with("PTEX.") || std::find(FORBIDDEN_KEYS.begin(), FORBIDDEN_KEYS.end(), key) != FORBIDDEN_KEYS.end();
}

const PdfName* as_name(const PdfValue* v) { return v ? std::get_if<PdfName>(&v->v) : nullptr; }

std::string lossy_utf8(std::string_view bytes) { return text::to_utf8(text::to_u32(bytes)); }

// Declared ahead because audit_value and audit_dict call each other while they descend.
std::expected<void, CommandError> audit_dict(const PdfDict& dict, std::string_view location);

// Stops at the first finding and hands it up as the error. The location is passed down unchanged,
// so a nested finding is reported under the place the caller named.
std::expected<void, CommandError> audit_value(const PdfValue& object, std::string_view location) {
  if (const auto* arr = std::get_if<PdfArray>(&object.v)) {
    for (const auto& el : *arr) {
      if (auto r = audit_value(el, location); !r) return r;
    }
    return {};
  }
  if (const auto* dict = std::get_if<PdfDict>(&object.v)) return audit_dict(*dict, location);
  if (const auto* stream = std::get_if<PdfStream>(&object.v)) {
    if (auto r = audit_dict(stream->dict, location); !r) return r;
    const auto& b = stream->bytes;
    // The start bytes are checked here because jpeg_carries_metadata skips the first two bytes
    // without looking at them.
    if (is_jpeg_stream(stream->dict) && b.size() >= 6 && b[0] == kFF && b[1] == 0xD8 && jpeg_carries_metadata(b)) {
      return std::unexpected(CommandError::msg(tw::format("sanitization audit: image EXIF/XMP at {}", location)));
    }
  }
  return {};
}

std::expected<void, CommandError> audit_dict(const PdfDict& dict, std::string_view location) {
  // Tested before the keys, so the message names the object as a whole. An emptied dictionary, as
  // strip_object_metadata leaves it, passes this test.
  if (is_forbidden_object(dict)) {
    return std::unexpected(CommandError::msg(tw::format("sanitization audit: forbidden object at {}", location)));
  }
  for (const auto& e : dict.entries) {
    if (is_forbidden_key(e.key)) {
      return std::unexpected(
          CommandError::msg(tw::format("sanitization audit: forbidden /{} at {}", lossy_utf8(e.key), location)));
    }
    if (auto r = audit_value(e.value, location); !r) return r;
  }
  return {};
}

// Strips a dictionary that is not itself forbidden.
void strip_dict_entries(PdfDict& dict) {
  // Removing the keys first saves descending into values that go away anyway.
  std::erase_if(dict.entries, [](const PdfDictEntry& e) { return is_forbidden_key(e.key); });
  // A follow-up action chain would re-attach what the removed action keys detached.
  if (const auto* type = dict.name("Type"); type && *type == "Action") dict.remove("Next");
  for (auto& e : dict.entries) strip_object_metadata(e.value);
}

// Copies the half-open range from `from` to `to`; the caller keeps from <= to <= size.
void append(std::vector<std::uint8_t>& out, Bytes d, size_t from, size_t to) {
  out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(from), d.begin() + static_cast<std::ptrdiff_t>(to));
}

bool png_chunk_dropped(Bytes type) {
  static constexpr std::array<std::string_view, 4> kDropped = {"tEXt", "zTXt", "iTXt", "eXIf"};
  return std::any_of(kDropped.begin(), kDropped.end(), [&](std::string_view t) { return starts_with_exact(type, t); });
}

std::vector<std::uint8_t> strip_png_metadata(Bytes d) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (d.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), d.begin())) return {d.begin(), d.end()};
  std::vector<std::uint8_t> out;
  out.reserve(d.size());
  append(out, d, 0, 8);
  size_t pos = 8;
  while (pos + 8 <= d.size()) {
    const std::uint64_t len = (std::uint64_t{d[pos]} << 24) | (std::uint64_t{d[pos + 1]} << 16) |
                              (std::uint64_t{d[pos + 2]} << 8) | d[pos + 3];
    // Twelve bytes surround the data: length, type and checksum, four each. A header chunk with 13
    // data bytes at position 8 thus ends at 33. The sum is 64 bits wide, so the largest length
    // cannot wrap it.
    const std::uint64_t end = pos + len + 12;
    if (end > d.size()) {
      append(out, d, pos, d.size());
      return out;
    }
    const Bytes type = d.subspan(pos + 4, 4);
    // A chunk is kept or dropped whole, so the checksums of the kept ones still hold.
    if (!png_chunk_dropped(type)) {
      append(out, d, pos, static_cast<size_t>(end));
      if (starts_with_exact(type, "IEND")) {
        append(out, d, static_cast<size_t>(end), d.size());
        return out;
      }
    }
    pos = static_cast<size_t>(end);
  }
  return out;
}

}  // namespace

// With duplicate keys the first entry counts, and set replaces that one, while remove deletes them
// all.
const PdfValue* PdfDict::get(std::string_view key) const {
  for (const auto& e : entries) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

PdfValue* PdfDict::get(std::string_view key) {
  for (auto& e : entries) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

// Gives null when the key is missing and also when its value is not a name. The pointer leads into
// the dictionary and must not be used after the entry is changed or removed.
const std::string* PdfDict::name(std::string_view key) const {
  const auto* n = as_name(get(key));
  return n ? &n->bytes : nullptr;
}

void PdfDict::set(std::string_view key, PdfValue value) {
  if (auto* v = get(key)) {
    *v = std::move(value);
    return;
  }
  entries.push_back(PdfDictEntry{std::string(key), std::move(value)});
}

bool PdfDict::remove(std::string_view key) {
  return std::erase_if(entries, [&](const PdfDictEntry& e) { return e.key == key; }) > 0;
}

// The order of the entries counts: the same pairs in another order compare unequal.
bool PdfDict::operator==(const PdfDict& o) const { return entries == o.entries; }

PdfValue pdf_name(std::string_view bytes) { return PdfName{std::string(bytes)}; }
PdfValue pdf_string(std::string_view bytes) { return PdfString{std::string(bytes)}; }
PdfValue pdf_dict(std::vector<PdfDictEntry> entries) { return PdfDict{std::move(entries)}; }

bool is_forbidden_object(const PdfDict& dict) {
  const std::string* type = dict.name("Type");
  // Subtype stands in only when Type is missing or not a name; a dictionary with another Type is
  // not judged as an embedded file by its Subtype.
  if (!type) type = dict.name("Subtype");
  if (type && (*type == "EmbeddedFile" || *type == "Filespec")) return true;
  if (const auto* sub = dict.name("Subtype"); sub && *sub == "XML") return true;
  if (const auto* s = dict.name("S"); s && std::find(FORBIDDEN_ACTION_KINDS.begin(), FORBIDDEN_ACTION_KINDS.end(),
                                                     *s) != FORBIDDEN_ACTION_KINDS.end()) {
    return true;
  }
  return false;
}

bool is_jpeg_stream(const PdfDict& dict) {
  const PdfValue* filter = dict.get("Filter");
  if (!filter) return false;
  if (const auto* n = as_name(filter)) return n->bytes == "DCTDecode";
  // An array counts with exactly one filter. In a longer chain the stored bytes are wrapped in
  // another encoding and cannot be walked as a JPEG.
  if (const auto* arr = std::get_if<PdfArray>(&filter->v); arr && arr->size() == 1) {
    const auto* n = as_name(&(*arr)[0]);
    return n && n->bytes == "DCTDecode";
  }
  return false;
}

std::expected<void, CommandError> audit_object_metadata(const PdfValue& object, std::string_view location) {
  return audit_value(object, location);
}

void strip_object_metadata(PdfValue& object) {
  if (auto* arr = std::get_if<PdfArray>(&object.v)) {
    for (auto& el : *arr) strip_object_metadata(el);
    return;
  }
  if (auto* dict = std::get_if<PdfDict>(&object.v)) {
    if (is_forbidden_object(*dict)) {
      // The object is emptied in place and not removed, so array positions and the keys that hold
      // it stay as they are.
      dict->entries.clear();
      return;
    }
    strip_dict_entries(*dict);
    return;
  }
  if (auto* stream = std::get_if<PdfStream>(&object.v)) {
    if (is_forbidden_object(stream->dict)) {
      stream->dict.entries.clear();
      stream->bytes.clear();
      return;
    }
    strip_dict_entries(stream->dict);
    if (is_jpeg_stream(stream->dict)) {
      auto stripped = strip_jpeg_metadata(stream->bytes);
      // strip_jpeg_metadata copies ranges of its input and changes no byte, so an equal size means
      // that nothing was removed.
      if (stripped.size() != stream->bytes.size()) {
        // Length has to be set before the move, which would leave `stripped` without its size.
        stream->dict.set("Length", PdfValue(static_cast<std::int64_t>(stripped.size())));
        stream->bytes = std::move(stripped);
      }
    }
  }
}

bool jpeg_carries_metadata(std::span<const std::uint8_t> d) {
  const size_t n = d.size();
  // Starts behind the two bytes of the start marker, which the caller must have checked.
  size_t pos = 2;
  while (true) {
    // When no marker stands where one is due, the segment lengths can no longer be followed, so
    // the raw bytes are searched instead.
    if (pos >= n || d[pos] != kFF) return loose_scan(d);
    size_t p = pos + 1;
    while (p < n && d[p] == kFF) ++p;
    if (p >= n) return loose_scan(d);
    const std::uint8_t m = d[p];
    if (m == 0xD9) return after_eoi_scan(d, p - 1);
    if (m == 0xDA) {
      const auto eoi = end_search(d, p + 3);
      return eoi && after_eoi_scan(d, *eoi);
    }
    if (is_standalone_marker(m)) {
      // Fewer than four bytes cannot hold another marker with its length.
      if (n - (p + 1) < 4) return false;
      pos = p + 1;
      continue;
    }
    if (p + 2 >= n) return loose_scan(d);
    const size_t len = (size_t{d[p + 1]} << 8) | d[p + 2];
    if (len < 2 || p + 1 + len > n) return loose_scan(d);
    const size_t seg_end = p + 1 + len;
    // The payload begins behind the two length bytes: FF E1 00 10 has length 16 and thus 14
    // payload bytes.
    if (m >= 0xE0 && m <= 0xEF && is_metadata_payload(d.subspan(p + 3, len - 2))) return true;
    if (n - seg_end < 4) return false;
    pos = seg_end;
  }
}

std::vector<std::uint8_t> strip_jpeg_metadata(std::span<const std::uint8_t> d) {
  const size_t n = d.size();
  // Anything that does not open like a JPEG is returned as an unchanged copy.
  if (n <= 3 || d[0] != kFF || d[1] != 0xD8 || d[2] != kFF) return {d.begin(), d.end()};
  std::vector<std::uint8_t> out;
  out.reserve(n);
  out.push_back(kFF);
  out.push_back(0xD8);
  size_t pos = 2;
  while (true) {
    // At least two bytes remain from pos whenever the loop comes round: the entry check ensures it
    // at first, the check at the loop's end afterwards.
    if (d[pos] != kFF) {
      append(out, d, pos, n);
      return out;
    }
    size_t p = pos + 1;
    while (p < n && d[p] == kFF) ++p;
    if (p + 1 >= n) {  // out of data, or the marker code is the last byte
      append(out, d, pos, n);
      return out;
    }
    const std::uint8_t m = d[p];
    size_t next;
    if (is_standalone_marker(m) || m == 0xD9) {
      next = p + 1;
      append(out, d, pos, next);
    } else {
      // A length field cut off by the end of the data reads as 0 and takes the same way as an
      // impossible length: the rest is copied as it stands.
      const size_t len = p + 2 < n ? (size_t{d[p + 1]} << 8) | d[p + 2] : 0;
      if (len < 2 || p + 1 + len > n) {
        append(out, d, pos, n);
        return out;
      }
      next = p + 1 + len;
      if (m == 0xDA) {
        // Whatever follows the end of the image data is no part of the picture.
        const auto eoi = end_search(d, next);
        // Copies the scan header and image data in one piece, including the two bytes of the end
        // marker. Without an end marker everything up to the end is kept.
        append(out, d, pos, eoi ? *eoi + 2 : n);
        return out;
      }
      const Bytes payload = d.subspan(p + 3, len - 2);
      bool keep = true;
      if (m == 0xE0 && starts_with_ci(payload, kJfifSig)) {
        // The ICC profile is kept because the colours depend on it; the JFIF header carries the
        // pixel density.
        keep = true;
      } else if (m == 0xE2 && starts_with_ci(payload, kIccSig)) {
        keep = true;
      } else if (m >= 0xE0 && m <= 0xEF) {
        // Other application segments go only when their payload is recognised. An Adobe APP14
        // segment therefore stays, which decoders need to pick the right colour transform.
        keep = !is_metadata_payload(payload);
      } else if (m == 0xFE) {
        // Comment segments are free text and go whatever they contain.
        keep = false;
      }
      // Copying from pos and not from the marker code keeps the fill bytes in front of a kept
      // segment.
      if (keep) append(out, d, pos, next);
    }
    if (n - next < 2) {
      append(out, d, next, n);
      return out;
    }
    pos = next;
  }
}

// The extension is compared as given: lower case and without a dot. Any other value returns the
// bytes unchanged.
std::vector<std::uint8_t> strip_image_metadata(std::span<const std::uint8_t> bytes, std::string_view extension) {
  if (extension == "jpg" || extension == "jpeg") return strip_jpeg_metadata(bytes);
  if (extension == "png") return strip_png_metadata(bytes);
  return {bytes.begin(), bytes.end()};
}

}  // namespace tw::parse
