// Entity models for tests of the automatic export: they run without fault and find
// nothing, so the review gate can pass on the pattern findings alone.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "detect/entity_runners.hpp"

namespace tw::test {

class OkRunners : public detect::EntityRunners {
 public:
  bool resolves(std::string_view rel) const override { return rel.starts_with("gliner2/"); }
  bool onnx_runtime_found() const override { return false; }
  detect::HitsResult run_gliner_pii(const ParseResult&, detect::RunContext) override { return fail(); }
  detect::HitsResult run_gliner(const ParseResult&, detect::RunContext) override { return fail(); }
  detect::HitsResult run_ner(const ParseResult&, detect::RunContext) override { return fail(); }
  detect::TaggedHitsResult run_secure_gliner(const ParseResult&, detect::RunContext) override {
    return std::make_pair(std::vector<detect::EntityHit>{}, std::string("gliner2"));
  }
  detect::HitsResult run_xlmr_pii(const ParseResult&, const std::vector<uint32_t>&, detect::RunContext) override {
    return fail();
  }
  detect::HitsResult run_bardsai_pii(const ParseResult&, const std::vector<uint32_t>&, detect::RunContext) override {
    return fail();
  }

 private:
  static detect::HitsResult fail() { return std::unexpected(CommandError::msg("not here")); }
};

}  // namespace tw::test
