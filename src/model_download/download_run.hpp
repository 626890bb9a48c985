// The model download run: fetch and check the signed manifest, keep what is installed
// and intact, resume partial files, stream the rest, verify every file, and only then
// install the run's files and the manifest pair together. A run with any failure
// installs nothing; its verified files wait as partial files for the next run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/managed_state.hpp"
#include "db/shared.hpp"
#include "model_download/catalogue.hpp"

namespace tw::models {

struct ModelDownloadProgress {
  std::string phase;  // "preparing", "downloading", "verifying", "complete"
  std::optional<std::string> current_file;
  uint64_t completed_files = 0;
  uint64_t total_files = 0;
  uint64_t downloaded_bytes = 0;
  uint64_t total_bytes = 0;
};

// {"phase","currentFile","completedFiles","totalFiles","downloadedBytes","totalBytes"}
std::string model_download_progress_json(const ModelDownloadProgress& p);

using DownloadProgressFn = std::function<void(const ModelDownloadProgress&)>;

// The plan: the server's signed manifest and the byte counts of the choices. Refused
// before any request when the machine policy blocks model downloads. Writes nothing.
std::expected<std::string, CommandError> model_download_plan(bool blocked_by_policy);

// One run for `groups` (empty: the default groups). Refused before any request when the
// policy blocks model downloads, and while another run is going on. Answers the report,
// or, when any file failed, the report as the error for named groups and as the answer
// for the default ones; the report then lists only files that are in place as loaded.
std::expected<std::string, CommandError> download_models_worker(const std::vector<ModelGroup>& groups,
                                                                bool blocked_by_policy,
                                                                const DownloadProgressFn& progress);

// The audit entry "model_download" for the current account (none without one).
void record_model_download_audit(UserScope& scope, db::SharedConnection* db,
                                 const std::expected<std::string, CommandError>& result);

}  // namespace tw::models
