// The steps by which the front end exports through the headless command tool: every
// proposal of a detection accepted as a box that carries its value, and the redact call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

#include "base/json.hpp"

namespace tw::test {

// Every proposal as an accepted box, by page.
inline std::map<uint64_t, json::Value> accepted_boxes(const json::Value& detected) {
  std::map<uint64_t, json::Value> rects;
  for (const auto& s : detected["suggestions"])
    rects[s["pageNumber"].get<uint64_t>()].push_back({{"x", s["bboxX"]},
                                                      {"y", s["bboxY"]},
                                                      {"width", s["bboxWidth"]},
                                                      {"height", s["bboxHeight"]},
                                                      {"sensitivityType", s["sensitivityType"]},
                                                      {"detectedText", s["detectedText"]}});
  return rects;
}

// The redact arguments of a standard export with these boxes.
inline json::Value redact_args(const std::filesystem::path& in, const std::filesystem::path& out,
                               const std::map<uint64_t, json::Value>& rects) {
  json::Value pages = json::Value::array();
  for (const auto& [number, list] : rects) pages.push_back({{"pageNumber", number}, {"rects", list}});
  return {{"inPath", in.string()}, {"outPath", out.string()}, {"pages", pages}, {"ocrPages", json::Value::array()},
          {"anonymize", false},    {"resiscan", false}};
}

}  // namespace tw::test
