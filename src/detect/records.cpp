/*
 * Writes a detection result as compact JSON by walking the records in a fixed order: suggestions,
 * kept dictionary entries, statistics, then the pack and model details. The writer is driven
 * strictly in sequence, so each begin call needs its matching end.
 */
#include "detect/records.hpp"

#include "base/json.hpp"

namespace tw::detect {

std::string write_detect_result_json(const DetectResult& r) {
  json::Writer w;
  w.begin_object();
  w.key("suggestions").begin_array();
  for (const auto& s : r.suggestions) {
    w.begin_object();
    w.key("id").string(s.id);
    w.key("sensitivityType").string(s.sensitivity_type);
    // The text is optional, and the key is written even without a value.
    w.key("detectedText").opt_string(s.detected_text);
    w.key("confidence").u64(s.confidence);
    w.key("pageNumber").u64(s.page_number);
    w.key("bboxX").f32(s.bbox_x);
    w.key("bboxY").f32(s.bbox_y);
    w.key("bboxWidth").f32(s.bbox_width);
    w.key("bboxHeight").f32(s.bbox_height);
    w.key("status").string(s.status);
    w.key("source").string(s.source);
    w.key("bboxDegraded").boolean(s.bbox_degraded);
    w.key("dictionaryNie").boolean(s.dictionary_nie);
    w.end_object();
  }
  w.end_array();
  w.key("dictionaryKept").begin_array();
  for (const auto& k : r.dictionary_kept) {
    w.begin_object();
    w.key("value").string(k.value);
    w.key("pageNumber").u64(k.page_number);
    w.key("sensitivityType").string(k.sensitivity_type);
    w.end_object();
  }
  w.end_array();
  w.key("stats").begin_object();
  w.key("total").u64(r.stats.total);
  w.key("byType").begin_object();
  // The type names themselves are the keys. The map is sorted, so equal counts give the same text
  // whatever order the findings came in.
  for (const auto& [type, n] : r.stats.by_type) w.key(type).u64(n);
  w.end_object();
  w.end_object();
  w.key("industryPack").opt_string(r.industry_pack);
  w.key("nerEngineUsed").string(r.ner_engine_used);
  w.key("nerStatus").string(r.ner_status);
  w.end_object();
  return w.take();
}

}  // namespace tw::detect
