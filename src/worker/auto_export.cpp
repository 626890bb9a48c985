/*
 * Turns the detected suggestions of a finished job into a redacted PDF without user action, and
 * afterwards can move a hot folder's source file to its archive. The export picks a free target
 * name, works on a copy in a private staging folder, moves the result out and then handles the
 * mapping file, the audit event and the notification. Both jobs reach the database through the
 * worker's ports and return the resulting path, or nullopt when they stop early. Bookkeeping
 * results are discarded once the files are in place, so a failed database write does not undo a
 * move.
 */
#include "worker/auto_export.hpp"

#include <map>
#include <system_error>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "db/audit.hpp"
#include "db/case_store.hpp"
#include "db/hotfolder_intake.hpp"
#include "db/jobs.hpp"
#include "db/settings.hpp"
#include "db/sha256.hpp"
#include "hotfolder/config.hpp"
#include "hotfolder/ingest.hpp"
#include "pseudonym/mapping_file.hpp"
#include "redact/redact_pdf.hpp"
#include "worker/file_moves.hpp"
#include "worker/locked.hpp"

namespace tw::worker {

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself and not at what a link points to, so a dangling symbolic link counts
// as taken. A path whose state cannot be read counts as free.
bool path_taken(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The stem goes into names that are later written to JSON and shown to the user, so bytes that are
// not valid UTF-8 are replaced by the fallback.
std::string stem_of(const fs::path& p, const char* fallback) {
  std::string stem = p.stem().string();
  if (stem.empty() || !text::is_valid_utf8(stem)) return fallback;
  return stem;
}

}  // namespace

// Returns the path unchanged when it is free, otherwise the first free numbered variant: with
// "a.pdf" and "a_1.pdf" present, the result is "a_2.pdf". After 999 taken numbers it gives
// nullopt. The name is not reserved, so it can be taken before the caller uses it.
std::optional<fs::path> unique_output_path(const fs::path& path) {
  if (!path_taken(path)) return path;
  std::string parent = path.parent_path().string();
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  std::string stem = stem_of(path, "dokument");
  std::string ext = path.extension().string();
  // A missing extension, a lone dot or invalid UTF-8 becomes "pdf"; otherwise the leading dot is
  // dropped, because the format below adds its own.
  ext = ext.size() > 1 && text::is_valid_utf8(ext) ? ext.substr(1) : std::string("pdf");
  for (int n = 1; n <= 999; ++n) {
    // A bare file name has no parent, and joining it with a slash would move the candidate to the
    // root folder.
    fs::path candidate = parent.empty() ? fs::path(format("{}_{}.{}", stem, n, ext))
                                        : fs::path(format("{}/{}_{}.{}", parent, stem, n, ext));
    if (!path_taken(candidate)) return candidate;
  }
  return std::nullopt;
}

// "/a/b.pdf" becomes "/a/redigiert/b_redigiert.pdf". The extension is "pdf" whatever the original
// had.
fs::path default_export_path(const std::string& original_path) {
  fs::path original(original_path);
  return original.parent_path() / "redigiert" / format("{}_redigiert.pdf", stem_of(original, "dokument"));
}

std::optional<std::string> run_auto_export(WorkerPorts& ports, const ExportJob& in) {
  // Suggestions may arrive in any page order; the map gathers them into one entry per page, in
  // ascending page order.
  std::map<uint32_t, RedactPage> by_page;
  for (const auto& s : in.detected.suggestions) {
    auto& page = by_page[s.page_number];
    page.page_number = s.page_number;
    page.rects.push_back(Rect{s.bbox_x, s.bbox_y, s.bbox_width, s.bbox_height, s.sensitivity_type, s.detected_text});
  }
  std::vector<RedactPage> pages;
  for (auto& [n, page] : by_page) pages.push_back(std::move(page));

  // A job of a hot folder exports into that folder's output folder; one without (queued
  // from the library, or its folder removed meanwhile) beside its document.
  fs::path target = default_export_path(in.original_path);
  if (auto folder = hotfolder::find_hotfolder(ports.db, in.job.hotfolder_id)) {
    // The export is given up here instead of falling back to the folder beside the document.
    if (hotfolder::output_loops_back(*folder)) return std::nullopt;
    target = hotfolder::output_folder(*folder) / target.filename();
  }
  std::error_code ec;
  // The error code is not read: if the folder could not be made, the later move has no place to go
  // and ends the export.
  fs::create_directories(target.parent_path(), ec);
  auto out_path = unique_output_path(target);
  if (!out_path) return std::nullopt;

  auto mode = db::read_setting_locked(&ports.db, "default_export_mode");
  // A missing setting or any other value means blackout.
  const bool anonymize = mode && *mode == "anonymize";

  std::shared_ptr<db::CaseStore> case_store;
  if (anonymize) {
    auto folder = locked(ports, [&](db::Connection& conn) -> std::expected<std::optional<std::string>, CommandError> {
      auto doc = db::job_document(conn, in.user_id, in.job.document_id);
      if (!doc) return std::unexpected(doc.error());
      return doc->folder_id;
    });
    if (!folder) return std::nullopt;
    // A document outside any folder keeps a null case store and is still exported, but a store
    // that exists and cannot be opened ends the export.
    if (*folder) {
      auto store = db::open_case_store(**folder);
      if (!store) return std::nullopt;
      case_store = std::make_shared<db::CaseStore>(std::move(*store));
    }
  }

  // The engine reads a private copy of the bytes that were parsed, never the user's
  // file, which may change or vanish meanwhile, and writes its result beside it; only
  // the finished result leaves the private folder, by a move that replaces nothing.
  StagingDir staging;
  if (staging.path().empty()) return std::nullopt;
  fs::path staged = staging.path() / format("vx_stage_{}.pdf", in.job.id);
  if (!write_private_file(staged, in.bytes)) return std::nullopt;
  // The result already carries its final file name inside the staging folder. The mapping file's
  // staged path is derived from this one.
  fs::path staged_out = staging.path() / out_path->filename();

  (void)locked(ports, [&](db::Connection& conn) {
    return db::write_worker_stage(conn, in.job.id, "redacting", std::nullopt, std::nullopt);
  });
  RedactRequest request(staged.string(), staged_out.string(), std::move(pages), {}, anonymize);
  request.watermark = kAutoExportWatermark;
  request.cancel = in.cancel;
  request.progress = ports.progress;
  request.case_store = case_store;
  auto result = redact_pdf(std::move(request));
  std::error_code gone;
  fs::remove(staged, gone);  // the unredacted copy goes first, whatever the outcome
  // A result can exist and still be unusable, so both are tested before anything leaves the
  // staging folder.
  if (!result || !result->output_usable) return std::nullopt;

  auto placed = move_without_replacing(staged_out, *out_path);
  if (!placed) return std::nullopt;
  // From here on the path reported by the move is used, so the mapping file, audit event and
  // notification name the place where the PDF lies.
  out_path = *placed;

  auto& credentials = ports.credentials ? *ports.credentials : platform::system_credential_store();
  // Written after the PDF has its final place, since the mapping file's own final name depends on
  // it. It is created beside the staged result and then moved.
  std::string mapping = pseudonym::write_mapping_file(result->anonymize_mapping, anonymize, staged_out.string(),
                                                      in.job.document_id, credentials);
  if (mapping == "ok") {
    auto sealed = move_without_replacing(pseudonym::mapping_file_path(staged_out.string()),
                                         pseudonym::mapping_file_path(out_path->string()));
    // The finished PDF stays in place even without its mapping file; the audit event records the
    // failure.
    if (!sealed) mapping = "write_failed";
  }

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

std::optional<std::string> archive_hotfolder_source(WorkerPorts& ports, const db::ClaimedJob& job,
                                                    const std::string& user_id) {
  // A document queued in another way is the user's own file and is left where it is.
  if (job.source != "hotfolder") return std::nullopt;
  auto folder = hotfolder::find_hotfolder(ports.db, job.hotfolder_id);
  if (!folder) return std::nullopt;
  auto doc = locked(ports, [&](db::Connection& conn) { return db::job_document(conn, user_id, job.document_id); });
  if (!doc) return std::nullopt;

  // Only the file that was taken in leaves the folder: a file written again meanwhile
  // (a writer that came back, the same name saved anew) stays where its writer expects it.
  const fs::path source(doc->original_path);
  auto bytes = hotfolder::read_complete_file(source, nullptr);
  // Without a stored hash there is no proof that this is the file taken in, so it stays too.
  if (!bytes || !doc->original_hash || db::sha256_hex(*bytes) != *doc->original_hash) return std::nullopt;
  bytes->clear();

  const fs::path archive = hotfolder::archive_folder(*folder);
  std::error_code ec;
  fs::create_directories(archive, ec);
  std::string name = source.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) name = "dokument.pdf";
  auto moved = move_without_replacing(source, archive / name);
  if (!moved) return std::nullopt;
  (void)locked(ports, [&](db::Connection& conn) {
    // The path is updated after the move has succeeded, so a failed move leaves the document
    // pointing at the file's old and still correct place.
    return db::move_document_path(conn, user_id, job.document_id, moved->string());
  });
  return moved->string();
}

}  // namespace tw::worker
