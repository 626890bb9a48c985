// Import normalisation: the path the user chose in, the path of a PDF to work on out.
// A PDF passes through untouched (a damaged one the engine can repair as a repaired copy
// there); images, e-mails and word-processor files become a new
// PDF in the data folder "normalized-imports", named by the content's hash.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"

namespace tw::imports {

// Largest input of any kind (1 GiB); exactly this size is still accepted.
inline constexpr uint64_t kMaxImportBytes = kMaxDocumentBytes;
inline constexpr std::string_view kImportFolderName = "normalized-imports";
// The end of the name of a damaged PDF's repaired copy in the import folder.
inline constexpr std::string_view kRepairedSuffix = "_repariert.pdf";

struct NormalizeResult {
  std::string pdf_path;
  std::string normalized_name;
  std::string source_format;
  std::vector<std::string> warnings;
};

// {"pdfPath","normalizedName","sourceFormat","warnings"} in this order.
std::string normalize_result_json(const NormalizeResult& r);

// The data directory's import folder (not created here).
std::filesystem::path import_folder_of(const std::filesystem::path& data_dir);

// Converts or passes through the file at `input`. The converted file is written under a
// temporary name in `import_folder` and renamed into place, so a reader of an earlier
// import of the same bytes never sees a half-written file.
std::expected<NormalizeResult, CommandError> normalize_import(const std::filesystem::path& input,
                                                              const std::filesystem::path& import_folder);

// Removes the temporary files that killed imports left in `import_folder` (none exist
// while no import runs: a finished or failed one removes its own). Answers how many went.
size_t sweep_import_leftovers(const std::filesystem::path& import_folder);

// How many library documents point at a path (as stored); the store answers it.
using DocumentsAtPath = std::function<std::expected<int64_t, CommandError>(const std::string& path)>;

// Deletes `path` when it resolves to a regular ".pdf" file inside `import_folder` that no
// other library document points at (the caller's own document still exists when this
// runs). Answers whether a file was deleted; nothing outside the folder is ever touched.
std::expected<bool, CommandError> delete_normalized_file(const std::filesystem::path& path,
                                                         const std::filesystem::path& import_folder,
                                                         const DocumentsAtPath& documents_at);

// Name parts of an input path (exposed for tests).
std::optional<std::string> path_extension(const std::filesystem::path& path);  // as written
std::string path_file_name(const std::filesystem::path& path);                 // or "document"
std::string path_stem(const std::filesystem::path& path);                      // or "document"
// "Datei ist mit 1.0 GB zu groß …" for a size in bytes.
std::string too_large_message(uint64_t size);

}  // namespace tw::imports
