// Metadata audit and stripping: JPEG segment walks, PNG chunks and PDF value trees.
#include "parse/image_meta.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw::parse {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

// The bytes come from a std::string, so a literal holding a zero byte needs the s suffix. Without
// it the conversion from const char* stops at the first zero and the rest of the payload is lost.
Bytes b(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// One marker segment with its big-endian length.
Bytes seg(std::uint8_t marker, const std::string& payload) {
  // The JPEG length field counts its own two bytes but not the marker. The 65-byte payload of
  // kQuant gives 67, stored as 00 43. The field has 16 bits, so a payload must stay at or below
  // 65533 bytes.
  const size_t len = payload.size() + 2;
  Bytes out{0xFF, marker, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Start and end markers stand alone without a length field, which is why they are not built with
// seg.
const Bytes kSoi{0xFF, 0xD8};
const Bytes kEoi{0xFF, 0xD9};
const Bytes kJfif = seg(0xE0, "JFIF\0\1\1\0\0\1\0\1\0\0"s);
const Bytes kExif = seg(0xE1, "Exif\0\0MM\0*\0\0\0\x08 Artist Max Muster"s);
// Shares marker E2 with the multi-picture case below, yet this one must stay and that one must go.
// The payload signature decides, not the marker number.
const Bytes kIcc = seg(0xE2, "ICC_PROFILE\0\1\1 profile bytes"s);
// An octal escape ends at the first character that is no octal digit, so \08BIM is a zero byte
// followed by the text 8BIM. Keep that in mind when editing the digits here.
const Bytes kIptc = seg(0xED, "Photoshop 3.0\08BIM\x04\x04\0\0\0\0\0\x10\x1c\x02\x50\0\x0bMax Muster"s);
const Bytes kComment = seg(0xFE, "written by Max Muster");
// XMP uses the same marker as Exif and is told apart by its namespace prefix. The two constants
// below cover payloads that start directly with the packet header, with and without a byte order
// mark.
const Bytes kXmp = seg(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"s);
const Bytes kXpacket = seg(0xE1, "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>");
const Bytes kBomXpacket = seg(0xE1, "\xEF\xBB\xBF<?xpacket begin=''?>");
const Bytes kQuant = seg(0xDB, std::string(65, '\x01'));
const Bytes kFrame = seg(0xC0, "\x08\0\x10\0\x10\x01\x01\x11\0"s);
// Scan header, then entropy data with a stuffed FF 00 and a restart marker.
const Bytes kScan = cat({seg(0xDA, "\x01\x01\0\0\x3f\0"s), Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56}});

// Adds the start marker but no end marker. Callers pass kEoi themselves, so a case can leave it
// out, repeat it or put bytes behind it.
Bytes jpeg(std::initializer_list<Bytes> segments) {
  Bytes out = kSoi;
  for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
  return out;
}

// Whole outputs are compared, so a kept segment must come through byte for byte and in its old
// place. The last rows fix the edges: a segment whose length of 0x4000 runs past the data is
// copied as it is, and bytes behind the end marker are dropped when a scan came before it but kept
// when none did.
TEST(StripJpeg, DropsMetadataSegmentsAndKeepsImage) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"exif and comment go, jfif and icc stay", jpeg({kJfif, kExif, kIcc, kComment, kQuant, kFrame, kScan, kEoi}),
       jpeg({kJfif, kIcc, kQuant, kFrame, kScan, kEoi})},
      {"xmp by namespace", jpeg({kJfif, kXmp, kScan, kEoi}), jpeg({kJfif, kScan, kEoi})},
      {"xmp packet", jpeg({kXpacket, kScan, kEoi}), jpeg({kScan, kEoi})},
      {"xmp packet after bom", jpeg({kBomXpacket, kScan, kEoi}), jpeg({kScan, kEoi})},
      {"iptc in photoshop block", jpeg({kJfif, kIptc, kScan, kEoi}), jpeg({kJfif, kScan, kEoi})},
      {"multi-picture index in app2", jpeg({seg(0xE2, "MPF\0\1\2"s), kScan, kEoi}), jpeg({kScan, kEoi})},
      {"json payload", jpeg({seg(0xEB, "{\"author\":\"Max\"}"), kScan, kEoi}), jpeg({kScan, kEoi})},
      {"signatures ignore ascii case", jpeg({seg(0xE1, "eXiF\0\0x"s), seg(0xE0, "jfif\0"s), kScan, kEoi}),
       jpeg({seg(0xE0, "jfif\0"s), kScan, kEoi})},
      {"app0 without jfif but with exif goes", jpeg({seg(0xE0, "Exif\0\0"s), kScan, kEoi}), jpeg({kScan, kEoi})},
      {"unknown app segment stays", jpeg({seg(0xEE, "Adobe\0d"s), kScan, kEoi}),
       jpeg({seg(0xEE, "Adobe\0d"s), kScan, kEoi})},
      {"bytes after the image data are dropped", cat({jpeg({kScan, kEoi}), b("Exif\0\0 trailing"s)}),
       jpeg({kScan, kEoi})},
      {"fill bytes are kept with their marker", jpeg({Bytes{0xFF}, kExif, Bytes{0xFF, 0xFF}, kQuant, kScan, kEoi}),
       jpeg({Bytes{0xFF, 0xFF}, kQuant, kScan, kEoi})},
      {"segment running past the end is copied", jpeg({kComment, Bytes{0xFF, 0xE1, 0x40, 0x00, 'E', 'x'}}),
       jpeg({Bytes{0xFF, 0xE1, 0x40, 0x00, 'E', 'x'}})},
      {"scan without end marker is copied to the end", jpeg({kExif, kScan}), jpeg({kScan})},
      {"stand-alone end marker keeps what follows", jpeg({kEoi, kExif, kEoi, b("tail")}),
       jpeg({kEoi, kEoi, b("tail")})},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_jpeg_metadata(c.in), c.out) << c.name;
}

TEST(StripJpeg, NonJpegComesBackUnchanged) {
  // Four ways to be no walkable JPEG: no bytes at all, a start marker followed by a lone FF
  // without a marker code, another format that merely contains the Exif signature, and a start
  // marker followed by something other than FF. The input must come back whole, even with metadata
  // text in it.
  for (const Bytes& in : {Bytes{}, Bytes{0xFF, 0xD8, 0xFF}, b("GIF89a Exif\0\0"s), Bytes{0xFF, 0xD8, 0x00, 0x01}}) {
    EXPECT_EQ(strip_jpeg_metadata(in), in);
  }
}

// The check is a separate question from stripping and the two differ on purpose in places: a
// comment is stripped but not reported. Text behind a scan that has no end marker still counts as
// scan data, so it gives no finding, while the same text behind an end marker does. Signatures are
// matched without regard to case here too.
TEST(JpegCheck, FindsMetadataWhereTheAuditLooks) {
  struct Case {
    const char* name;
    Bytes in;
    bool found;
  } cases[] = {
      {"exif segment", jpeg({kJfif, kExif, kScan, kEoi}), true},
      {"xmp segment", jpeg({kXmp, kScan, kEoi}), true},
      {"iptc segment", jpeg({kIptc, kScan, kEoi}), true},
      {"clean file", jpeg({kJfif, kIcc, kQuant, kFrame, kScan, kEoi}), false},
      // The audit leaves comments to the stripper.
      {"exif text inside a comment", jpeg({seg(0xFE, "Exif\0\0"s), kScan, kEoi}), false},
      {"exif behind the end of the image data", cat({jpeg({kScan, kEoi}), b("xx exif\0\0"s)}), true},
      {"exif behind a stand-alone end marker", cat({jpeg({kEoi}), b("MPF\0"s)}), true},
      {"xmp prefix behind the end", cat({jpeg({kScan, kEoi}), b("HTTP://NS.ADOBE.COM/xap")}), true},
      {"scan without end marker", cat({jpeg({kScan}), b("Exif\0\0"s)}), false},
      // Markers that do not parse fall back to a scan of the header part.
      {"broken structure with exif in the header", cat({kSoi, b("junk Exif\0\0 junk"s), kScan, kEoi}), true},
      {"broken structure, exif after the end", cat({kSoi, b("junk"), kScan, kEoi, b("Exif\0\0"s)}), true},
      {"broken structure, clean", cat({kSoi, b("junk"), kScan, kEoi}), false},
      {"segment length past the end", jpeg({Bytes{0xFF, 0xE1, 0x40, 0x00}, b("Exif\0\0"s)}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(jpeg_carries_metadata(c.in), c.found) << c.name;
}

// Ties the two functions together: what the stripper returns must satisfy the check. A signature
// added to the check alone would break this promise for files that carry it.
TEST(StripJpeg, StrippedFilesPassTheCheck) {
  for (const Bytes& in : {jpeg({kJfif, kExif, kIcc, kIptc, kXmp, kComment, kQuant, kScan, kEoi, b("Exif\0\0"s)}),
                          jpeg({kBomXpacket, kScan, kEoi})}) {
    // Without this the test would also pass on inputs in which the check finds nothing to begin
    // with.
    ASSERT_TRUE(jpeg_carries_metadata(in));
    EXPECT_FALSE(jpeg_carries_metadata(strip_jpeg_metadata(in)));
  }
}

// The length counts the data alone, not the type or the checksum. The checksum is the fixed text
// CRC!, so the expected results hold only while the chunk walk does not verify it.
Bytes png_chunk(const std::string& type, const std::string& data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  // Big-endian, with the casts cutting each shift down to its low byte. The 13 bytes of IHDR data
  // become 00 00 00 0D.
  Bytes out{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
  const std::string body = type + data + "CRC!";
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The walk ends at IEND, so the four bytes behind it survive. Before IEND, three leftover bytes
// cannot hold a length and a type and are dropped. A chunk that claims 256 bytes but has two is
// copied unread, while the text chunk in front of it is still removed.
TEST(StripImage, PngLosesTextAndExifChunksOnly) {
  const Bytes sig{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const Bytes ihdr = png_chunk("IHDR", std::string(13, '\x01'));
  // A time chunk is neither text nor Exif, so it has to survive. Its data has no zero byte, so a
  // plain literal keeps all seven bytes.
  const Bytes time = png_chunk("tIME", "\x07\xEA\x0C\x11\x01\x02\x03");
  const Bytes idat = png_chunk("IDAT", "pixels");
  const Bytes iend = png_chunk("IEND", "");
  const Bytes text = png_chunk("tEXt", "Author\0Max Muster"s);
  const Bytes ztxt = png_chunk("zTXt", "Comment\0\0xx"s);
  const Bytes itxt = png_chunk("iTXt", "XML:com.adobe.xmp\0\0\0\0\0<x/>"s);
  const Bytes exif = png_chunk("eXIf", "MM\0*"s);
  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"metadata chunks go", cat({sig, ihdr, text, time, ztxt, idat, itxt, exif, iend}),
       cat({sig, ihdr, time, idat, iend})},
      {"bytes after IEND stay", cat({sig, ihdr, idat, iend, b("tail")}), cat({sig, ihdr, idat, iend, b("tail")})},
      {"chunk running past the end is copied", cat({sig, ihdr, text, Bytes{0, 0, 1, 0}, b("IDATxx")}),
       cat({sig, ihdr, Bytes{0, 0, 1, 0}, b("IDATxx")})},
      {"fewer than 8 trailing bytes are left out", cat({sig, ihdr, b("abc")}), cat({sig, ihdr})},
      {"no png signature", b("\x89PNX\r\n\x1a\n tEXt"), b("\x89PNX\r\n\x1a\n tEXt")},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_image_metadata(c.in, "png"), c.out) << c.name;

  const Bytes j = jpeg({kExif, kScan, kEoi});
  EXPECT_EQ(strip_image_metadata(j, "jpeg"), jpeg({kScan, kEoi}));
  EXPECT_EQ(strip_image_metadata(j, "jpg"), jpeg({kScan, kEoi}));
  // The format name picks the walker, not the bytes: the same JPEG that loses its Exif as jpeg or
  // jpg comes back unchanged under a name without a walker.
  EXPECT_EQ(strip_image_metadata(j, "tiff"), j);
}

// ---- PDF value trees ----

PdfValue ref(std::uint32_t n) { return PdfRef{n, 0}; }
PdfValue arr(std::vector<PdfValue> v) { return PdfArray(std::move(v)); }
// Length is not derived from the bytes. Cases that depend on it put it into the dictionary
// themselves, so they can also leave it out or state a wrong one.
PdfValue stream(std::vector<PdfDictEntry> dict, const Bytes& bytes) {
  return PdfStream{PdfDict{std::move(dict)}, bytes, true};
}

// Turns the result into text so that the tables can compare it: an empty string means no finding.
// The default location is the one the expected messages below contain.
std::string audit(const PdfValue& v, std::string_view where = "12 0 R") {
  auto r = audit_object_metadata(v, where);
  return r ? std::string() : r.error().message();
}

// The rows fix the order of the checks. The kind of an object is tested before its keys, so the
// Filespec is reported as an object. A value is searched before the next key is looked at, so
// /Outlines deep inside Kids is reported ahead of the /OpenAction that follows Kids.
TEST(ObjectMetadata, ForbiddenKeysAndObjects) {
  const PdfValue page =
      pdf_dict({{"Type", pdf_name("Page")}, {"Annots", arr({ref(7), ref(8)})}, {"MediaBox", arr({0, 0, 595, 842})}});
  const PdfValue filespec = pdf_dict({{"Type", pdf_name("Filespec")}, {"EF", pdf_dict({{"F", ref(9)}})}});
  // The finding is the /A key of the annotation. The URI action inside it is no forbidden object,
  // as the row that audits such an action alone shows.
  const PdfValue link =
      pdf_dict({{"Subtype", pdf_name("Link")},
                {"A", pdf_dict({{"S", pdf_name("URI")}, {"URI", pdf_string("https://example.org")}})}});
  struct Case {
    const char* name;
    PdfValue value;
    std::string finding;
  } cases[] = {
      {"page annotations", page, "sanitization audit: forbidden /Annots at 12 0 R"},
      {"file specification before its keys", filespec, "sanitization audit: forbidden object at 12 0 R"},
      {"action key on a link", link, "sanitization audit: forbidden /A at 12 0 R"},
      {"uri action itself", pdf_dict({{"S", pdf_name("URI")}, {"URI", pdf_string("x")}}), ""},
      {"javascript action", pdf_dict({{"S", pdf_name("JavaScript")}}),
       "sanitization audit: forbidden object at 12 0 R"},
      {"type as a reference does not count", pdf_dict({{"Type", ref(4)}}), ""},
      {"subtype names the kind when type is no name",
       pdf_dict({{"Type", ref(4)}, {"Subtype", pdf_name("EmbeddedFile")}}),
       "sanitization audit: forbidden object at 12 0 R"},
      {"type wins over subtype", pdf_dict({{"Type", pdf_name("XObject")}, {"Subtype", pdf_name("Filespec")}}), ""},
      {"xmp stream", stream({{"Type", pdf_name("Metadata")}, {"Subtype", pdf_name("XML")}}, b("<x/>")),
       "sanitization audit: forbidden object at 12 0 R"},
      {"keys are case-sensitive", pdf_dict({{"annots", arr({})}, {"js", 1}}), ""},
      {"first finding in depth-first order",
       arr({pdf_dict({{"Kids", arr({pdf_dict({{"Outlines", ref(3)}})})}, {"OpenAction", ref(2)}})}),
       "sanitization audit: forbidden /Outlines at 12 0 R"},
      {"names a stream's dictionary key", stream({{"Thumb", ref(5)}}, b("q Q")),
       "sanitization audit: forbidden /Thumb at 12 0 R"},
  };
  // Not const, because stripping changes the value in place. Running the audit again on the same
  // value shows that one pass removes everything the audit objects to, not just its first finding.
  for (auto& c : cases) {
    EXPECT_EQ(audit(c.value), c.finding) << c.name;
    strip_object_metadata(c.value);
    EXPECT_EQ(audit(c.value), "") << c.name << " after stripping";
  }
  // The location is copied into the message as given, so it need not look like an object
  // reference.
  EXPECT_EQ(audit(page, "trailer"), "sanitization audit: forbidden /Annots at trailer");
}

TEST(ObjectMetadata, StripRemovesExactlyWhatIsForbidden) {
  PdfValue catalog = pdf_dict({{"Type", pdf_name("Catalog")},
                               {"Outlines", ref(3)},
                               {"Pages", ref(2)},
                               {"AcroForm", ref(4)},
                               {"Names", ref(5)},
                               {"OpenAction", arr({ref(6), pdf_name("Fit")})},
                               {"Lang", pdf_string("de")}});
  strip_object_metadata(catalog);
  EXPECT_EQ(catalog, pdf_dict({{"Type", pdf_name("Catalog")}, {"Pages", ref(2)}, {"Lang", pdf_string("de")}}));

  // An allowed action loses its /Next, which cuts the chain to further actions, and keeps its own
  // target.
  PdfValue action = pdf_dict({{"Type", pdf_name("Action")}, {"S", pdf_name("GoTo")}, {"Next", ref(9)}, {"D", ref(1)}});
  strip_object_metadata(action);
  EXPECT_EQ(action, pdf_dict({{"Type", pdf_name("Action")}, {"S", pdf_name("GoTo")}, {"D", ref(1)}}));

  PdfValue js = pdf_dict({{"S", pdf_name("JavaScript")}, {"JS", pdf_string("app.alert(1)")}});
  strip_object_metadata(js);
  // A forbidden object is emptied as a whole, so /S goes along with /JS. The caller still holds a
  // value, now an empty dictionary.
  EXPECT_EQ(js, pdf_dict({}));

  PdfValue attached = stream({{"Type", pdf_name("EmbeddedFile")}, {"Length", 4}}, b("data"));
  strip_object_metadata(attached);
  // For a forbidden stream the bytes go as well as the dictionary. Emptying the dictionary alone
  // would leave the attached data in the file.
  EXPECT_EQ(attached, stream({}, {}));
}

TEST(ObjectMetadata, JpegStreams) {
  const Bytes exif_jpeg = jpeg({kJfif, kExif, kScan, kEoi});
  const Bytes clean_jpeg = jpeg({kJfif, kScan, kEoi});
  // The length is a separate argument so that a case can pass one that does not match the data.
  auto image = [](PdfValue filter, const Bytes& data, std::int64_t length) {
    return stream({{"Type", pdf_name("XObject")},
                   {"Subtype", pdf_name("Image")},
                   {"Filter", std::move(filter)},
                   {"Length", length},
                   {"Width", 16}},
                  data);
  };
  const auto n = static_cast<std::int64_t>(exif_jpeg.size());

  PdfValue photo = image(pdf_name("DCTDecode"), exif_jpeg, n);
  EXPECT_EQ(audit(photo, "5 0 R"), "sanitization audit: image EXIF/XMP at 5 0 R");
  strip_object_metadata(photo);
  // Comparing the whole value shows that Length follows the shorter data and that the other
  // entries are left alone.
  EXPECT_EQ(photo, image(pdf_name("DCTDecode"), clean_jpeg, static_cast<std::int64_t>(clean_jpeg.size())));
  EXPECT_EQ(audit(photo), "");

  // An array with a single filter must be treated like the bare name.
  PdfValue single = image(arr({pdf_name("DCTDecode")}), exif_jpeg, n);
  EXPECT_NE(audit(single), "");
  strip_object_metadata(single);
  EXPECT_EQ(std::get<PdfStream>(single.v).bytes, clean_jpeg);

  // A chain of filters hides the JPEG from both.
  const PdfValue chained = image(arr({pdf_name("FlateDecode"), pdf_name("DCTDecode")}), exif_jpeg, n);
  PdfValue chained_copy = chained;
  // The bytes are a plain JPEG in spite of the declared Flate step, so the empty result shows that
  // the filter entry decides whether the data is examined.
  EXPECT_EQ(audit(chained), "");
  strip_object_metadata(chained_copy);
  EXPECT_EQ(chained_copy, chained);

  // Nothing to remove: bytes and even a wrong Length stay as they are.
  const PdfValue untouched = image(pdf_name("DCTDecode"), clean_jpeg, 999);
  PdfValue untouched_copy = untouched;
  strip_object_metadata(untouched_copy);
  EXPECT_EQ(untouched_copy, untouched);

  // Length is added when the stream had none.
  PdfValue no_length = stream({{"Filter", pdf_name("DCTDecode")}}, exif_jpeg);
  strip_object_metadata(no_length);
  // The new entry goes to the end of the dictionary, behind those already there.
  EXPECT_EQ(std::get<PdfStream>(no_length.v).dict.entries.back().key, "Length");
  EXPECT_EQ(*std::get<PdfStream>(no_length.v).dict.get("Length"), PdfValue(std::int64_t(clean_jpeg.size())));
}

TEST(ObjectMetadata, ForbiddenKeyTableIsTheSharedOne) {
  // Count, first and last entry pin the table, so adding or dropping a key has to be a deliberate
  // change here too.
  EXPECT_EQ(FORBIDDEN_KEYS.size(), 29u);
  EXPECT_EQ(FORBIDDEN_KEYS.front(), "Metadata");
  EXPECT_EQ(FORBIDDEN_KEYS.back(), "3D");
  for (std::string_view key : FORBIDDEN_KEYS) {
    // The value is a harmless name, so the finding can come from the key alone. The neighbour Keep
    // shows that the strip takes out one entry and not the dictionary.
    PdfValue v = pdf_dict({{"Keep", 1}, {std::string(key), pdf_name("X")}});
    EXPECT_EQ(audit(v, "o"), "sanitization audit: forbidden /" + std::string(key) + " at o");
    strip_object_metadata(v);
    EXPECT_EQ(v, pdf_dict({{"Keep", 1}}));
  }
}

}  // namespace
}  // namespace tw::parse
