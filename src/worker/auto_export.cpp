#include "worker/auto_export.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <system_error>

#include "base/format.hpp"
#include "base/text.hpp"
#include "db/audit.hpp"
#include "db/case_store.hpp"
#include "db/jobs.hpp"
#include "db/settings.hpp"
#include "pseudonym/mapping_file.hpp"
#include "redact/redact_pdf.hpp"
#include "worker/locked.hpp"

namespace tw::worker {

namespace fs = std::filesystem;

namespace {

bool path_taken(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A private folder in the shared temporary folder (mkdtemp, mode 0700), removed with
// its content when the export ends.
class StagingDir {
 public:
  StagingDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "tw-stage-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~StagingDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool write_private_file(const fs::path& p, const std::string& bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

std::string stem_of(const fs::path& p, const char* fallback) {
  std::string stem = p.stem().string();
  if (stem.empty() || !text::is_valid_utf8(stem)) return fallback;
  return stem;
}

}  // namespace

std::optional<fs::path> unique_output_path(const fs::path& path) {
  if (!path_taken(path)) return path;
  std::string parent = path.parent_path().string();
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  std::string stem = stem_of(path, "dokument");
  std::string ext = path.extension().string();
  ext = ext.size() > 1 && text::is_valid_utf8(ext) ? ext.substr(1) : std::string("pdf");
  for (int n = 1; n <= 999; ++n) {
    fs::path candidate = parent.empty() ? fs::path(format("{}_{}.{}", stem, n, ext))
                                        : fs::path(format("{}/{}_{}.{}", parent, stem, n, ext));
    if (!path_taken(candidate)) return candidate;
  }
  return std::nullopt;
}

fs::path default_export_path(const std::string& original_path) {
  fs::path original(original_path);
  return original.parent_path() / "redigiert" / format("{}_redigiert.pdf", stem_of(original, "dokument"));
}

std::optional<std::string> run_auto_export(WorkerPorts& ports, const ExportJob& in) {
  std::map<uint32_t, RedactPage> by_page;
  for (const auto& s : in.detected.suggestions) {
    auto& page = by_page[s.page_number];
    page.page_number = s.page_number;
    page.rects.push_back(Rect{s.bbox_x, s.bbox_y, s.bbox_width, s.bbox_height, s.sensitivity_type, s.detected_text});
  }
  std::vector<RedactPage> pages;
  for (auto& [n, page] : by_page) pages.push_back(std::move(page));

  fs::path target = default_export_path(in.original_path);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  auto out_path = unique_output_path(target);
  if (!out_path) return std::nullopt;

  auto mode = db::read_setting_locked(&ports.db, "default_export_mode");
  const bool anonymize = mode && *mode == "anonymize";

  std::shared_ptr<db::CaseStore> case_store;
  if (anonymize) {
    auto folder = locked(ports, [&](db::Connection& conn) -> std::expected<std::optional<std::string>, CommandError> {
      auto doc = db::job_document(conn, in.user_id, in.job.document_id);
      if (!doc) return std::unexpected(doc.error());
      return doc->folder_id;
    });
    if (!folder) return std::nullopt;
    if (*folder) {
      auto store = db::open_case_store(**folder);
      if (!store) return std::nullopt;
      case_store = std::make_shared<db::CaseStore>(std::move(*store));
    }
  }

  // The engine reads a private copy of the bytes that were parsed, never the user's
  // file, which may change or vanish meanwhile.
  StagingDir staging;
  if (staging.path().empty()) return std::nullopt;
  fs::path staged = staging.path() / format("vx_stage_{}.pdf", in.job.id);
  if (!write_private_file(staged, in.bytes)) return std::nullopt;

  (void)locked(ports, [&](db::Connection& conn) {
    return db::write_worker_stage(conn, in.job.id, "redacting", std::nullopt, std::nullopt);
  });
  RedactRequest request(staged.string(), out_path->string(), std::move(pages), {}, anonymize);
  request.watermark = kAutoExportWatermark;
  request.cancel = in.cancel;
  request.progress = ports.progress;
  request.case_store = case_store;
  auto result = redact_pdf(std::move(request));
  if (!result || !result->output_usable) return std::nullopt;

  auto& credentials = ports.credentials ? *ports.credentials : platform::system_credential_store();
  std::string mapping = pseudonym::write_mapping_file(result->anonymize_mapping, anonymize, out_path->string(),
                                                      in.job.document_id, credentials);

  json::Writer w;  // keys in ascending byte order
  w.begin_object()
      .key("mapping")
      .string(mapping)
      .key("mode")
      .string(anonymize ? "anonymize" : "blackout")
      .key("output")
      .string(out_path->string())
      .key("pages")
      .u64(result->pages_affected)
      .key("redactions")
      .u64(result->total_redactions)
      .key("remaining")
      .u64(0)
      .key("verified")
      .boolean(result->verification.passed)
      .end_object();
  (void)locked(ports, [&](db::Connection& conn) {
    return db::append_audit_event(conn, in.user_id, in.job.document_id, "auto_export", w.take());
  });
  ports.notifier.notify(kExportedTitle, format("Fertig: {}", out_path->string()));
  return out_path->string();
}

}  // namespace tw::worker
