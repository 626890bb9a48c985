#include "detect/entity_runners.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "models/paths.hpp"
#include "base/text.hpp"

namespace tw::detect {

bool EntityRunners::gliner_pii_available() const {
  return resolves("gliner_pii/model.onnx") && resolves("gliner_pii/tokenizer.json");
}
bool EntityRunners::gliner2_available() const {
  return resolves("gliner2/encoder.onnx") && resolves("gliner2/span_rep.onnx") &&
         resolves("gliner2/count_pred.onnx") && resolves("gliner2/scorer.onnx") && resolves("gliner2/tokenizer.json");
}
bool EntityRunners::gliner_xlarge_files() const {
  return resolves("gliner/model.onnx") && resolves("gliner/tokenizer.json");
}
bool EntityRunners::gliner_available() const { return gliner2_available() || gliner_xlarge_files(); }
bool EntityRunners::ner_available() const {
  return resolves("ner/model.onnx") && resolves("ner/vocab.txt") && onnx_runtime_found();
}
bool EntityRunners::xlmr_pii_available() const {
  return resolves("xlmr_pii/model.onnx") && resolves("xlmr_pii/tokenizer.json") && onnx_runtime_found();
}
bool EntityRunners::bardsai_pii_available() const {
  return resolves("bardsai_pii/model.onnx") && resolves("bardsai_pii/tokenizer.json") && onnx_runtime_found();
}

bool is_truthy(std::string_view value) { return value == "1" || text::to_lower(value) == "true"; }

namespace {

class InstalledRunners final : public EntityRunners {
 public:
  bool resolves(std::string_view rel) const override { return models::resolve_model_path(rel).has_value(); }
  // Until the inference runtime is located and verified by the model store, no runner
  // that needs it counts as available.
  bool onnx_runtime_found() const override { return false; }

  HitsResult run_gliner_pii(const ParseResult&, RunContext) override { return missing("gliner-pii"); }
  HitsResult run_gliner(const ParseResult&, RunContext) override { return missing("gliner"); }
  HitsResult run_ner(const ParseResult&, RunContext) override { return missing("bert"); }
  TaggedHitsResult run_secure_gliner(const ParseResult&, RunContext) override {
    return std::unexpected(missing("gliner2").error());
  }
  HitsResult run_xlmr_pii(const ParseResult&, const std::vector<uint32_t>&, RunContext) override {
    return missing("xlmr-pii");
  }
  HitsResult run_bardsai_pii(const ParseResult&, const std::vector<uint32_t>&, RunContext) override {
    return missing("bardsai");
  }

 private:
  static HitsResult missing(std::string_view which) {
    return std::unexpected(CommandError::msg(std::string(which) + ": entity runner not built into this program"));
  }
};

}  // namespace

EntityRunners& installed_entity_runners() {
  static InstalledRunners runners;
  return runners;
}

}  // namespace tw::detect
