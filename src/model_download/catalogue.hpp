// The model store as the user installs it: four download groups, the files each group
// brings, and the byte counts the download plan shows before anything is fetched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/manifest.hpp"

namespace tw::models {

// In this order; the texts are their wire names.
enum class ModelGroup { Secure, Ocr, Compatibility, Llm };

std::string_view model_group_name(ModelGroup g);
std::optional<ModelGroup> model_group_from_name(std::string_view name);

// The files of `groups` in catalogue order, each once. An empty list stands for
// secure, ocr and compatibility; the runtime library joins every list that holds a group
// other than the language model.
std::vector<std::string> required_model_files(const std::vector<ModelGroup>& groups);

// The manifest sizes of those files; a file the manifest does not list counts 0.
uint64_t group_download_bytes(const ModelManifest& manifest, const std::vector<ModelGroup>& groups);

// {"manifestVersion","secureBytes","ocrBytes","recommendedBytes"}
std::string model_download_plan_json(const ModelManifest& manifest);

}  // namespace tw::models
