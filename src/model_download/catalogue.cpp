/*
 * Turns a choice of download groups into a duplicate-free list of relative model paths, and that
 * list into byte counts taken from a manifest. Names and enum values convert both ways through one
 * table, where the value of a group is the index of its name. The plan JSON rests on the byte sums
 * and these on the file lists, so a change to a group's files reaches the plan by itself.
 */
#include "model_download/catalogue.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "models/paths.hpp"

namespace tw::models {

namespace {

// Indexed by the numeric value of ModelGroup, so the order must stay that of the enum: Llm is 3
// and yields "llm".
constexpr std::array<std::string_view, 4> kGroupNames = {"secure", "ocr", "compatibility", "llm"};

std::vector<std::string> group_files(ModelGroup g) {
  const std::string line_engine_ext(kLineEngineModelExtension);
  switch (g) {
    case ModelGroup::Secure:
      return {"gliner/model.onnx",    "gliner/tokenizer.json",  "gliner/gliner_config.json",
              "gliner2/encoder.onnx", "gliner2/span_rep.onnx",  "gliner2/count_pred.onnx",
              "gliner2/scorer.onnx",  "gliner2/tokenizer.json"};
    case ModelGroup::Ocr:
      return {"paddle/det.onnx", "paddle/rec.onnx", "ocr/text-detection" + line_engine_ext,
              "ocr/text-recognition" + line_engine_ext};
    case ModelGroup::Compatibility:
      return {"ner/model.onnx",        "ner/vocab.txt",       "ner/config.json",        "gliner_pii/model.onnx",
              "gliner_pii/tokenizer.json", "xlmr_pii/model.onnx", "xlmr_pii/tokenizer.json"};
    case ModelGroup::Llm:
      return {"llm/llama-3.2-3b-q4_k_m.gguf"};
  }
  return {};
}

}  // namespace

std::string_view model_group_name(ModelGroup g) { return kGroupNames[static_cast<size_t>(g)]; }

std::optional<ModelGroup> model_group_from_name(std::string_view name) {
  for (size_t i = 0; i < kGroupNames.size(); ++i) {
    if (kGroupNames[i] == name) return static_cast<ModelGroup>(i);
  }
  return std::nullopt;
}

std::vector<std::string> required_model_files(const std::vector<ModelGroup>& groups) {
  const bool defaults = groups.empty();
  std::vector<ModelGroup> list =
      defaults ? std::vector<ModelGroup>{ModelGroup::Secure, ModelGroup::Ocr, ModelGroup::Compatibility} : groups;
  std::vector<std::string> out;
  auto add = [&](const std::string& path) {
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  };
  for (auto g : list) {
    for (const auto& f : group_files(g)) add(f);
  }
  // {Llm} gives just the .gguf file; {Llm, Ocr} gives that file, the four ocr files and the
  // runtime library last.
  const bool wants_runtime =
      defaults || std::any_of(list.begin(), list.end(), [](ModelGroup g) { return g != ModelGroup::Llm; });
  if (wants_runtime) add(std::string(kOnnxRuntimeLibrary));
  return out;
}

uint64_t group_download_bytes(const ModelManifest& manifest, const std::vector<ModelGroup>& groups) {
  uint64_t sum = 0;
  for (const auto& path : required_model_files(groups)) {
    auto it = manifest.size_by_path.find(path);
    if (it == manifest.size_by_path.end()) continue;
    // The test subtracts before anything is added, so the sum cannot wrap; a total beyond 64 bits
    // stays at the maximum.
    sum = it->second > std::numeric_limits<uint64_t>::max() - sum ? std::numeric_limits<uint64_t>::max()
                                                                   : sum + it->second;
  }
  return sum;
}

std::string model_download_plan_json(const ModelManifest& manifest) {
  nlohmann::ordered_json j;
  j["manifestVersion"] = manifest.manifest_version;
  j["secureBytes"] = group_download_bytes(manifest, {ModelGroup::Secure});
  j["ocrBytes"] = group_download_bytes(manifest, {ModelGroup::Ocr});
  // One call for both groups, because the runtime library is in either list and must count once.
  // With a library of 10 bytes, secure files of 100 and ocr files of 50, the three figures are
  // 110, 60 and 160.
  j["recommendedBytes"] = group_download_bytes(manifest, {ModelGroup::Secure, ModelGroup::Ocr});
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tw::models
