/*
 * Gives a finished PDF a fresh document-information dictionary and checks a PDF for metadata from
 * elsewhere. stamp_provenance loads the file, drops the old dictionary, adds the one built by
 * provenance_info under a new object number and saves over the same path. The audit's key list and
 * text prefixes mirror what provenance_info writes, so a change to one needs the other. A file
 * that still carries its source's dictionary has to be stamped before it is audited.
 */
#include "redact/stamp.hpp"

#include <chrono>
#include <utility>

#include "base/format.hpp"

namespace tw {
namespace {

using parse::PdfDict;
using parse::PdfRef;
using parse::PdfString;
using parse::PdfValue;

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Day 0 becomes 0000-03-01, so the leap day falls at the end of a counted year. For z = 0 the
  // sum is 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, which ends
  // as 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Years are counted from March here, so January and February belong to the next calendar year.
  if (m <= 2) ++y;
}

std::string two(unsigned v) { return v < 10 ? format("0{}", v) : format("{}", v); }

std::string key_text(const std::string& bytes) {
  // Invalid UTF-8 would break the message; each bad byte becomes U+FFFD.
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moving on by a single byte keeps what follows a broken sequence: C3 41 becomes U+FFFD and
      // then "A".
      ++i;
    }
  }
  return out;
}

// Null for a missing key and also for a value that is not a direct string; a reference is not
// followed.
const PdfString* string_at(const PdfDict& d, std::string_view key) {
  const PdfValue* v = d.get(key);
  return v ? std::get_if<PdfString>(&v->v) : nullptr;
}

}  // namespace

std::string pdf_date_text(int64_t unix_seconds) {
  // The clamp keeps the unsigned seconds below in range. 86399 gives day 0 and 23:59:59, so
  // "D:19700101235959Z".
  if (unix_seconds < 0) unix_seconds = 0;
  const int64_t days = unix_seconds / 86400;
  const auto secs = static_cast<unsigned>(unix_seconds % 86400);
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  std::string year = format("{}", y);
  while (year.size() < 4) year.insert(year.begin(), '0');
  return format("D:{}{}{}{}{}{}Z", year, two(m), two(d), two(secs / 3600), two(secs / 60 % 60), two(secs % 60));
}

PdfDict provenance_info(std::string_view mode, std::string_view date) {
  PdfDict d;
  auto lit = [](std::string_view s) { return PdfValue(PdfString{std::string(s), false}); };
  d.set("Producer", lit(kStampProducer));
  d.set("Creator", lit(kStampCreator));
  d.set("Title", lit(format("Geschwärzte Kopie ({})", mode)));
  d.set("Author", lit(""));
  d.set("Subject", lit(""));
  d.set("Keywords", lit(""));
  d.set("CreationDate", lit(date));
  d.set("ModDate", lit(date));
  return d;
}

std::expected<void, CommandError> stamp_provenance(const std::filesystem::path& path, std::string_view mode) {
  auto loaded = load_pdf_file(path);
  if (!loaded) return std::unexpected(CommandError::msg(format("provenance stamp: load output: {}", loaded.error())));
  PdfFile file = std::move(*loaded);
  // The old object is erased before the trailer entry goes, because `info` points into the
  // trailer. A dictionary written directly in the trailer disappears with the entry.
  if (const PdfValue* info = file.trailer.get("Info"))
    if (const auto* r = std::get_if<PdfRef>(&info->v)) file.objects.erase({r->num, r->gen});
  file.trailer.remove("Info");

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string date = pdf_date_text(static_cast<int64_t>(now));
  // One past the highest object number, so the new dictionary replaces no existing object.
  file.max_object_number += 1;
  const PdfObjectKey key{file.max_object_number, 0};
  file.objects[key] = PdfValue(provenance_info(mode, date));
  file.trailer.set("Info", PdfValue(PdfRef{key.first, 0}));

  if (auto s = save_pdf_file(file, path); !s)
    return std::unexpected(CommandError::msg(format("provenance stamp: save output: {}", s.error())));
  return {};
}

std::expected<void, CommandError> audit_pdf_file(const PdfFile& file) {
  // A trailer without /Info passes this part; the object checks below still run.
  if (const PdfValue* info_ref = file.trailer.get("Info")) {
    auto resolved = resolve_value(file, *info_ref);
    if (!resolved) return std::unexpected(CommandError::msg(format("sanitization audit: invalid /Info: {}", resolved.error())));
    const auto* info = std::get_if<PdfDict>(&(*resolved)->v);
    if (!info) return std::unexpected(CommandError::msg("sanitization audit: /Info is not a dictionary"));
    for (const auto& e : info->entries) {
      const std::string& k = e.key;
      if (k != "Title" && k != "Author" && k != "Subject" && k != "Keywords" && k != "Creator" && k != "Producer" &&
          k != "CreationDate" && k != "ModDate")
        return std::unexpected(CommandError::msg(format("sanitization audit: unexpected /Info key /{}", key_text(k))));
      // These keys may hold nothing but an empty direct string; text or any other kind of value is
      // a finding.
      if (k == "Author" || k == "Subject" || k == "Keywords") {
        const auto* s = std::get_if<PdfString>(&e.value.v);
        if (!s || !s->bytes.empty())
          return std::unexpected(CommandError::msg(format("sanitization audit: source metadata survives in /{}", k)));
      }
    }
    const std::pair<const char*, std::string_view> trusted[] = {
        {"Producer", "Tarnwerk"}, {"Creator", "Tarnwerk"}, {"Title", "Geschw"}};
    // A missing key fails like a wrong value. Prefixes are enough because the title goes on with
    // the mode, and "Geschw" stops before the umlaut.
    for (const auto& [k, prefix] : trusted) {
      const PdfString* s = string_at(*info, k);
      if (!s || !s->bytes.starts_with(prefix))
        return std::unexpected(CommandError::msg(format("sanitization audit: untrusted /Info /{}", k)));
    }
  }
  if (auto r = parse::audit_object_metadata(PdfValue(file.trailer), "trailer"); !r) return r;
  // Walks the whole object table, whether or not anything refers to the object.
  for (const auto& [key, v] : file.objects)
    if (auto r = parse::audit_object_metadata(v, format("object {} {}", key.first, key.second)); !r) return r;
  return {};
}

std::expected<void, CommandError> audit_info_metadata(const std::filesystem::path& path) {
  auto loaded = load_pdf_file(path);
  if (!loaded) return std::unexpected(CommandError::msg(format("sanitization audit: load output: {}", loaded.error())));
  return audit_pdf_file(*loaded);
}

}  // namespace tw
