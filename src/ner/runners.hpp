// Hands the entity runners of this layer to detection, which sits below it.
#pragma once

namespace tw::ner {

// Registers the XLM-R PII, bardsai PII, BERT NER and GLiNER runs; once per process, from any
// start-up path (window, headless tool, tests).
void register_entity_runners();

}  // namespace tw::ner
