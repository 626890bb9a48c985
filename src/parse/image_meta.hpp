// Metadata that a reader never sees but a recipient still gets: document metadata,
// attachments, scripts, actions, thumbnails, and EXIF/XMP/IPTC blocks inside embedded
// photographs. Audit and stripping of PDF object trees, and stripping of JPEG and PNG
// bytes. Every function here depends on its input only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace tw::parse {

// Dictionary keys that a sanitised output may not hold at any depth. The output
// sanitiser removes them and the audit reports them: both read this one table.
// clang-format off
inline constexpr std::array<std::string_view, 29> FORBIDDEN_KEYS = {
    "Metadata", "PieceInfo", "SpiderInfo", "Outlines", "AcroForm", "XFA", "Annots", "AA", "A", "PA",
    "OpenAction", "Perms", "Collection", "Names", "EmbeddedFiles", "JavaScript", "JS", "Launch",
    "RichMedia", "RichMediaContent", "RichMediaSettings", "AF", "EF", "AlternatePresentations",
    "Requirements", "Thumb", "Movie", "Sound", "3D"};
// clang-format on

// Action kinds (/S) that play media, open embedded or external targets, run scripts or
// exchange form data.
inline constexpr std::array<std::string_view, 8> FORBIDDEN_ACTION_KINDS = {
    "Movie", "Sound", "GoToE", "Launch", "Rendition", "JavaScript", "SubmitForm", "ImportData"};

// A PDF object as the second-pass object reader/writer holds it: a plain value tree.
// References are never followed here; each object is examined as stored.
struct PdfValue;
struct PdfDictEntry;

struct PdfName {
  std::string bytes;
  bool operator==(const PdfName&) const = default;
};

struct PdfString {
  std::string bytes;
  bool hex = false;  // written as <…> rather than (…)
  bool operator==(const PdfString&) const = default;
};

struct PdfRef {
  std::uint32_t num = 0;
  std::uint16_t gen = 0;
  bool operator==(const PdfRef&) const = default;
};

using PdfArray = std::vector<PdfValue>;

// Keys and values in their stored order; keys are name bytes without the slash.
struct PdfDict {
  std::vector<PdfDictEntry> entries;

  const PdfValue* get(std::string_view key) const;
  PdfValue* get(std::string_view key);
  // The name stored directly under `key`, or nullptr.
  const std::string* name(std::string_view key) const;
  // Replaces the value in place, keeping the key's position; appends a new key.
  void set(std::string_view key, PdfValue value);
  bool remove(std::string_view key);
  bool operator==(const PdfDict&) const;
};

struct PdfStream {
  PdfDict dict;
  std::vector<std::uint8_t> bytes;  // as stored, still encoded
  bool compressible = true;         // whether the writer may compress it
  bool operator==(const PdfStream&) const = default;
};

struct PdfValue {
  using Variant = std::variant<std::monostate, bool, std::int64_t, double, PdfName, PdfString, PdfArray, PdfDict,
                               PdfStream, PdfRef>;
  Variant v;

  PdfValue() = default;
  template <typename T>
  requires std::is_constructible_v<Variant, T&&> PdfValue(T&& x) : v(std::forward<T>(x)) {}

  bool operator==(const PdfValue&) const = default;
};

struct PdfDictEntry {
  std::string key;
  PdfValue value;
  bool operator==(const PdfDictEntry&) const = default;
};

// Convenience builders for callers and tests.
PdfValue pdf_name(std::string_view bytes);
PdfValue pdf_string(std::string_view bytes);
PdfValue pdf_dict(std::vector<PdfDictEntry> entries);

// A dictionary of a file specification or attached file, an XMP metadata stream, or an
// action that plays media, opens embedded or external targets, runs scripts or exchanges
// form data. Only names stored directly count.
bool is_forbidden_object(const PdfDict& dict);

// Whether a stream holds a JPEG: /Filter /DCTDecode, or [/DCTDecode] of exactly one element.
bool is_jpeg_stream(const PdfDict& dict);

// Checks a value depth-first and answers the first finding as a free-text error;
// `location` names where the value sits in the file and is copied into the message.
std::expected<void, CommandError> audit_object_metadata(const PdfValue& object, std::string_view location);

// Removes forbidden objects and keys in place and strips JPEG streams; cannot fail.
void strip_object_metadata(PdfValue& object);

// Whether a JPEG file still carries an EXIF, XMP, multi-picture or IPTC block, by the
// segment walk of the audit (with its fallbacks for files whose markers do not parse).
bool jpeg_carries_metadata(std::span<const std::uint8_t> bytes);

// A copy of a JPEG without comment segments and without application segments holding
// EXIF, XMP, multi-picture, IPTC (Photoshop) or JSON payloads; JFIF and ICC segments and
// the scan data stay. Data that is no JPEG comes back unchanged.
std::vector<std::uint8_t> strip_jpeg_metadata(std::span<const std::uint8_t> bytes);

// The import's image cleaner: JPEG ("jpg", "jpeg") by `strip_jpeg_metadata`, PNG ("png")
// without its tEXt, zTXt, iTXt and eXIf chunks; any other extension unchanged.
// `extension` is lower-case without the dot.
std::vector<std::uint8_t> strip_image_metadata(std::span<const std::uint8_t> bytes, std::string_view extension);

}  // namespace tw::parse
