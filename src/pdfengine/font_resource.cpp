/*
 * Turns a font request into a named entry in a page's font resources, creating as little as
 * possible. The request is first reduced to a canonical name; then the page's own fonts are
 * searched, then the document's font cache, and only when both miss is a new font object built.
 * font_key_matches decides in both searches whether a known font fits. The cache, keyed by object
 * number, is the shared state: it is filled with fonts recognised on a page and with fonts
 * registered here, so later requests find them without reading dictionaries again.
 */
#include "pdfengine/font_resource.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "pdfengine/internal/engine.hpp"
#include "pdfengine/font.hpp"
#include "pdfengine/resources.hpp"

namespace tw::pdf {

namespace {

// The first two names are compared with a lowercased request, so they must be lowercase here. The
// canonical name is what gets stored in records and compared with a page font's BaseFont, case
// included.
struct BuiltIn {
  const char* short_name;
  const char* long_name;
  const char* canonical;
};

constexpr std::array<BuiltIn, 14> kBuiltIns = {{
    {"helv", "helvetica", "Helvetica"},
    {"heit", "helvetica-oblique", "Helvetica-Oblique"},
    {"hebo", "helvetica-bold", "Helvetica-Bold"},
    {"heboit", "helvetica-boldoblique", "Helvetica-BoldOblique"},
    {"cour", "courier", "Courier"},
    {"coit", "courier-oblique", "Courier-Oblique"},
    {"cobo", "courier-bold", "Courier-Bold"},
    {"coboit", "courier-boldoblique", "Courier-BoldOblique"},
    {"tiro", "times-roman", "Times-Roman"},
    {"tibo", "times-bold", "Times-Bold"},
    {"tiit", "times-italic", "Times-Italic"},
    {"tibi", "times-bolditalic", "Times-BoldItalic"},
    {"symb", "symbol", "Symbol"},
    {"zadb", "zapfdingbats", "ZapfDingbats"},
}};

// Indexed by the numeric value of CjkOrdering, in both directions: Japan is 2 and gives "japan",
// and "japan" is found at index 2. The order must follow the enum.
constexpr std::array<const char*, 4> kOrderingNames = {"china-t", "china-s", "japan", "korea"};

// Touches only the letters A to Z, so the result doesn't depend on the locale and bytes of
// multi-byte characters stay as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The count b must lie between 1 and 63, since a shift by 64 is undefined for a 64-bit value.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One round is run per eight-byte block and three at the end. The final block is added even when
// the data length is a multiple of eight.
uint64_t siphash13(std::string_view data) {
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  const size_t n = data.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    // Reads eight bytes as a little-endian number whatever the host's byte order: bytes 01 02
    // followed by six zeros give 0x0201. The cast stops bytes above 0x7F from being sign-extended.
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(data[i + static_cast<size_t>(k)]);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last block holds the low byte of the length on top and the zero to seven leftover bytes
  // below, so the two never overlap. With 11 bytes, one block is taken by the loop, three bytes
  // land in bits 0 to 23 and 11 goes into the top byte.
  uint64_t b = static_cast<uint64_t>(n) << 56;
  for (size_t k = 0; i + k < n; ++k) b |= static_cast<uint64_t>(static_cast<unsigned char>(data[i + k])) << (8 * k);
  v3 ^= b;
  round();
  v0 ^= b;
  v2 ^= 0xff;
  round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The encoding class of a simple font on the page, or none when it cannot be reused.
Result<std::optional<uint8_t>> encoding_class(const PdfObject& font) {
  TW_TRY(enc, dict_get(font, "Encoding"));
  // A font without an encoding entry is put in class 0, the same class as WinAnsiEncoding. Other
  // named encodings give no class, which rules the font out for reuse.
  if (!enc) return std::optional<uint8_t>(0);
  TW_TRY(resolved, resolve(*enc));
  if (!resolved) return std::optional<uint8_t>(0);
  TW_TRY(name, is_name(*resolved));
  if (name) {
    TW_TRY(n, as_name(*resolved));
    return n == "WinAnsiEncoding" ? std::optional<uint8_t>(0) : std::optional<uint8_t>();
  }
  TW_TRY(d, is_dict(*resolved));
  if (!d) return std::optional<uint8_t>();
  TW_TRY(diffs, dict_get(*resolved, "Differences"));
  if (!diffs) return std::optional<uint8_t>();
  static constexpr std::array<std::string_view, 12> kGreek = {"Beta",  "beta",  "Alpha", "Gamma", "alpha", "gamma",
                                                              "delta", "omega", "tonos", "mugreek", "Deltagreek",
                                                              "Omegagreek"};
  TW_TRY(n, array_len(*diffs));
  // The first telling glyph name decides: a Cyrillic one gives class 2, one from the Greek list
  // class 1. The character codes that stand between the names are numbers and are skipped. If no
  // name tells, the result is none rather than a guess.
  for (int32_t i = 0; i < n; ++i) {
    TW_TRY(item, array_get(*diffs, i));
    if (!item) continue;
    TW_TRY(is_n, is_name(*item));
    if (!is_n) continue;
    TW_TRY(glyph, as_name(*item));
    if (glyph.find("cyrillic") != std::string::npos || glyph.rfind("afii10", 0) == 0) return std::optional<uint8_t>(2);
    if (std::find(kGreek.begin(), kGreek.end(), glyph) != kGreek.end()) return std::optional<uint8_t>(1);
  }
  return std::optional<uint8_t>();
}

// The base font name of a font dictionary without a subset tag.
Result<std::string> base_font_name(const PdfObject& font) {
  TW_TRY(base, dict_get(font, "BaseFont"));
  if (base) {
    TW_TRY(n, as_name(*base));
    return strip_subset_tag(n);
  }
  // Without a BaseFont of its own, the font takes the name of its first descendant. An empty
  // string means no name was found, and it equals no built-in canonical name.
  TW_TRY(desc, dict_get(font, "DescendantFonts"));
  if (!desc) return std::string();
  TW_TRY(first, array_get(*desc, 0));
  if (!first) return std::string();
  TW_TRY(inner, dict_get(*first, "BaseFont"));
  if (!inner) return std::string();
  TW_TRY(n, as_name(*inner));
  return strip_subset_tag(n);
}

struct Found {
  std::string key;
  int32_t xref;
  FontRecord record;
};

// A cached record settles the question for its font, match or not. An uncached font is examined
// only for a simple request, because the record built here from the dictionary carries just a name
// and an encoding class, no file digest or ordering.
Result<std::optional<Found>> find_page_font(PdfDocument& doc, const PdfObject& fonts, std::string_view canonical,
                                            const FontSpec& spec) {
  TW_TRY(n, dict_len(fonts));
  for (int32_t i = 0; i < n; ++i) {
    TW_TRY(key_obj, dict_get_key(fonts, i));
    TW_TRY(val, dict_get_val(fonts, i));
    if (!key_obj || !val) continue;
    TW_TRY(key, as_name(*key_obj));
    // Skips keys that the UTF-8 conversion would alter, since the returned key must name the entry
    // exactly.
    if (utf8_lossy(key) != key) continue;
    TW_TRY(num, object_number(*val));
    // The cache and the result both identify a font by its object number, so an entry without a
    // positive one can't be used.
    if (num < 1) continue;
    auto cached = doc.font_cache().find(num);
    if (cached != doc.font_cache().end()) {
      if (font_key_matches(cached->second, canonical, spec)) return std::optional<Found>(Found{key, num, cached->second});
      continue;
    }
    if (!spec.wants_simple()) continue;
    TW_TRY(font, resolve(*val));
    if (!font) continue;
    TW_TRY(base, base_font_name(*font));
    if (base != canonical) continue;
    TW_TRY(cls, encoding_class(*font));
    if (!cls) continue;
    FontRecord record;
    record.name = std::string(canonical);
    record.simple = true;
    record.encoding = *cls;
    if (font_key_matches(record, canonical, spec)) {
      // Remembering the recognised font also lets requests for other pages find it through the
      // document-wide search.
      doc.font_cache()[num] = record;
      return std::optional<Found>(Found{key, num, record});
    }
  }
  return std::optional<Found>();
}

}  // namespace

std::string strip_subset_tag(std::string_view name) {
  const size_t plus = name.find('+');
  // A plus sign at index 6 guarantees at least seven characters, which keeps both the range and
  // the substr in bounds. "ABCDE+Name" and "AbCDEF+Name" come back unchanged.
  if (plus == 6 && std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return std::string(name.substr(7));
  }
  return std::string(name);
}

std::optional<uint64_t> font_file_digest(const std::optional<std::string>& bytes) {
  // No file and an empty file stay distinct: the first has no digest, the second gets the digest
  // of its eight length bytes.
  if (!bytes) return std::nullopt;
  std::string data(8, '\0');
  uint64_t len = bytes->size();
  for (int i = 0; i < 8; ++i) data[static_cast<size_t>(i)] = static_cast<char>((len >> (8 * i)) & 0xFF);
  data += *bytes;
  return siphash13(data);
}

// A font file wins over everything and keeps the requested name verbatim; next comes an explicit
// ordering, then the CJK names, then the built-ins. "HeBo" becomes "Helvetica-Bold". Since a CJK
// name sets the ordering, this must run before wants_simple or font_key_matches looks at the
// request.
Result<std::string> canonical_font_name(FontSpec& spec) {
  if (spec.fontfile) return spec.fontname;
  if (spec.ordering) return std::string(kOrderingNames[static_cast<size_t>(*spec.ordering)]);
  const std::string lower = ascii_lower(spec.fontname);
  for (size_t i = 0; i < kOrderingNames.size(); ++i) {
    if (lower == kOrderingNames[i]) {
      spec.ordering = static_cast<CjkOrdering>(i);
      return std::string(kOrderingNames[i]);
    }
  }
  for (const BuiltIn& b : kBuiltIns) {
    if (lower == b.short_name || lower == b.long_name) return std::string(b.canonical);
  }
  return invalid_argument("unsupported font: " + spec.fontname);
}

// Compares only what matters for the kind of font: the encoding for simple fonts, writing mode and
// serif for those with an ordering. The digest comes after the cheaper tests because it hashes the
// whole font file on each call.
bool font_key_matches(const FontRecord& record, std::string_view canonical, const FontSpec& spec) {
  if (record.name != canonical) return false;
  if (record.simple != spec.wants_simple()) return false;
  if (record.ordering != spec.ordering) return false;
  if (record.file_digest != font_file_digest(spec.fontfile)) return false;
  if (record.simple) return record.encoding == spec.encoding;
  if (!record.ordering) return true;
  return record.wmode == spec.wmode && record.serif == spec.serif;
}

Result<FontResource> font_resource(const PdfPage& page, PdfDocument& doc, FontSpec spec) {
  check_page_ownership(page, doc);
  // Slashes go first, as the name tables hold none: "/helv" becomes "helv" and then "Helvetica".
  spec.fontname = std::string(trim_leading_slashes(spec.fontname));
  TW_TRY(canonical, canonical_font_name(spec));

  // Fonts on the page, read without changing anything.
  PdfObject page_obj = page_object(page);
  TW_TRY(res, page_resources(page_obj));
  std::optional<PdfObject> page_fonts;
  if (res) {
    TW_TRY(res_dict, is_dict(*res));
    if (res_dict) {
      TW_TRY(fonts, dict_get(*res, "Font"));
      if (fonts) {
        TW_TRY(fonts_dict, is_dict(*fonts));
        if (fonts_dict) page_fonts = std::move(*fonts);
      }
    }
  }
  if (page_fonts) {
    TW_TRY(found, find_page_font(doc, *page_fonts, canonical, spec));
    if (found) return FontResource{"/" + found->key, found->xref, found->record};
  }

  int32_t xref = 0;
  FontRecord record;
  bool have = false;
  // A match here is an object the document already has but this page doesn't list, so only the
  // registration below is needed.
  for (const auto& [num, rec] : doc.font_cache()) {
    if (font_key_matches(rec, canonical, spec)) {
      xref = num;
      record = rec;
      have = true;
      break;
    }
  }
  if (!have) {
    record.file_digest = font_file_digest(spec.fontfile);
    record.name = canonical;
    record.wmode = spec.wmode;
    record.serif = spec.serif;
    record.encoding = spec.encoding;
    record.ordering = spec.ordering;
    Font font;
    if (spec.fontfile) {
      TW_TRY(f, font_from_bytes(canonical, *spec.fontfile, 0));
      font = std::move(f);
      if (!spec.ordering) {
        // Keeps the glyph numbers of codes 0 to 255; a code the font has no glyph for gets no
        // entry.
        for (int32_t c = 0; c < 256; ++c) {
          if (auto gid = encode_character(font, c)) record.glyph_map[static_cast<uint32_t>(c)] = *gid;
        }
      }
    } else if (spec.ordering) {
      TW_TRY(f, cjk_font(static_cast<int>(*spec.ordering)));
      font = std::move(f);
    } else {
      TW_TRY(f, base14_font(canonical));
      font = std::move(f);
    }
    // Must agree with FontSpec::wants_simple, or font_key_matches would never find this record
    // again and each request would add another font object.
    record.simple = !spec.fontfile && !spec.ordering && spec.simple;
    pdf_obj* added = nullptr;
    fz_font* engine_font = font.raw();
    const int ordering = spec.ordering ? static_cast<int>(*spec.ordering) : -1;
    const bool simple = record.simple;
    auto st = detail::call_on(doc.raw(), [&](fz_context* ctx) {
      // The ordering is tested first, so a font file given together with an ordering is added as a
      // CJK font too.
      if (ordering >= 0) {
        added = pdf_add_cjk_font(ctx, doc.raw(), engine_font, ordering, spec.wmode, spec.serif);
      } else if (simple) {
        added = pdf_add_simple_font(ctx, doc.raw(), engine_font, spec.encoding);
      } else {
        added = pdf_add_cid_font(ctx, doc.raw(), engine_font);
      }
    });
    if (!st) return fail(std::move(st.error()));
    PdfObject ref(added);
    TW_TRY(num, object_number(ref));
    xref = num;
  }

  // Registration on the page.
  const PdfObject* existing = page_fonts ? &*page_fonts : nullptr;
  TW_TRY(key, unique_resource_name(existing, "F"));
  TW_TRY(resources, ensure_page_resources(page));
  TW_TRY(sub, ensure_subdict(resources, doc, "Font", existing));
  TW_TRY(ref, new_indirect(doc, xref));
  if (auto s = dict_put(sub, key, ref); !s) return fail(std::move(s.error()));
  // Stored only once the page entry exists, so a failure in the steps above leaves the cache as it
  // was.
  doc.font_cache()[xref] = record;
  return FontResource{"/" + key, xref, record};
}

}  // namespace tw::pdf
