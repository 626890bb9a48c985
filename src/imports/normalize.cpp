#include "imports/normalize.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "base/file_io.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "db/sha256.hpp"
#include "imports/docx.hpp"
#include "imports/eml.hpp"
#include "imports/import_limits.hpp"
#include "imports/image_page.hpp"
#include "imports/image_size.hpp"
#include "imports/msg.hpp"
#include "imports/render.hpp"
#include "imports/xlsx.hpp"
#include "parse/image_meta.hpp"
#include "parse/parse_core.hpp"
#include "pdfengine/object.hpp"
#include "pdfengine_bridge/document_limits.hpp"
#include "pdfengine_bridge/open_pdf.hpp"

namespace tw::imports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEmlWarning =
    "Anhänge werden nicht eingebettet; Nachrichtentext und Betreff werden lokal übernommen.";
constexpr std::string_view kDocxWarning =
    "DOCX wurde sicher als durchsuchbare Textansicht normalisiert; komplexes Layout kann abweichen.";
constexpr std::string_view kMsgWarning =
    "Anhänge werden nicht eingebettet; Nachrichtentext und Kopfzeilen werden lokal übernommen.";
constexpr std::string_view kXlsxWarning =
    "XLSX wurde als Tabellenansicht normalisiert; Formeln werden als berechnete Zellwerte übernommen.";
constexpr std::string_view kUnsupported = "Nicht unterstütztes Desktop-Dateiformat.";
constexpr std::string_view kRepairedWarning =
    "Das PDF ist beschädigt und wurde repariert. Geöffnet werden die Seiten, die sich wiederherstellen ließen; "
    "Inhalte können fehlen.";

// A missing or forbidden file gets the coded error and fixed German text every file
// command gives, so the library shows the same banner for any import.
std::unexpected<CommandError> fail_io(std::string_view context, const IoError& e) {
  return std::unexpected(io_error_to_command_error(e, context));
}

// The file name's last "." that starts an extension: none for "..", a name without a
// dot, or a name whose only dot is its first character.
std::optional<size_t> extension_dot(std::string_view name) {
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_image(std::string_view ext) {
  return ext == "tif" || ext == "tiff" || ext == "jpg" || ext == "jpeg" || ext == "png";
}

bool is_accepted(std::string_view ext) {
  return ext == "pdf" || is_image(ext) || ext == "eml" || ext == "msg" || ext == "docx" || ext == "xlsx";
}

constexpr std::string_view kTempPrefix = ".import-";
constexpr size_t kPdfHeaderWindow = 1024;

// A private file in the import folder that the engine may write into; removed again
// unless it was renamed into place. Its descriptor stays open with an exclusive lock
// until then: the lock dies with the process, which is how the sweep at start tells the
// leftover of a killed import from the file of one still running elsewhere.
class TempOutput {
 public:
  static std::expected<TempOutput, IoError> create(const fs::path& folder) {
    std::string pattern = (folder / (std::string(kTempPrefix) + "XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    ::flock(fd, LOCK_EX | LOCK_NB);
    return TempOutput(fs::path(pattern), fd);
  }
  TempOutput(TempOutput&& o) noexcept
      : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), armed_(std::exchange(o.armed_, false)) {}
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  TempOutput& operator=(TempOutput&&) = delete;
  ~TempOutput() {
    if (armed_) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }
  const fs::path& path() const { return path_; }
  std::expected<void, IoError> commit(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
    armed_ = false;
    return {};
  }

 private:
  TempOutput(fs::path p, int fd) : path_(std::move(p)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
  bool armed_ = true;
};

// Whether the file ends the way every complete PDF does: a cut-off download does not.
// Readers look for the end marker within the last kilobyte.
bool has_end_marker(std::string_view bytes) {
  constexpr size_t kTail = 1024;
  return bytes.substr(bytes.size() > kTail ? bytes.size() - kTail : 0).find("%%EOF") != std::string_view::npos;
}

// A PDF enters the library as it is, so it is opened here once: an empty, damaged or
// page-less file is refused now, with its reason, rather than becoming a row that fails
// later. A protected file passes; its password is asked for when it is opened. A file
// cut off before its end, which the engine could open only by rebuilding it, is answered
// as that repaired document: the page viewer cannot open the original at all, so the
// library works on a clean copy. A complete file with a sloppy cross-reference table
// (common, and every reader copes) passes unchanged.
std::expected<std::optional<pdf::PdfDocument>, CommandError> check_pdf(const fs::path& input, uint64_t size) {
  const CommandError corrupt = CommandError::coded(ErrorCode::CorruptPdf, pdf::kCorruptPdfMessage);
  if (size == 0) return std::unexpected(CommandError::msg("Die Datei ist leer (0 Byte) und kein PDF-Dokument."));
  // Readers look for the header within the first kilobyte; a file without one is no
  // PDF, and is told so before a gigabyte of it is read.
  if (const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
    std::string head(kPdfHeaderWindow, '\0');
    const ssize_t n = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (n >= 0 && head.substr(0, static_cast<size_t>(n)).find("%PDF-") == std::string::npos) {
      return std::unexpected(corrupt);
    }
  }
  auto bytes = read_document_bytes(input);
  if (!bytes) return fail_io("Datei lesen", bytes.error());
  // The parse opens it again under the same memory bound.
  pdf::EngineLimits limits(kImportTime, pdf::document_limits().memory_bytes);
  auto doc = pdf::open_pdf_document(*bytes, std::nullopt);
  if (limits.hit() != pdf::LimitHit::None) return std::unexpected(import_limit_error(limits.hit()));
  if (!doc) {
    if (doc.error().code() == ErrorCode::PasswordProtected) return std::nullopt;
    if (doc.error().variant() == CommandError::Variant::Msg) return std::unexpected(corrupt);
    return std::unexpected(doc.error());
  }
  auto pages = pdf::page_count(*doc);
  if (limits.hit() != pdf::LimitHit::None) return std::unexpected(import_limit_error(limits.hit()));
  if (!pages) return std::unexpected(corrupt);
  if (*pages <= 0) return std::unexpected(CommandError::coded(ErrorCode::EmptyPdf, kEmptyPdfMessage));
  // A cut file keeps the page count it claims while its pages are gone; its end goes
  // first, so the first and the last page are looked at (every page would cost a
  // large file its whole parse).
  for (const int32_t index : {0, *pages - 1}) {
    auto page = pdf::load_page(*doc, index);
    if (limits.hit() != pdf::LimitHit::None) return std::unexpected(import_limit_error(limits.hit()));
    if (!page) return std::unexpected(corrupt);
    auto dict = pdf::is_dict(pdf::page_object(*page));
    if (!dict || !*dict) return std::unexpected(corrupt);
  }
  if (has_end_marker(*bytes)) return std::nullopt;
  auto repaired = pdf::was_repaired(*doc);
  if (!repaired || !*repaired) return std::nullopt;
  return std::move(*doc);
}

// The bytes and the hint the engine renders for one input, or the converter's failure.
struct RenderInput {
  std::string bytes;
  std::string hint;
  PageSize page = {};
};

std::expected<RenderInput, CommandError> prepare(std::string bytes, const std::string& ext, const std::string& title,
                                                 std::vector<std::string>& warnings) {
  if (is_image(ext)) {
    if (ext != "tif" && ext != "tiff") {
      const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
      auto clean = parse::strip_image_metadata({data, bytes.size()}, ext);
      bytes.assign(reinterpret_cast<const char*>(clean.data()), clean.size());
    }
    if (auto ok = check_image_size(bytes); !ok) return std::unexpected(ok.error());
    bytes = fit_image_page(std::move(bytes), ext);
    const std::string hint = (ext == "tif" || ext == "tiff") ? "file." + ext : ext == "png" ? "file.png" : "file.jpg";
    return RenderInput{std::move(bytes), hint};
  }
  std::expected<std::string, CommandError> text;
  if (ext == "eml") {
    warnings.emplace_back(kEmlWarning);
    text = convert_eml(bytes);
  } else if (ext == "docx") {
    warnings.emplace_back(kDocxWarning);
    text = convert_docx(bytes);
  } else if (ext == "msg") {
    warnings.emplace_back(kMsgWarning);
    text = convert_msg(bytes, &warnings);
  } else {
    // The spreadsheet converter builds its own page.
    warnings.emplace_back(kXlsxWarning);
    auto page = convert_workbook(bytes);
    if (!page) return std::unexpected(page.error());
    return RenderInput{std::move(page->html), "text/html", page->page};
  }
  if (!text) return std::unexpected(text.error());
  if (auto ok = check_text_size(*text); !ok) return std::unexpected(ok.error());
  return RenderInput{text_page_html(title, *text), "text/html"};
}

// The repaired document written as a new file: fresh cross-reference table, references
// to objects that were cut off written as null. Named by the original's hash with the
// marker the front end reads ("_repariert.pdf"), so each damaged file has one copy.
std::expected<NormalizeResult, CommandError> save_repaired_pdf(const pdf::PdfDocument& doc, const fs::path& input,
                                                               const fs::path& import_folder) {
  auto bytes = read_document_bytes(input);
  if (!bytes) return fail_io("Datei lesen", bytes.error());
  std::error_code ec;
  fs::create_directories(import_folder, ec);
  if (ec) return fail_io("Importordner erstellen", IoError::from_error_code(ec));
  const fs::path output = import_folder / (db::sha256_hex(*bytes).substr(0, 20) + std::string(kRepairedSuffix));
  auto temp = TempOutput::create(import_folder);
  if (!temp) return fail_io("Repariertes PDF speichern", temp.error());
  pdf::WriteOptions options;
  options.garbage = 1;
  options.compress = true;
  if (!pdf::save_pdf_document(doc, temp->path().string(), options)) {
    return std::unexpected(CommandError::coded(ErrorCode::CorruptPdf, pdf::kCorruptPdfMessage));
  }
  struct stat written {};
  if (::stat(temp->path().c_str(), &written) != 0) return fail_io("Repariertes PDF speichern", IoError::from_errno(errno));
  if (auto ok = check_output_size(static_cast<uint64_t>(written.st_size)); !ok) return std::unexpected(ok.error());
  if (auto moved = temp->commit(output); !moved) return fail_io("Repariertes PDF speichern", moved.error());
  return NormalizeResult{text::lossy_utf8(output.string()), path_file_name(input), "pdf", {std::string(kRepairedWarning)}};
}

}  // namespace

std::optional<std::string> path_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  auto dot = extension_dot(name);
  if (!dot) return std::nullopt;
  std::string ext = name.substr(*dot + 1);
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

std::string path_file_name(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return "document";
  return name;
}

std::string path_stem(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return "document";
  auto dot = extension_dot(name);
  return dot ? name.substr(0, *dot) : name;
}

std::string too_large_message(uint64_t size) {
  const double gib = static_cast<double>(size) / 1024.0 / 1024.0 / 1024.0;
  std::array<char, 64> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), gib, std::chars_format::fixed, 1);
  return format(
      "Datei ist mit {} GB zu groß für den lokalen Import (Limit: 1 GB). Teilen Sie sehr große Scan-Akten bitte in "
      "Teildokumente auf.",
      std::string_view(buf.data(), static_cast<size_t>(r.ptr - buf.data())));
}

std::string normalize_result_json(const NormalizeResult& r) {
  json::Writer w;
  w.begin_object();
  w.key("pdfPath").string(r.pdf_path);
  w.key("normalizedName").string(r.normalized_name);
  w.key("sourceFormat").string(r.source_format);
  w.key("warnings").begin_array();
  for (const auto& warning : r.warnings) w.string(warning);
  w.end_array();
  w.end_object();
  return w.take();
}

fs::path import_folder_of(const fs::path& data_dir) { return data_dir / kImportFolderName; }

std::expected<NormalizeResult, CommandError> normalize_import(const fs::path& input, const fs::path& import_folder) {
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0) return fail_io("Datei lesen", IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail_io("Datei lesen", not_a_regular_file_error());
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxImportBytes) return std::unexpected(CommandError::msg(too_large_message(size)));

  auto written_ext = path_extension(input);
  const std::string ext = written_ext ? ascii_lower(*written_ext) : std::string();
  if (!written_ext || !is_accepted(ext)) return std::unexpected(CommandError::msg(std::string(kUnsupported)));
  if (ext == "pdf") {
    auto checked = check_pdf(input, size);
    if (!checked) return std::unexpected(checked.error());
    if (!*checked) return NormalizeResult{text::lossy_utf8(input.string()), path_file_name(input), "pdf", {}};
    return save_repaired_pdf(**checked, input, import_folder);
  }

  auto bytes = read_document_bytes(input);
  if (!bytes) return fail_io("Datei lesen", bytes.error());
  std::error_code ec;
  fs::create_directories(import_folder, ec);
  if (ec) return fail_io("Importordner erstellen", IoError::from_error_code(ec));

  const std::string hash = db::sha256_hex(*bytes).substr(0, 20);
  const fs::path output = import_folder / (hash + "_" + ext + ".pdf");

  NormalizeResult result;
  result.source_format = ext;
  result.normalized_name = path_stem(input) + "_" + ext + ".pdf";
  auto prepared = prepare(std::move(*bytes), ext, path_file_name(input), result.warnings);
  if (!prepared) return std::unexpected(prepared.error());

  auto temp = TempOutput::create(import_folder);
  if (!temp) return fail_io("Normalisiertes PDF speichern", temp.error());
  if (auto rendered = render_to_pdf(prepared->bytes, prepared->hint, temp->path().string(), prepared->page);
      !rendered) {
    return std::unexpected(rendered.error());
  }
  struct stat written {};
  if (::stat(temp->path().c_str(), &written) != 0) return fail_io("Normalisiertes PDF speichern", IoError::from_errno(errno));
  if (auto ok = check_output_size(static_cast<uint64_t>(written.st_size)); !ok) return std::unexpected(ok.error());
  if (auto moved = temp->commit(output); !moved) return fail_io("Normalisiertes PDF speichern", moved.error());
  result.pdf_path = text::lossy_utf8(output.string());
  return result;
}

size_t sweep_import_leftovers(const fs::path& import_folder) {
  DIR* dir = ::opendir(import_folder.c_str());
  if (!dir) return 0;
  const int dir_fd = ::dirfd(dir);
  size_t removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (!name.starts_with(kTempPrefix)) continue;
    const int fd = ::openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Only a regular file whose lock nobody holds: an import still running keeps it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlinkat(dir_fd, e->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

std::expected<bool, CommandError> delete_normalized_file(const fs::path& path, const fs::path& import_folder,
                                                         const DocumentsAtPath& documents_at) {
  struct stat st {};
  if (::stat(import_folder.c_str(), &st) != 0) return false;
  std::error_code ec;
  const fs::path folder = fs::canonical(import_folder, ec);
  if (ec) return fail_io("Importordner prüfen", IoError::from_error_code(ec));
  if (::stat(path.c_str(), &st) != 0) return false;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return fail_io("Importdatei prüfen", IoError::from_error_code(ec));

  // Inside means: the folder's components are a proper prefix of the target's, so a
  // sibling "normalized-imports-old" does not count.
  auto f = folder.begin();
  auto t = target.begin();
  for (; f != folder.end(); ++f, ++t) {
    if (t == target.end() || *f != *t) return false;
  }
  if (t == target.end()) return false;
  if (target.extension() != ".pdf") return false;
  if (!fs::is_regular_file(target, ec)) return false;

  // The same bytes imported twice are two documents sharing this file: it goes only with
  // the last of them. Both the path as given and as resolved are what rows may hold.
  int64_t users = 0;
  for (const std::string& key : {path.string(), target.string()}) {
    auto n = documents_at(key);
    if (!n) return std::unexpected(n.error());
    users += *n;
    if (path.string() == target.string()) break;
  }
  if (users > 1) return false;

  if (::unlink(target.c_str()) != 0) return fail_io("Normalisierten Import löschen", IoError::from_errno(errno));
  return true;
}

}  // namespace tw::imports
