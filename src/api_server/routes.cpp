/*
 * Carries out detection and redaction for decoded requests and writes their JSON answers.
 * Detection hands the PDF bytes to the parser and the parsed document to the detector. Redaction
 * goes through files: the decoded PDF is written to a fresh private folder, redact_pdf produces a
 * second file there, and that one is read back as base64 before the folder goes away. Failures
 * come back as error texts in the std::expected result. The JSON writers emit keys in ascending
 * byte order, by hand or through sorted().
 */
#include "api_server/routes.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "base/file_io.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "detect/pipeline.hpp"
#include "parse/ocr_settings.hpp"
#include "parse/parse_core.hpp"
#include "redact/redact_pdf.hpp"

namespace tw::api {
namespace {

namespace fs = std::filesystem;

// Single-precision box values are written as the double of the same value.
void box_value(json::Writer& w, float f) { w.f64(static_cast<double>(f)); }

// The calls stand in ascending key order by hand, so a new field has to go in at its sorted place,
// for example "bboxArea" before "bboxDegraded".
void write_suggestion(json::Writer& w, const detect::Suggestion& s) {
  w.begin_object().key("bboxDegraded").boolean(s.bbox_degraded);
  w.key("bboxHeight");
  box_value(w, s.bbox_height);
  w.key("bboxWidth");
  box_value(w, s.bbox_width);
  w.key("bboxX");
  box_value(w, s.bbox_x);
  w.key("bboxY");
  box_value(w, s.bbox_y);
  w.key("confidence").u64(s.confidence);
  w.key("detectedText").opt_string(s.detected_text);
  w.key("dictionaryNie").boolean(s.dictionary_nie);
  w.key("id").string(s.id);
  w.key("pageNumber").u64(s.page_number);
  w.key("sensitivityType").string(s.sensitivity_type);
  w.key("source").string(s.source);
  w.key("status").string(s.status);
  w.end_object();
}

// Objects of a parsed tree with their members in ascending byte order, at every level.
json::Value sorted(const json::Value& v) {
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // std::string compares bytes as unsigned, so capitals come before small letters: "Zone" sorts
  // ahead of "area". Arrays keep their order; only the objects inside them are sorted.
  std::sort(keys.begin(), keys.end());
  json::Value out = json::Value::object();
  for (const auto& k : keys) out[k] = sorted(v.at(k));
  return out;
}

// A working folder only this user can enter, with a name nobody can predict.
std::expected<fs::path, std::string> make_private_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(format("temp dir: {}", ec.message()));
  std::string templ = (base / "tarnwerk-api-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and templ
  // holds the real folder name afterwards.
  if (!::mkdtemp(templ.data())) return std::unexpected(format("temp dir: {}", std::strerror(errno)));
  return fs::path(templ);
}

std::expected<void, std::string> write_private_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the call fail if the name already exists, so the bytes go only into a file
  // created here; mode 0600 keeps it to its owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(format("temp write: {}", std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so done marks where the next call resumes: with 10
    // bytes and a first result of 6, the second call offers the last 4.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(format("temp write: {}", std::strerror(err)));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return std::unexpected(format("temp write: {}", std::strerror(errno)));
  return {};
}

// Removes the folder with its content when the request leaves, whichever way.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path p) : path_(std::move(p)) {}
  ~FolderGuard() {
    std::error_code ec;
    // The error_code form reports a file system error instead of throwing it, which matters in a
    // destructor.
    fs::remove_all(path_, ec);
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  fs::path path_;
};

}  // namespace

std::expected<detect::DetectResult, std::string> api_detect(std::string_view pdf_bytes,
                                                            std::optional<detect::DetectOptions> options) {
  try {
    OcrConfig config = ocr_config_from(std::nullopt, std::nullopt);
    auto parsed = parse_bytes_with_config(pdf_bytes, config, nullptr, nullptr, std::nullopt);
    if (!parsed) return std::unexpected(parsed.error().message());
    auto result = detect::detect_document(*parsed, std::move(options), nullptr, nullptr);
    if (!result) return std::unexpected(result.error().message());
    return std::move(*result);
  } catch (const std::exception& e) {
    return std::unexpected(format("detect: {}", e.what()));
  }
}

std::expected<RedactedPdf, std::string> api_redact(const RedactApiRequest& request, ProgressSink* progress) {
  // Decoded before the folder is made, so bad input leaves nothing on disk.
  auto input = decode_base64(request.pdf_b64);
  if (!input) return std::unexpected(format("base64 decode: {}", input.error()));
  auto folder = make_private_folder();
  if (!folder) return std::unexpected(folder.error());
  // Stands right after the folder is made, so each later return removes it; the output must
  // therefore be read before the function leaves.
  FolderGuard guard(*folder);
  fs::path in_path = *folder / "in.pdf";
  fs::path out_path = *folder / "out.pdf";
  if (auto w = write_private_file(in_path, *input); !w) return std::unexpected(w.error());
  // The file now holds the input, so the copy in memory is given up before the engine starts;
  // clear alone would keep the capacity.
  input->clear();
  input->shrink_to_fit();

  try {
    RedactRequest engine(in_path.string(), out_path.string(), request.pages, request.ocr_pages, request.anonymize);
    // The styled request replaces engine as a whole, so the fields below are set after it. Only an
    // absent style becomes "black"; an empty string is passed on as given.
    engine = with_redaction_style(std::move(engine), request.style.value_or("black"));
    engine.resiscan = request.resiscan;
    engine.watermark = request.watermark;
    engine.password = request.password;
    engine.progress = progress;
    auto result = redact_pdf(std::move(engine));
    if (!result) return std::unexpected(result.error().message());
    // The engine has deleted a withheld output already; say so instead of
    // answering with a report of a file that does not exist.
    if (!result->output_usable) return std::unexpected(std::string(kWithheldOutputMessage));
    auto bytes = read_file_bytes(out_path);
    if (!bytes) return std::unexpected(format("read output: {}", bytes.error().display));
    return RedactedPdf{encode_base64(*bytes), std::move(*result)};
  } catch (const std::exception& e) {
    return std::unexpected(format("redact: {}", e.what()));
  }
}

// Lists go out in the order the result holds them; only keys are sorted.
std::string detect_reply_json(const detect::DetectResult& r) {
  json::Writer w;
  w.begin_object().key("dictionaryKept").begin_array();
  for (const auto& k : r.dictionary_kept) {
    w.begin_object()
        .key("pageNumber")
        .u64(k.page_number)
        .key("sensitivityType")
        .string(k.sensitivity_type)
        .key("value")
        .string(k.value)
        .end_object();
  }
  w.end_array();
  w.key("industryPack").opt_string(r.industry_pack);
  w.key("nerEngineUsed").string(r.ner_engine_used);
  w.key("nerStatus").string(r.ner_status);
  w.key("stats").begin_object().key("byType").begin_object();
  for (const auto& [type, count] : r.stats.by_type) w.key(type).u64(count);  // std::map: byte order
  w.end_object().key("total").u64(r.stats.total).end_object();
  w.key("suggestions").begin_array();
  for (const auto& s : r.suggestions) write_suggestion(w, s);
  w.end_array().end_object();
  return w.take();
}

std::string redact_reply_json(const RedactedPdf& redacted) {
  // The engine's report holds no floats, so its own JSON form re-sorted is exact.
  auto report = json::parse(redact_result_json(redacted.report));
  json::Writer w;
  w.begin_object().key("pdfB64").string(redacted.pdf_b64).key("report");
  // If the report text does not parse, the reply still carries the PDF, with null as its report.
  if (report)
    w.value(sorted(*report));
  else
    w.null();
  w.end_object();
  return w.take();
}

}  // namespace tw::api
