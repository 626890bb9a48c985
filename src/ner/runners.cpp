/*
 * Gives the detection layer a function to call for each entity runner. Some are handed over
 * directly; the GLiNER ones go through lambdas that add the JSON tokenizer factory as third
 * argument.
 */
#include "ner/runners.hpp"

#include <mutex>

#include "detect/entity_runners.hpp"
#include "ner/bert_ner.hpp"
#include "ner/gliner/json_tokenizer.hpp"
#include "ner/gliner/secure_stage.hpp"
#include "ner/gliner/span_runner.hpp"
#include "ner/token_classifier.hpp"

namespace tw::ner {

void register_entity_runners() {
  // Later calls return without registering again, and a call made while another thread is still
  // registering waits until that is done.
  static std::once_flag once;
  std::call_once(once, [] {
    detect::register_xlmr_pii_runner(&run_xlmr_pii);
    detect::register_bardsai_pii_runner(&run_bardsai_pii);
    detect::register_ner_runner(&run_ner);
    detect::register_gliner_pii_runner([](const ParseResult& parsed, detect::RunContext ctx) {
      return gliner::run_gliner_pii(parsed, ctx, gliner::json_tokenizer_factory());
    });
    detect::register_gliner_runner([](const ParseResult& parsed, detect::RunContext ctx) {
      return gliner::run_gliner(parsed, ctx, gliner::json_tokenizer_factory());
    });
    detect::register_secure_gliner_runner([](const ParseResult& parsed, detect::RunContext ctx) {
      return gliner::run_secure_gliner(parsed, ctx, gliner::json_tokenizer_factory());
    });
  });
}

}  // namespace tw::ner
