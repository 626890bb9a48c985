// Where model files live: the per-user models directory (downloads, the signed
// manifest) and the model folder shipped beside the program.
//
// Every lookup queries the environment and the file system anew, so folders created
// or removed while the program runs are seen at the next call. Nothing here reads a
// file's content; proving a file is the manifest check's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tw::models {

// Model-file extension of the line-level OCR engine's two files
// ("ocr/text-detection" and "ocr/text-recognition").
inline constexpr std::string_view kLineEngineModelExtension = ".traineddata";

// The ONNX Runtime library's file name on this platform, spelled as the manifest and the
// download catalogue spell it; the probe, the loader and the wipe use this one constant.
inline constexpr std::string_view kOnnxRuntimeLibrary = "libonnxruntime.so.1";

// The PP-OCR model pair (PP-OCRv4 detection and recognition as ONNX files) and the
// number of classes the recognition model answers per step: the CTC blank, the lines of
// its character list and a space. Only files of exactly these sizes count as installed.
inline constexpr std::string_view kPaddleDetModel = "paddle/det.onnx";
inline constexpr std::string_view kPaddleRecModel = "paddle/rec.onnx";
inline constexpr std::uint64_t kPaddleDetBytes = 4'745'517;
inline constexpr std::uint64_t kPaddleRecBytes = 10'822'323;
inline constexpr std::size_t kPaddleRecClasses = 6'625;

// VX_MODELS_DIR when set (unchanged, even empty); otherwise "models" in the per-user
// data folder. Never created here.
std::optional<std::filesystem::path> models_dir();

// The shipped model folder: the first of resources/models, resources and models
// below `program_dir` that holds one of "xlmr_pii", "gliner", "ner", "paddle" or "ocr".
std::optional<std::filesystem::path> find_resources_dir(const std::filesystem::path& program_dir);
std::optional<std::filesystem::path> resources_dir();

// A model path as the program and the manifest name it ("xlmr_pii/model.onnx"): not
// empty, relative, forward slashes only, no ".." step. Nothing else is ever joined under
// a model folder, so no lookup can leave it.
bool is_model_relative_path(std::string_view relative);

// `path` lies in `dir`, compared step by step ("/m/models2" is not inside "/m/models").
// An empty `dir` (the working directory) holds every relative path.
bool path_is_inside(const std::filesystem::path& dir, const std::filesystem::path& path);

// The models directory first, then the shipped folder; the first candidate that exists
// (file or folder, links followed) wins. A path that is not a model path resolves nowhere.
std::optional<std::filesystem::path> resolve_model_path(std::string_view relative);
// As above, but a candidate counts only as a regular file of exactly `expected_size`.
std::optional<std::filesystem::path> resolve_model_path_sized(std::string_view relative, std::uint64_t expected_size);

}  // namespace tw::models
