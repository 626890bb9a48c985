// The BERT NER runner: person names, places and dates from a cased BERT token
// classifier with nine BIO labels, over WordPiece tokens of a vocab.txt.
//
// A page longer than one model input is read in overlapping windows like the other
// token runners, so names late on a long page are found too.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "detect/entity_runners.hpp"
#include "ner/tokenizer.hpp"
#include "parse/parse_result.hpp"

namespace tw::ner {

// Index → label of the model's nine classes.
inline constexpr std::string_view kNerLabels[] = {"O",     "B-DATE", "I-DATE", "B-PER", "I-PER",
                                                  "B-ORG", "I-ORG",  "B-LOC",  "I-LOC"};

// "PER" → "name", "LOC" → "address", "DATE" → "birth_date"; ORG, O and anything
// without a "B-"/"I-" prefix → none.
std::optional<std::string_view> bert_label_type(std::string_view label);

// The hits of one window from its logits (nine scores per token), in character offsets
// of the page text.
std::vector<detect::EntityHit> bert_window_hits(const ParsedPage& page, std::span<const size_t> char_of_byte,
                                                const Encoding& window, std::span<const float> logits);

detect::HitsResult run_ner(const ParseResult& parsed, detect::RunContext ctx);

}  // namespace tw::ner
