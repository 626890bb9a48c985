/*
 * Makes a PDF/A copy by running Ghostscript on a version of the input without document
 * information, then rewriting the metadata of the result and checking it. The input's information
 * is read first, travels past Ghostscript in a dictionary and returns as both the XMP packet and a
 * new Info object. The copy must then show the same number of pages and no word that its input
 * page lacks. All intermediate files live in a temporary folder beside the output, and the output
 * path is touched only by the last rename, so an earlier failure leaves an existing file there as
 * it was.
 */
#include "pdfa/convert.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "base/file_io.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "pdfa/child_process.hpp"
#include "pdfengine/text_page.hpp"
#include "pdfengine_bridge/open_pdf.hpp"
#include "redact/sanitize.hpp"
#include "redact/stamp.hpp"

namespace tw::pdfa {

namespace fs = std::filesystem;
using parse::PdfDict;
using parse::PdfRef;
using parse::PdfStream;
using parse::PdfString;
using parse::PdfValue;

namespace {

// The bare std::unexpected converts to an expected of any value type, so functions with different
// results can return it directly.
std::unexpected<CommandError> fail(std::string text) { return std::unexpected(CommandError::msg(std::move(text))); }

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// counts as no file.
bool is_plain_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A new file in the private work folder.
std::expected<void, IoError> write_file_bytes(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes an existing name an error, so nothing is overwritten or appended to.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  size_t done = 0;
  // write may take fewer bytes than asked, so each round continues at `done`; an interrupted call
  // is simply repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(e));
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before success is reported, as the finished copy is renamed over the
  // output right after this returns.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

// Decodes and encodes again one code point at a time. The loop has no step of its own:
// next_code_point moves `i` forward.
std::string lossy(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) text::append_utf8(out, text::next_code_point(bytes, i));
  return out;
}

// A private folder beside the output (same file system, so the result is renamed into
// place in one step), removed with everything in it.
class WorkFolder {
 public:
  static std::expected<WorkFolder, std::string> create(const fs::path& beside) {
    // A bare file name such as "out.pdf" has an empty parent, which stands for the current
    // directory.
    fs::path parent = beside.parent_path();
    if (parent.empty()) parent = ".";
    std::string pattern = (parent / ".tarnwerk-pdfa-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable string, and `pattern` then holds
    // the real folder name.
    if (!::mkdtemp(pattern.data())) return std::unexpected(IoError::from_errno(errno).display);
    return WorkFolder(fs::path(pattern));
  }
  // The source's path is cleared, so its destructor returns early and does not delete the folder
  // the new owner still uses.
  WorkFolder(WorkFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// Ghostscript's own words for a PDF/A run it gave up, even when it exits with 0.
bool reports_abort(std::string_view messages) {
  return messages.find("aborting conversion") != std::string_view::npos ||
         messages.find("PDF/A processing aborted") != std::string_view::npos;
}

std::string ghostscript_failure(const ChildResult& run) {
  std::string messages = text::trim_white_space(lossy(run.err));
  // Standard output is quoted only for a run that exited with 0 and left standard error empty, as
  // an abort may be reported there. With another exit code and no error text, the German sentence
  // stands alone.
  if (messages.empty() && run.exit_code == 0) messages = text::trim_white_space(lossy(run.out));
  constexpr size_t kKeep = 4000;
  if (messages.size() > kKeep) messages = messages.substr(0, kKeep) + " …";
  std::string text = "Ghostscript konnte kein PDF/A erzeugen.";
  if (!messages.empty()) text += " " + messages;
  return text;
}

// A text string of the document information as UTF-8: UTF-16BE with its mark, UTF-8
// with or without its mark, else PDFDocEncoding read as Latin-1.
std::string info_text(const std::string& bytes) {
  // The UTF-16 mark is tested first: FE and FF never occur in valid UTF-8, so such a string would
  // otherwise fall through to the Latin-1 branch.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return text::utf16_to_utf8(std::string_view(bytes).substr(2), text::ByteOrder::big_endian);
  }
  std::string_view s(bytes);
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  if (text::is_valid_utf8(s)) return std::string(s);
  std::string out;
  // Each byte is taken as the code point of the same number: 0xE4 becomes U+00E4, written as the
  // two bytes C3 A4.
  for (unsigned char c : s) text::append_utf8(out, c);
  return out;
}

// Works in one pass over the input, so the ampersands it inserts are not escaped again. Multi-byte
// UTF-8 passes through unchanged, since its bytes never equal one of the four ASCII characters.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// "D:YYYYMMDDHHmmSS" with "Z" or an offset → "YYYY-MM-DDTHH:mm:SS" with "Z" or "+hh:mm".
std::optional<std::string> xmp_date(std::string_view d) {
  if (d.starts_with("D:")) d.remove_prefix(2);
  // The date must be complete down to the seconds; shorter forms that PDF permits, such as a year
  // alone, give no value.
  if (d.size() < 14) return std::nullopt;
  for (size_t i = 0; i < 14; ++i) {
    if (d[i] < '0' || d[i] > '9') return std::nullopt;
  }
  std::string out = format("{}-{}-{}T{}:{}:{}", d.substr(0, 4), d.substr(4, 2), d.substr(6, 2), d.substr(8, 2),
                           d.substr(10, 2), d.substr(12, 2));
  std::string_view zone = d.substr(14);
  // A date without a zone is written as UTC.
  if (zone.empty() || zone.starts_with('Z')) return out + "Z";
  // The apostrophe must be at index 3 and two characters must follow it: "+01'00'" and "+01'00"
  // both give "+01:00", while "+01'" is rejected.
  if ((zone[0] == '+' || zone[0] == '-') && zone.size() >= 6 && zone[3] == '\'') {
    return out + format("{}{}:{}", zone[0], zone.substr(1, 2), zone.substr(4, 2));
  }
  return std::nullopt;
}

// Every key here has a counterpart in xmp_packet. A key added to only one of the two would make
// the Info dictionary and the XMP disagree.
constexpr std::string_view kInfoKeys[] = {"Title", "Author", "Subject", "Keywords",
                                          "Creator", "Producer", "CreationDate", "ModDate"};

// The input's document information as it is to reappear: non-empty text strings of
// the standard keys; dates only when XMP can carry them.
PdfDict carried_info(const PdfFile& file) {
  PdfDict out;
  // A missing, unresolvable or non-dictionary Info is no error; the result is then empty and the
  // copy gets no Info object.
  const PdfValue* ref = file.trailer.get("Info");
  if (!ref) return out;
  auto resolved = resolve_value(file, *ref);
  if (!resolved) return out;
  const auto* info = std::get_if<PdfDict>(&(*resolved)->v);
  if (!info) return out;
  for (std::string_view key : kInfoKeys) {
    const PdfValue* v = info->get(key);
    const auto* s = v ? std::get_if<PdfString>(&v->v) : nullptr;
    if (!s || s->bytes.empty()) continue;
    if ((key == "CreationDate" || key == "ModDate") && !xmp_date(s->bytes)) continue;
    // The value is kept in its PDF form, so the new Info has the input's own encoding; only
    // xmp_packet converts it to UTF-8.
    out.set(key, *v);
  }
  return out;
}

// Builds the whole packet from the carried information, so both places in the copy tell the same.
// Absent keys leave out their element, while format, part and conformance are always written.
std::string xmp_packet(const PdfDict& info, int part) {
  auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const PdfValue* v = info.get(key);
    const auto* s = v ? std::get_if<PdfString>(&v->v) : nullptr;
    if (!s) return std::nullopt;
    // Decoding comes before escaping, because xml_escape looks at single bytes and would damage
    // UTF-16 text.
    return xml_escape(info_text(s->bytes));
  };
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n";
  if (auto v = text_of("Producer")) x += format("<pdf:Producer>{}</pdf:Producer>\n", *v);
  if (auto v = text_of("Keywords")) x += format("<pdf:Keywords>{}</pdf:Keywords>\n", *v);
  if (auto v = text_of("Creator")) x += format("<xmp:CreatorTool>{}</xmp:CreatorTool>\n", *v);
  for (auto [key, tag] : {std::pair{"CreationDate", "xmp:CreateDate"}, std::pair{"ModDate", "xmp:ModifyDate"}}) {
    const PdfValue* v = info.get(key);
    if (const auto* s = v ? std::get_if<PdfString>(&v->v) : nullptr) {
      if (auto d = xmp_date(s->bytes)) x += format("<{}>{}</{}>\n", tag, *d, tag);
    }
  }
  x += "<dc:format>application/pdf</dc:format>\n";
  if (auto v = text_of("Title")) {
    x += format("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">{}</rdf:li></rdf:Alt></dc:title>\n", *v);
  }
  if (auto v = text_of("Author")) x += format("<dc:creator><rdf:Seq><rdf:li>{}</rdf:li></rdf:Seq></dc:creator>\n", *v);
  if (auto v = text_of("Subject")) {
    x += format("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">{}</rdf:li></rdf:Alt></dc:description>\n", *v);
  }
  // Conformance is constant because convert_to_pdfa accepts only the "b" profiles.
  x += format("<pdfaid:part>{}</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>\n", part);
  x += "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return x;
}

// The catalog's metadata stream key, when the catalog names one.
std::optional<parse::PdfRef> catalog_metadata(const PdfFile& file) {
  const PdfValue* root = file.trailer.get("Root");
  const auto* root_ref = root ? std::get_if<PdfRef>(&root->v) : nullptr;
  if (!root_ref) return std::nullopt;
  auto it = file.objects.find({root_ref->num, root_ref->gen});
  if (it == file.objects.end()) return std::nullopt;
  const auto* catalog = std::get_if<PdfDict>(&it->second.v);
  // A catalog without output intents gives no value even if it names metadata, so the caller's one
  // check covers both things PDF/A needs.
  if (!catalog || !catalog->get("OutputIntents")) return std::nullopt;
  const PdfValue* meta = catalog->get("Metadata");
  const auto* ref = meta ? std::get_if<PdfRef>(&meta->v) : nullptr;
  if (!ref) return std::nullopt;
  return *ref;
}

bool claims_part(std::string_view xmp, int part) {
  // The part may be an attribute in either kind of quotes or an element. This is a plain text
  // search, so a spelling with extra spaces does not count.
  for (const std::string& form : {format("pdfaid:part='{}'", part), format("pdfaid:part=\"{}\"", part),
                                  format("<pdfaid:part>{}</pdfaid:part>", part)}) {
    if (xmp.find(form) != std::string_view::npos) return true;
  }
  return false;
}

// Words of each page, as the engine's text layer gives them.
std::expected<std::vector<std::set<std::string>>, CommandError> page_words(std::string_view bytes) {
  // Input and copy both go through this same engine, so their words are split alike and can be
  // compared.
  auto doc = pdf::open_pdf_document(bytes, std::nullopt);
  if (!doc) return std::unexpected(doc.error());
  auto count = pdf::page_count(*doc);
  if (!count) return std::unexpected(CommandError::msg(count.error().display()));
  std::vector<std::set<std::string>> pages;
  for (int32_t i = 0; i < *count; ++i) {
    auto page = pdf::load_page(*doc, i);
    if (!page) return std::unexpected(CommandError::msg(page.error().display()));
    auto tp = pdf::new_text_page(*page);
    if (!tp) return std::unexpected(CommandError::msg(tp.error().display()));
    // A set keeps neither order nor repeats, so text that is merely written in another order still
    // compares equal.
    std::set<std::string> words;
    for (auto& w : pdf::text_page_words(*tp)) words.insert(std::move(w.text));
    pages.push_back(std::move(words));
  }
  return pages;
}

}  // namespace

std::string pdfa_result_json(const PdfaResult& r) {
  json::Writer w;
  w.begin_object();
  w.key("outPath").string(r.out_path);
  w.key("profile").string(r.profile);
  w.key("compliant").boolean(r.compliant);
  w.key("validator").string(r.validator);
  w.end_object();
  return w.take();
}

// Compares component by component without touching the disk. Empty components are skipped, so
// "a/b/" equals "a/b", but "a/./b" does not, and links are not resolved.
bool same_path(const fs::path& a, const fs::path& b) {
  auto ia = a.begin(), ib = b.begin();
  auto skip_empty = [](fs::path::iterator& it, const fs::path& p) {
    while (it != p.end() && it->empty()) ++it;
  };
  for (;;) {
    skip_empty(ia, a);
    skip_empty(ib, b);
    // Equal only if both paths end together; "a" against "a/b" stops here with false.
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (*ia != *ib) return false;
    ++ia;
    ++ib;
  }
}

// Puts the real colour profile path into Ghostscript's definition template and removes its title.
// A template without the expected declaration is an error, since the run would otherwise use the
// placeholder path.
std::expected<std::string, CommandError> pdfa_definition(std::string_view tmpl, const std::string& icc_path) {
  const size_t decl = tmpl.find("/ICCProfile (");
  if (decl == std::string_view::npos) return fail("PDF/A-Definition enthält keine ICCProfile-Deklaration.");
  // `open` is the index of the opening parenthesis: the searched prefix has 12 characters, so a
  // declaration at 100 gives 112.
  const size_t open = decl + std::string_view("/ICCProfile ").size();
  const size_t close = tmpl.find(')', open);
  if (close == std::string_view::npos) return fail("PDF/A-ICCProfile-Deklaration ist ungültig.");
  std::string escaped;
  for (char c : icc_path) {
    // A backslash starts an escape in a PostScript string, so it becomes a slash; parentheses are
    // escaped so that they cannot end the string early. "gs (x)" becomes "gs \(x\)".
    if (c == '\\') escaped += '/';
    else if (c == '(') escaped += "\\(";
    else if (c == ')') escaped += "\\)";
    else escaped.push_back(c);
  }
  std::string out(tmpl.substr(0, open));
  out += "(" + escaped + ")";
  out += tmpl.substr(close + 1);
  // The template's placeholder title ("Title") would become the copy's title; the copy
  // gets the input's own information back afterwards instead.
  const size_t docinfo = out.find("/DOCINFO pdfmark");
  const size_t title = out.find("/Title (");
  // Only a title in front of the DOCINFO mark is cut, so a later match elsewhere in the template
  // stays.
  if (docinfo != std::string::npos && title != std::string::npos && title < docinfo) {
    const size_t end = out.find(')', title);
    // The closing parenthesis goes too: "/Title (Title)" at 40 ends at 53, and 53 + 1 - 40 removes
    // its 14 characters.
    if (end != std::string::npos && end < docinfo) out.erase(title, end + 1 - title);
  }
  return out;
}

// Runs the stages in order: locate the tools, read the input, convert, rewrite metadata, check,
// publish. Each stage returns its own German message on failure. The installation and input checks
// come before the work folder is created, so those failures leave nothing to clean up. The parent
// folder of `out_path` must exist, because the work folder is made in it.
std::expected<PdfaResult, CommandError> convert_to_pdfa(const fs::path& in_path, const fs::path& out_path,
                                                        const std::string& profile, const PdfaOptions& options) {
  auto gs = locate_ghostscript(std::nullopt, options.search);
  if (!gs) return fail("Ghostscript nicht gefunden — bitte in den Einstellungen prüfen.");
  // The number goes to Ghostscript, to the check of its claim and into the new packet. As just
  // three literal profiles pass, `profile` can also be used in file names below.
  int part = 0;
  if (profile == "1b") part = 1;
  else if (profile == "2b") part = 2;
  else if (profile == "3b") part = 3;
  else return fail("Nicht unterstütztes PDF/A-Profil.");
  auto data = ghostscript_data_dir(*gs);
  if (!data) return fail("Ghostscript-Pfad ist ungewöhnlich (kein Installationsverzeichnis erkennbar).");
  const fs::path tmpl_path = *data / "lib" / "PDFA_def.ps";
  const fs::path icc_path = *data / "iccprofiles" / "srgb.icc";
  if (!is_plain_file(tmpl_path)) {
    return fail(format("PDFA_def.ps nicht gefunden (erwartet unter {}). Bitte eine vollständige Ghostscript-Installation "
                       "nutzen.",
                       tmpl_path.string()));
  }
  if (!is_plain_file(icc_path)) return fail(format("sRGB-ICC-Profil nicht gefunden (erwartet unter {}).", icc_path.string()));
  if (!is_plain_file(in_path)) return fail("PDF/A-Eingabedatei fehlt.");

  auto tmpl = read_file_bytes(tmpl_path, 1 << 20);
  if (!tmpl) return fail(format("PDF/A-Definition lesen: {}", tmpl.error().display));
  auto definition = pdfa_definition(lossy(*tmpl), lossy(icc_path.string()));
  if (!definition) return std::unexpected(definition.error());

  // These bytes are kept to the end, because the word comparison reads the pages from them again.
  auto input_bytes = read_document_bytes(in_path);
  if (!input_bytes) return fail(format("PDF/A-Eingabedatei lesen: {}", input_bytes.error().display));
  auto input = read_pdf_file(*input_bytes);
  if (!input) return fail(format("PDF/A-Eingabedatei lesen: {}", input.error()));
  const PdfDict info = carried_info(*input);
  // Whether the input is a sanitised output whose audit the copy must pass as well.
  const bool audited_input = audit_pdf_file(*input).has_value();

  auto work = WorkFolder::create(out_path);
  if (!work) return fail(format("PDF/A-Definition erzeugen: {}", work.error()));
  const std::string stem = in_path.stem().string().empty() ? "document" : in_path.stem().string();
  // The suffixes keep the four files apart: "report.pdf" with "2b" gives "report.2b.input.pdf" and
  // "report.2b.converted.pdf", among others.
  const fs::path def_path = work->path() / format("{}.{}.pdfa_def.ps", stem, profile);
  const fs::path gs_input = work->path() / format("{}.{}.input.pdf", stem, profile);
  const fs::path gs_output = work->path() / format("{}.{}.converted.pdf", stem, profile);
  const fs::path final_path = work->path() / format("{}.{}.pdf", stem, profile);
  if (auto st = write_file_bytes(def_path, *definition); !st) {
    return fail(format("PDF/A-Definition erzeugen: {}", st.error().display));
  }
  // Ghostscript's PDF/A mode gives up on text strings it cannot put into XMP and drops
  // the whole document information; it works on a copy without it.
  {
    PdfFile stripped = *input;
    if (const PdfValue* ref = stripped.trailer.get("Info")) {
      // An indirect Info is an object of its own, so it is erased as well as its trailer entry; a
      // direct one disappears with the entry.
      if (const auto* r = std::get_if<PdfRef>(&ref->v)) stripped.objects.erase({r->num, r->gen});
    }
    stripped.trailer.remove("Info");
    if (auto st = save_pdf_file(stripped, gs_input); !st) return fail(format("PDF/A-Definition erzeugen: {}", st.error()));
  }

  // Policy 2 tells Ghostscript to abort on content it cannot make conform, which reports_abort
  // looks for. SAFER restricts file access, so the colour profile needs its own read permission.
  // The definition must come before the input, as the files are processed in order. No shell is
  // involved, so paths with spaces need no quotes.
  const std::vector<std::string> args = {
      "-dSAFER",
      "-dBATCH",
      "-dNOPAUSE",
      format("-dPDFA={}", part),
      "-dPDFACompatibilityPolicy=2",
      "-sColorConversionStrategy=RGB",
      "-sDEVICE=pdfwrite",
      "--permit-file-read=" + icc_path.string(),
      "-sOutputFile=" + gs_output.string(),
      def_path.string(),
      gs_input.string(),
  };
  auto run = run_child(gs->path, args, options.time_limit);
  if (!run) return fail(format("Ghostscript konnte nicht gestartet werden: {}", run.error()));
  // Tested before the exit code: a killed child has -1 there and would be reported as a failed
  // conversion instead of a time limit.
  if (run->timed_out) {
    return fail(format("Ghostscript konnte kein PDF/A erzeugen. Zeitlimit von {} Sekunden überschritten; der Vorgang "
                       "wurde beendet.",
                       std::chrono::duration_cast<std::chrono::seconds>(options.time_limit).count()));
  }
  // An exit code of 0 is not enough, so both streams are also searched for abort messages.
  if (run->exit_code != 0 || reports_abort(run->out) || reports_abort(run->err)) return fail(ghostscript_failure(*run));

  auto produced = read_file_bytes(gs_output);
  if (!produced) return fail(format("PDF/A-Ausgabe lesen: {}", produced.error().display));
  if (produced->size() < 5 || !produced->starts_with("%PDF-")) return fail("Ghostscript-Ausgabe ist kein gültiges PDF.");
  auto copy = read_pdf_file(*produced);
  if (!copy) return fail(format("PDF/A-Ausgabe lesen: {}", copy.error()));

  // Ghostscript must have written what PDF/A needs (output intent, identification);
  // the identification is then written anew with the input's own information.
  const auto meta = catalog_metadata(*copy);
  const auto meta_it = meta ? copy->objects.find({meta->num, meta->gen}) : copy->objects.end();
  // Points into the copy's object table, so the changes below alter the copy itself.
  auto* meta_stream = meta_it != copy->objects.end() ? std::get_if<PdfStream>(&meta_it->second.v) : nullptr;
  // A stream with a filter is refused, because its stored bytes cannot be searched as text.
  if (!meta_stream || meta_stream->dict.get("Filter") ||
      !claims_part(std::string_view(reinterpret_cast<const char*>(meta_stream->bytes.data()), meta_stream->bytes.size()),
                   part)) {
    return fail(format("Ghostscript-Ausgabe ist kein PDF/A-{}. {}", profile, ghostscript_failure(*run)));
  }
  const std::string xmp = xmp_packet(info, part);
  meta_stream->bytes.assign(xmp.begin(), xmp.end());
  meta_stream->compressible = false;
  // A fresh dictionary drops whatever described the old bytes. Length is the packet's size in
  // bytes, not characters.
  meta_stream->dict = PdfDict{};
  meta_stream->dict.set("Type", parse::pdf_name("Metadata"));
  meta_stream->dict.set("Subtype", parse::pdf_name("XML"));
  meta_stream->dict.set("Length", PdfValue(static_cast<int64_t>(xmp.size())));
  // Ghostscript's own Info is removed in any case, so the copy never mixes it with the input's.
  if (const PdfValue* ref = copy->trailer.get("Info")) {
    if (const auto* r = std::get_if<PdfRef>(&ref->v)) copy->objects.erase({r->num, r->gen});
  }
  copy->trailer.remove("Info");
  if (!info.entries.empty()) {
    // The number is raised first, so the new object takes an unused one: after 57 it is object 58,
    // generation 0, and the trailer refers to that.
    copy->max_object_number += 1;
    copy->objects[{copy->max_object_number, 0}] = PdfValue(info);
    copy->trailer.set("Info", PdfValue(PdfRef{copy->max_object_number, 0}));
  }

  // The one metadata stream is the audited exception to the sanitiser's rules: it holds
  // only what was just written from the input's information. Everything else must pass
  // the same audit as the input did.
  if (audited_input) {
    // The audit runs on a second copy from which both the metadata object and the catalog's
    // reference to it are taken, so the file to be written keeps them.
    PdfFile rest = *copy;
    rest.objects.erase({meta->num, meta->gen});
    if (const PdfValue* root = rest.trailer.get("Root")) {
      if (const auto* r = std::get_if<PdfRef>(&root->v)) {
        if (auto* catalog = std::get_if<PdfDict>(&rest.objects[{r->num, r->gen}].v)) catalog->remove("Metadata");
      }
    }
    if (auto audit = audit_pdf_file(rest); !audit) {
      return fail(format("PDF/A-Kopie verworfen: {}", audit.error().message()));
    }
  }

  // The word check reads this very string and the same string is written, so what was checked is
  // what is published.
  const std::string final_bytes = write_pdf_file(*copy);
  auto before = page_words(*input_bytes);
  auto after = page_words(final_bytes);
  if (!before || !after) {
    return fail(format("PDF/A-Kopie prüfen: {}", (!before ? before.error() : after.error()).message()));
  }
  // Must come before the loop, which uses the copy's page index on the input's list.
  if (before->size() != after->size()) return fail("PDF/A-Kopie verworfen: Die Seitenzahl weicht vom Original ab.");
  for (size_t p = 0; p < after->size(); ++p) {
    // The comparison goes one way: a word found only in the copy rejects it, while a word found
    // only in the input does not. If the input page has "42" and the copy shows "4Z", the copy is
    // rejected.
    for (const std::string& w : (*after)[p]) {
      if (!(*before)[p].contains(w)) {
        return fail(format("PDF/A-Kopie verworfen: Seite {} zeigt Text, der im Original nicht vorkommt.", p + 1));
      }
    }
  }

  if (auto st = write_file_bytes(final_path, final_bytes); !st) return fail(format("PDF/A speichern: {}", st.error().display));
  // rename replaces an existing output in one step, so a reader sees the old file or the complete
  // new one. The remaining work files go when `work` leaves scope.
  if (::rename(final_path.c_str(), out_path.c_str()) != 0) {
    return fail(format("PDF/A speichern: {}", IoError::from_errno(errno).display));
  }
  // `compliant` stays false and the validator field says unverified, because no PDF/A validator
  // has run; the checks above cover only the claim, the audit and the text.
  return PdfaResult{lossy(out_path.string()), profile, false, "ghostscript_unverified"};
}

}  // namespace tw::pdfa
