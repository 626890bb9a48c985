// Where model files live: the per-user models directory (downloads, the signed
// manifest) and the model folder shipped beside the program.
//
// Every lookup queries the environment and the file system anew, so folders created
// or removed while the program runs are seen at the next call. Nothing here reads a
// file's content; proving a file is the manifest check's job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tw::models {

// Model-file extension of the line-level OCR engine's two files
// ("ocr/text-detection" and "ocr/text-recognition").
inline constexpr std::string_view kLineEngineModelExtension = ".traineddata";

inline constexpr std::uint64_t kPaddleDetBytes = 9'880'512;
inline constexpr std::uint64_t kPaddleRecBytes = 21'159'378;

// VX_MODELS_DIR when set (unchanged, even empty); otherwise "models" in the per-user
// data folder. Never created here.
std::optional<std::filesystem::path> models_dir();

// The shipped model folder: the first of resources/models, resources and models
// below `program_dir` that holds one of "xlmr_pii", "gliner", "ner" or "paddle".
std::optional<std::filesystem::path> find_resources_dir(const std::filesystem::path& program_dir);
std::optional<std::filesystem::path> resources_dir();

// The models directory first, then the shipped folder; the first candidate that exists
// (file or folder, links followed) wins.
std::optional<std::filesystem::path> resolve_model_path(std::string_view relative);
// As above, but a candidate counts only as a regular file of exactly `expected_size`.
std::optional<std::filesystem::path> resolve_model_path_sized(std::string_view relative, std::uint64_t expected_size);

}  // namespace tw::models
