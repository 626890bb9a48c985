// The records at the boundary of detection: the working candidate `RawMatch` and
// what a run returns (`DetectResult` with its `Suggestion` list), with the result's
// compact JSON form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::detect {

// One candidate finding, the working record of every stage up to the page boxes.
// Offsets count Unicode scalar values of the page text, end exclusive.
struct RawMatch {
  std::string sensitivity_type;
  std::string text;
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t page_number = 0;
  uint16_t confidence = 0;
  bool dictionary_nie = false;
  uint8_t origin = 0;  // 0 pattern; 1 token-classification, 2 GLiNER family, 3 BERT
  bool operator==(const RawMatch&) const = default;
};

struct Suggestion {
  std::string id;
  std::string sensitivity_type;
  std::optional<std::string> detected_text;
  uint16_t confidence = 0;
  uint32_t page_number = 0;
  float bbox_x = 0;
  float bbox_y = 0;
  float bbox_width = 0;
  float bbox_height = 0;
  std::string status = "suggested";
  std::string source;
  bool bbox_degraded = false;
  bool dictionary_nie = false;
  bool operator==(const Suggestion&) const = default;
};

struct DictionaryKeptEntry {
  std::string value;
  uint32_t page_number = 0;
  std::string sensitivity_type;
  bool operator==(const DictionaryKeptEntry&) const = default;
};

struct DetectStats {
  uint32_t total = 0;
  std::map<std::string, uint32_t> by_type;
  bool operator==(const DetectStats&) const = default;
};

struct DetectResult {
  std::vector<Suggestion> suggestions;
  std::vector<DictionaryKeptEntry> dictionary_kept;
  DetectStats stats;
  std::optional<std::string> industry_pack;
  std::string ner_engine_used = "none";
  std::string ner_status = "off";
};

std::string write_detect_result_json(const DetectResult& r);

}  // namespace tw::detect
