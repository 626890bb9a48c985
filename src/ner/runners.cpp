#include "ner/runners.hpp"

#include <mutex>

#include "detect/entity_runners.hpp"
#include "ner/bert_ner.hpp"
#include "ner/token_classifier.hpp"

namespace tw::ner {

void register_entity_runners() {
  static std::once_flag once;
  std::call_once(once, [] {
    detect::register_xlmr_pii_runner(&run_xlmr_pii);
    detect::register_bardsai_pii_runner(&run_bardsai_pii);
    detect::register_ner_runner(&run_ner);
  });
}

}  // namespace tw::ner
