// The automatic export of a job that passed the review gate: a redacted (or
// anonymised) copy beside the document, its sealed mapping, an audit event and a
// notification. It never fails the job: without a usable file the job waits for review.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "db/jobs.hpp"
#include "detect/records.hpp"
#include "worker/job_worker.hpp"

namespace tw::worker {

inline constexpr const char* kAutoExportWatermark = "Automatisch anonymisiert — vor Weitergabe prüfen";

// The first free name of `path`: the path itself, else "{stem}_{n}.{ext}" for n from 1
// to 999; none when all are taken (nothing is ever replaced).
std::optional<std::filesystem::path> unique_output_path(const std::filesystem::path& path);

// Where the export of a job without a hot folder goes: "redigiert" beside the
// document's file, named "{stem}_redigiert.pdf".
std::filesystem::path default_export_path(const std::string& original_path);

struct ExportJob {
  const db::ClaimedJob& job;
  const std::string& user_id;
  const std::string& original_path;
  const std::string& bytes;  // the document as read for parsing
  const detect::DetectResult& detected;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// The output path of a usable export, or none.
std::optional<std::string> run_auto_export(WorkerPorts& ports, const ExportJob& in);

// The end of every hot-folder job: its source moves into the folder's "verarbeitet"
// (never replacing a file there) and the document follows it. Nothing happens for a
// job of a folder no longer in the list, or when the file no longer holds the bytes
// that were taken in. Answers the new path after a move.
std::optional<std::string> archive_hotfolder_source(WorkerPorts& ports, const db::ClaimedJob& job,
                                                    const std::string& user_id);

}  // namespace tw::worker
