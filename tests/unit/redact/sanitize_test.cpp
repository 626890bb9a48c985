// The second pass over an output: object reader/writer, sanitiser, stamp and audit,
// checked against the independent PDF tools.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <random>

#include "base/format.hpp"
#include "parse/image_meta.hpp"
#include "redact/redact_pdf.hpp"
#include "redact/sanitize.hpp"
#include "redact/stamp.hpp"
#include "loaded_fixture.hpp"
#include "redact_helpers.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::test;
using parse::PdfDict;
using parse::PdfStream;
using parse::PdfString;
using parse::PdfValue;

// Builds small PDFs in a temporary folder, sends them through sanitising, stamping or the whole
// export, and judges the result with outside tools and with the project's own object reader. The
// tools run as shell commands whose printed text is searched. Because a search for something
// absent also succeeds on empty text, the helpers and tests pair such checks with one for content
// that must be there. The audit cases skip the disk and work on a PdfFile assembled in memory,
// changed in one place per case.
std::string qpdf_json(const fs::path& p) { return run_command("qpdf --json " + shell_quote(p) + " 2>/dev/null"); }

// Searches qpdf's JSON rather than the raw bytes, because names inside compressed object streams
// are visible only after decoding. The ASSERT leaves just this helper: a caller carries on after
// it fails.
void expect_clean_output(const fs::path& out) {
  const std::string json = qpdf_json(out);
  ASSERT_FALSE(json.empty());
  // The search text includes both quotes, so a longer key that merely begins with a forbidden one
  // is no hit.
  for (std::string_view key : parse::FORBIDDEN_KEYS)
    EXPECT_EQ(json.find(format("\"/{}\"", key)), std::string::npos) << key;
  EXPECT_EQ(json.find("Max Muster"), std::string::npos);
  EXPECT_EQ(json.find("/EmbeddedFile"), std::string::npos);
  EXPECT_EQ(json.find("/Filespec"), std::string::npos);
  EXPECT_TRUE(qpdf_check(out)) << run_command("qpdf --check " + shell_quote(out) + " 2>&1");
  // Every incremental update appends its own startxref, so a count of one means no earlier
  // revision is still attached.
  EXPECT_EQ(count_of(read_file(out), "startxref"), 1u);
  // Guards against a result that is clean only because the page lost its content.
  EXPECT_NE(pdftotext(out).find("Hallo Welt"), std::string::npos);
}

// Returns the exiftool text of all JPEGs in `dir`, including any that lay there before, so a
// second extraction needs a fresh or emptied folder. With no JPEG the result is empty. mutool
// writes into the current directory, hence the cd, after which a relative `pdf` would no longer
// resolve.
std::string image_exif(const fs::path& pdf, const fs::path& dir) {
  // The image is the only DCT stream; mutool extracts it without re-encoding.
  run_command("cd " + shell_quote(dir) + " && mutool extract " + shell_quote(pdf) + " >/dev/null 2>&1");
  std::string all;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jpg") all += run_command("exiftool " + shell_quote(e.path()) + " 2>/dev/null");
  return all;
}

// Takes the first match of the key with its colon and returns the rest of that line without
// leading blanks. For "Creator:  X\n" the key has 7 letters, the search for a non-blank starts at
// 8, finds 10 and yields "X". A missing field gives an empty string, so a comparison of two fields
// needs a separate check that one is filled.
std::string pdfinfo_field(const std::string& info, std::string_view key) {
  const size_t p = info.find(std::string(key) + ":");
  if (p == std::string::npos) return {};
  size_t s = info.find_first_not_of(' ', p + key.size() + 1);
  return info.substr(s, info.find('\n', s) - s);
}

TEST(Sanitize, StripsEveryForbiddenThingAndTheHistory) {
  TempDir dir;
  const fs::path out = dir / "out.pdf";
  write_file(out, loaded_fixture());
  // Two startxref marks show that the fixture really carries an appended revision; without that
  // the later count of one would prove nothing.
  ASSERT_EQ(count_of(read_file(out), "startxref"), 2u);
  ASSERT_NE(image_exif(out, dir / ".").find("Max Muster"), std::string::npos);  // the fixture carries EXIF
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".jpg") fs::remove(e.path());

  ASSERT_TRUE(sanitize_pdf_output(out));
  expect_clean_output(out);
  // Sanitising alone leaves no document information at all; a new dictionary appears only once the
  // file is stamped.
  EXPECT_EQ(qpdf_json(out).find("\"/Info\""), std::string::npos);
  const fs::path ex = dir / "ex";
  fs::create_directory(ex);
  const std::string exif = image_exif(out, ex);
  EXPECT_NE(exif.find("JPEG"), std::string::npos) << exif;  // the picture stays
  EXPECT_EQ(exif.find("Max Muster"), std::string::npos) << exif;
  EXPECT_EQ(exif.find("GPS"), std::string::npos) << exif;

  // Only the page tree, the page, its content, font, image and the structure tree (its
  // elements without their texts) survive the prune.
  auto file = load_pdf_file(out);
  ASSERT_TRUE(file) << file.error();
  std::vector<uint32_t> nums;
  for (const auto& [k, v] : file->objects) nums.push_back(k.first);
  // The gaps in the numbers are part of the expectation: surviving objects keep their numbers,
  // since a renumbered file would run from 1 to 9.
  EXPECT_EQ(nums, (std::vector<uint32_t>{1, 2, 3, 4, 11, 13, 19, 20, 21}));
  const auto& figure = std::get<PdfDict>(file->objects.at({20, 0}).v);
  EXPECT_NE(figure.name("S"), nullptr);
  EXPECT_EQ(figure.get("Alt"), nullptr);
  const auto& image = std::get<PdfStream>(file->objects.at({11, 0}).v);
  // Removing EXIF shortens the JPEG, so Length has to follow the new byte count or readers would
  // look for the stream's end in the wrong place.
  EXPECT_EQ(std::get<int64_t>(image.dict.get("Length")->v), static_cast<int64_t>(image.bytes.size()));
}

TEST(Sanitize, ReadsObjectAndCrossReferenceStreams) {
  TempDir dir;
  const fs::path plain = dir / "plain.pdf";
  const fs::path out = dir / "out.pdf";
  write_file(plain, loaded_fixture());
  // qpdf packs the objects into object streams, which can only be located through a
  // cross-reference stream, so this one input exercises both readers.
  run_command("qpdf --object-streams=generate " + shell_quote(plain) + " " + shell_quote(out) + " 2>&1");
  // Without this check the test would also pass on an ordinary file and never reach the object
  // stream reader.
  ASSERT_NE(read_file(out).find("/ObjStm"), std::string::npos);
  ASSERT_TRUE(sanitize_pdf_output(out));
  expect_clean_output(out);
  EXPECT_EQ(read_file(out).find("/ObjStm"), std::string::npos);
}

TEST(Sanitize, ExportRunsTheWholeProof) {
  TempDir dir;
  const fs::path in = dir / "akte.pdf";
  const fs::path out = dir / "akte_redigiert.pdf";
  write_file(in, loaded_fixture());
  // The box map is empty: an export that covers nothing must still come out sanitised and stamped.
  auto r = redact_pdf(RedactRequest(in.string(), out.string(), {}, {}, false));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->output_usable) << (r->verification.error ? *r->verification.error : "");
  EXPECT_EQ(r->verification.error, std::nullopt);
  expect_clean_output(out);
  const fs::path ex = dir / "ex";
  fs::create_directory(ex);
  EXPECT_EQ(image_exif(out, ex).find("GPS"), std::string::npos);

  const std::string info = run_command("pdfinfo -isodates " + shell_quote(out) + " 2>/dev/null");
  // The stamp holds raw UTF-8, which pdfinfo reads as PDFDocEncoding: only the ASCII
  // start is compared there, the bytes through the object reader.
  EXPECT_EQ(pdfinfo_field(info, "Producer").rfind("Tarnwerk Desktop ", 0), 0u) << info;
  EXPECT_EQ(pdfinfo_field(info, "Creator"), "Tarnwerk Desktop") << info;
  auto file = load_pdf_file(out);
  ASSERT_TRUE(file) << file.error();
  // The trailer holds a reference, not the dictionary itself. The outer result unwraps to a
  // pointer into `file`, so `file` has to outlive `d`.
  auto info_dict = resolve_value(*file, *file->trailer.get("Info"));
  ASSERT_TRUE(info_dict);
  const auto& d = std::get<PdfDict>((*info_dict)->v);
  EXPECT_EQ(std::get<PdfString>(d.get("Producer")->v).bytes, kStampProducer);
  EXPECT_EQ(std::get<PdfString>(d.get("Title")->v).bytes, "Geschwärzte Kopie (Schwärzen)");
  // Comes before the comparison of the two dates, because two missing fields would both be empty
  // and count as equal.
  EXPECT_FALSE(pdfinfo_field(info, "CreationDate").empty()) << info;
  EXPECT_EQ(pdfinfo_field(info, "CreationDate"), pdfinfo_field(info, "ModDate")) << info;
  EXPECT_TRUE(audit_info_metadata(out));
}

TEST(Sanitize, UnloadableFileIsLeftAlone) {
  TempDir dir;
  const fs::path p = dir / "x.pdf";
  write_file(p, "kein PDF");
  auto r = sanitize_pdf_output(p);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix; what follows it is the loader's own message.
  EXPECT_EQ(r.error().message().rfind("sanitize: load output: ", 0), 0u) << r.error().message();
  EXPECT_EQ(read_file(p), "kein PDF");
}

// Tries each length from 20 to 399 and compares the decision with an independent zlib run. The
// text is random over four letters, so short pieces gain too little and longer ones gain enough,
// and the fixed seed gives the same text on every run.
TEST(Sanitize, CompressesOnlyWhenItSavesMoreThanNineteenBytes) {
  std::mt19937 rng(7);
  std::string pool;
  for (int i = 0; i < 400; ++i) pool.push_back(static_cast<char>('a' + rng() % 4));
  // Level 9 has to match the level used by the code under test, since the packed length is
  // compared exactly. compress2 replaces `cap`, the buffer size, with the size actually written.
  auto zsize = [](const std::string& s) {
    uLongf cap = compressBound(s.size());
    std::vector<Bytef> z(cap);
    compress2(z.data(), &cap, reinterpret_cast<const Bytef*>(s.data()), s.size(), 9);
    return static_cast<size_t>(cap);
  };
  bool saw_equal = false, saw_below = false, saw_above = false;
  for (size_t n = 20; n < pool.size(); ++n) {
    const std::string data = pool.substr(0, n);
    const size_t z = zsize(data);
    PdfStream st{PdfDict{}, std::vector<uint8_t>(data.begin(), data.end()), true};
    compress_stream_if_smaller(st);
    const bool packed = st.dict.get("Filter") != nullptr;
    // The limit is strict: with z = 40, a stream of 59 bytes stays as it is and one of 60 is
    // packed.
    EXPECT_EQ(packed, z + 19 < n) << n;
    if (packed) {
      EXPECT_EQ(std::get<int64_t>(st.dict.get("Length")->v), static_cast<int64_t>(z));
    }
    saw_equal |= z + 19 == n;
    saw_below |= z + 19 < n;
    saw_above |= z + 19 > n;
  }
  // Both sides of the limit must have occurred. Whether a length hits it exactly depends on the
  // data, so that flag is not asserted.
  EXPECT_TRUE(saw_below && saw_above);
  (void)saw_equal;
  // A filtered stream is never touched.
  PdfStream filtered{PdfDict{}, std::vector<uint8_t>(300, 'a'), true};
  // 300 equal letters would shrink far below the limit, so the unchanged size is due to the Filter
  // entry alone.
  filtered.dict.set("Filter", parse::pdf_name("ASCIIHexDecode"));
  compress_stream_if_smaller(filtered);
  EXPECT_EQ(filtered.bytes.size(), 300u);
}

TEST(PdfObjects, StringsNamesAndOrderRoundTrip) {
  const std::string pdf = pdf_with(
      {{1, "<</Type /Catalog /Pages 2 0 R /Zeta (a\\(b\\)\\\\c) /Hex <C3A46F> /Utf (Schw\xC3\xA4rzung) "
           "/N#20ame /A#23B /R -0.5 /I 12>>"},
       {2, "<</Type /Pages /Kids [] /Count 0>>"}},
      " /Size 3 /Root 1 0 R");
  auto file = read_pdf_file(pdf);
  ASSERT_TRUE(file) << file.error();
  const auto& cat = std::get<PdfDict>(file->objects.at({1, 0}).v);
  std::vector<std::string> keys;
  for (const auto& e : cat.entries) keys.push_back(e.key);
  // Keys keep the order of the file and are compared decoded: #20 has become a blank.
  EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Pages", "Zeta", "Hex", "Utf", "N ame", "R", "I"}));
  const std::string written = write_pdf_value(file->objects.at({1, 0}));
  // Writing keeps each string's form, hex or literal, and escapes blank and # in names again. A
  // delimiter such as / or ( needs no blank before it, but the writer still puts one between key
  // and value.
  EXPECT_EQ(written,
            "<</Type /Catalog/Pages 2 0 R/Zeta (a\\(b\\)\\\\c)/Hex <C3A46F>/Utf (Schw\xC3\xA4rzung)/N#20ame /A#23B/R "
            "-0.5/I 12>>");
  auto again = read_pdf_file(write_pdf_file(*file));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->objects, file->objects);
}

TEST(Stamp, DateTextIsUtcZeroPadded) {
  EXPECT_EQ(pdf_date_text(0), "D:19700101000000Z");
  // A time before 1970 is clamped to the epoch instead of giving a negative field.
  EXPECT_EQ(pdf_date_text(-5), "D:19700101000000Z");
  // 29 February 2000 exists because the year is divisible by 400; a plain century rule would give
  // 1 March.
  EXPECT_EQ(pdf_date_text(951782400), "D:20000229000000Z");
  EXPECT_EQ(pdf_date_text(1700000000), "D:20231114221320Z");
  // Lies above 2147483647, so a signed 32-bit time would overflow here.
  EXPECT_EQ(pdf_date_text(4102444799), "D:20991231235959Z");
}

TEST(Stamp, EightLiteralKeysInOrder) {
  TempDir dir;
  const fs::path p = dir / "x.pdf";
  write_file(p, pdf_with({{1, "<</Type /Catalog /Pages 2 0 R>>"}, {2, "<</Type /Pages /Kids [] /Count 0>>"},
                          {3, "<</Author (Alt)>>"}},
                         " /Size 4 /Root 1 0 R /Info 3 0 R"));
  ASSERT_TRUE(stamp_provenance(p, "TR-RESISCAN"));
  const std::string bytes = read_file(p);
  EXPECT_EQ(bytes.find("3 0 obj"), std::string::npos);  // the old information is gone
  const size_t at = bytes.find("<</Producer");
  ASSERT_NE(at, std::string::npos);
  // Cuts up to and including the first >>, which works because no stamped string contains that
  // pair.
  const std::string dict = bytes.substr(at, bytes.find(">>", at) + 2 - at);
  const size_t d = dict.find("(D:");
  ASSERT_NE(d, std::string::npos);
  // The clock decides the date, so it is read from the output: bracket, "D:", 14 digits, Z and
  // bracket make 19 characters, with Z at index 17. Using it twice below also demands that both
  // dates are equal.
  const std::string date = dict.substr(d, 19);
  EXPECT_EQ(dict, "<</Producer (Tarnwerk Desktop — §203-lokale Schwärzung)/Creator (Tarnwerk Desktop)/Title "
                  "(Geschwärzte Kopie \\(TR-RESISCAN\\))/Author ()/Subject ()/Keywords ()/CreationDate " +
                      date + "/ModDate " + date + ">>");
  EXPECT_EQ(date.back(), ')');
  EXPECT_EQ(date[17], 'Z');
  // The new dictionary takes the number after the highest one in use, 3, although the old object 3
  // is dropped.
  EXPECT_NE(bytes.find("/Info 4 0 R"), std::string::npos);
  EXPECT_TRUE(qpdf_check(p));
  EXPECT_TRUE(audit_info_metadata(p));
}

// Smallest file the audit accepts: a catalog as object 1 and the information dictionary as object
// 2, both reached through the trailer. Tests that need a defect overwrite one of these entries
// afterwards.
PdfFile stamped_file(std::vector<std::pair<std::string, PdfValue>> info) {
  PdfFile f;
  f.objects[{1, 0}] = PdfValue(parse::pdf_dict({{"Type", parse::pdf_name("Catalog")}}));
  PdfDict d;
  for (auto& [k, v] : info) d.set(k, std::move(v));
  f.objects[{2, 0}] = PdfValue(std::move(d));
  f.trailer.set("Root", PdfValue(parse::PdfRef{1, 0}));
  f.trailer.set("Info", PdfValue(parse::PdfRef{2, 0}));
  return f;
}

TEST(Audit, FirstFindingWins) {
  const auto s = [](std::string_view t) { return parse::pdf_string(t); };
  // Starts from the entries the stamp itself produces, so each case differs from a valid stamp
  // only where it says so.
  const auto good = [&] {
    std::vector<std::pair<std::string, PdfValue>> v;
    for (auto& e : provenance_info("Schwärzen", "D:20260101000000Z").entries) v.emplace_back(e.key, e.value);
    return v;
  };
  struct Case {
    std::vector<std::pair<std::string, PdfValue>> info;
    std::string expected;  // empty: passes
  };
  // Replaces the value of an existing key in place and appends an unknown one, leaving the order
  // of the others as it was.
  auto with = [&](std::string key, PdfValue v) {
    auto i = good();
    bool found = false;
    for (auto& [k, val] : i)
      if (k == key) val = v, found = true;
    if (!found) i.emplace_back(key, v);
    return i;
  };
  // A name object where a string belongs is rejected like a wrong text, and an unknown key is
  // refused even with an empty value. The byte \xff is not valid UTF-8 and shows up in the message
  // as U+FFFD. In the last case Producer is missing, which counts as untrusted.
  const std::vector<Case> cases = {
      {good(), ""},
      {with("Author", s("Max Muster")), "sanitization audit: source metadata survives in /Author"},
      {with("Keywords", parse::pdf_name("x")), "sanitization audit: source metadata survives in /Keywords"},
      {with("Custom\xff", s("")), "sanitization audit: unexpected /Info key /Custom\xEF\xBF\xBD"},
      {with("Title", s("Akte")), "sanitization audit: untrusted /Info /Title"},
      {with("Producer", parse::pdf_name("Tarnwerk")), "sanitization audit: untrusted /Info /Producer"},
      {{{"Title", s("Geschw")}}, "sanitization audit: untrusted /Info /Producer"},
  };
  for (const auto& c : cases) {
    auto r = audit_pdf_file(stamped_file(c.info));
    if (c.expected.empty())
      EXPECT_TRUE(r) << r.error().message();
    else
      EXPECT_EQ(r ? std::string() : r.error().message(), c.expected);
  }
  PdfFile dangling = stamped_file(good());
  // Object 9 does not exist, so the reference cannot be resolved. That is a different finding from
  // a reference that resolves to something other than a dictionary, tested next.
  dangling.trailer.set("Info", PdfValue(parse::PdfRef{9, 0}));
  auto r = audit_pdf_file(dangling);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("sanitization audit: invalid /Info: ", 0), 0u);
  PdfFile not_dict = stamped_file(good());
  not_dict.objects[{2, 0}] = parse::pdf_string("x");
  EXPECT_EQ(audit_pdf_file(not_dict).error().message(), "sanitization audit: /Info is not a dictionary");

  // An image that still points to metadata is found where it sits.
  PdfFile meta = stamped_file(good());
  PdfStream img;
  img.dict.set("Subtype", parse::pdf_name("Image"));
  img.dict.set("Metadata", PdfValue(parse::PdfRef{1, 0}));
  // No page refers to this image, so the audit can find it only by going through the object map
  // itself.
  meta.objects[{5, 0}] = PdfValue(std::move(img));
  auto m = audit_pdf_file(meta);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message().find("object 5 0"), std::string::npos) << m.error().message();
}

}  // namespace
}  // namespace tw
