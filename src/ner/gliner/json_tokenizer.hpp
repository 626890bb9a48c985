// The span runners' tokeniser interface over the shared tokenizer.json reader.
#pragma once

#include "ner/gliner/subword_tokenizer.hpp"

namespace tw::ner::gliner {

// Reads tokenizer.json bytes with the program's own reader.
TokenizerFactory json_tokenizer_factory();

}  // namespace tw::ner::gliner
