// What detection needs of the entity-recognition runners: the hit record, the runner
// calls and their side-effect-free availability checks.
//
// The runners themselves belong to the model subsystem; detection sees them only
// through `EntityRunners`, so tests script them and a build without models answers
// through `installed_entity_runners`, whose availability checks look for the model
// files and whose calls fail until the runners are linked in.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "parse/parse_result.hpp"

namespace tw {
class ProgressSink;
}

namespace tw::detect {

struct EntityHit {
  std::string sensitivity_type;
  std::string text;  // as the model delimited it, possibly with surrounding white space
  uint32_t page_number = 0;
  uint32_t start = 0;  // character offsets into that page's text, end exclusive
  uint32_t end = 0;
  uint16_t confidence = 0;
};

using HitsResult = std::expected<std::vector<EntityHit>, CommandError>;
// Hits with the tag of what ran: "gliner2", "gliner", "gliner2->gliner", "gliner2+gliner".
using TaggedHitsResult = std::expected<std::pair<std::vector<EntityHit>, std::string>, CommandError>;

struct RunContext {
  const std::atomic<bool>* cancel = nullptr;
  ProgressSink* progress = nullptr;
};

class EntityRunners {
 public:
  virtual ~EntityRunners() = default;

  // Presence of a model file relative to the models area ("gliner/model.onnx").
  virtual bool resolves(std::string_view relative_path) const = 0;
  // The inference runtime library was found (and verified).
  virtual bool onnx_runtime_found() const = 0;

  virtual HitsResult run_gliner_pii(const ParseResult& parsed, RunContext ctx) = 0;
  virtual HitsResult run_gliner(const ParseResult& parsed, RunContext ctx) = 0;
  virtual HitsResult run_ner(const ParseResult& parsed, RunContext ctx) = 0;
  virtual TaggedHitsResult run_secure_gliner(const ParseResult& parsed, RunContext ctx) = 0;
  virtual HitsResult run_xlmr_pii(const ParseResult& parsed, const std::vector<uint32_t>& pages, RunContext ctx) = 0;
  virtual HitsResult run_bardsai_pii(const ParseResult& parsed, const std::vector<uint32_t>& pages,
                                     RunContext ctx) = 0;

  bool gliner_pii_available() const;
  bool gliner2_available() const;
  bool gliner_available() const;
  bool gliner_xlarge_files() const;
  bool ner_available() const;
  bool xlmr_pii_available() const;
  bool bardsai_pii_available() const;
};

// "true" in any letter case, or "1".
bool is_truthy(std::string_view value);

// The runners of this build: availability from the model files in the models
// directory and the shipped model folder; every run fails with a message until the
// model subsystem provides the runners.
EntityRunners& installed_entity_runners();

}  // namespace tw::detect
