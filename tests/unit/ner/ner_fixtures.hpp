// Fixtures of the entity-runner tests: a small tokenizer.json and BERT vocabulary,
// score rows with a chosen winning probability, tiny ONNX token models with fixed
// logits, and models folders holding them behind a signed manifest.
#pragma once

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "detect/entity_runners.hpp"
#include "models/paths.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw::ner::test {

// Ids: 0 <s>, 1 <pad>, 2 </s>, 3 <unk>, 4 x, 5 Anna, 6 Berg, 7 ",", 8 abc, 9 7,
// 10 Köln, 11 Müller, 12 Sehr, 13 geehrter, 14 Herr, 15 Jürgen, 16 ".", 17 Zorvan,
// 18 Kettlitz. Words are whole tokens; blanks belong to no token.
inline std::string classifier_tokenizer_json() {
  nlohmann::json vocab = nlohmann::json::object();
  const char* words[] = {"<s>", "<pad>",  "</s>", "<unk>", "x",        "Anna", "Berg",   ",", "abc",
                         "7",   "Köln",   "Müller", "Sehr", "geehrter", "Herr", "Jürgen", ".", "Zorvan", "Kettlitz"};
  for (size_t i = 0; i < std::size(words); ++i) vocab[words[i]] = i;
  nlohmann::json doc = {
      {"added_tokens", nlohmann::json::array({{{"id", 0}, {"content", "<s>"}, {"special", true}},
                                              {{"id", 1}, {"content", "<pad>"}, {"special", true}},
                                              {{"id", 2}, {"content", "</s>"}, {"special", true}},
                                              {{"id", 3}, {"content", "<unk>"}, {"special", true}}})},
      {"normalizer", {{"type", "BertNormalizer"}, {"lowercase", false}}},
      {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
      {"post_processor", {{"type", "RobertaProcessing"}, {"sep", {"</s>", 2}}, {"cls", {"<s>", 0}}}},
      {"model", {{"type", "WordPiece"}, {"unk_token", "<unk>"}, {"continuing_subword_prefix", "##"}, {"vocab", vocab}}},
  };
  return doc.dump();
}

// The GLiNER tokeniser as the span models ship it: Unigram over Metaspace pieces, a
// normaliser that deletes soft hyphens (so a word of soft hyphens yields no token, as
// zero-width characters do in the published files), and the prompt tokens of all three
// span runners appended to the vocabulary. Whole words of the test letters are pieces of
// their own ("▁Zorvan"), "Kettlitz" is two ("▁Kett" "litz"), anything else falls back to
// single characters or "<unk>". `truncation` writes a truncation the runners must
// switch off.
inline std::string gliner_tokenizer_json(std::optional<size_t> truncation = std::nullopt) {
  nlohmann::json vocab = nlohmann::json::array();
  auto piece = [&](const std::string& p, double score) {
    vocab.push_back(nlohmann::json::array({p, score}));
    return vocab.size() - 1;
  };
  for (const char* s : {"<s>", "<pad>", "</s>", "<unk>"}) piece(s, 0.0);
  for (const char* w : {"▁Rückfragen", "▁beantwortet", "▁Zorvan", "▁Kett", "litz", "▁gern", "▁person", "▁address",
                        "▁email", "▁phone", "▁number", "▁date", "▁iban", "▁id", "▁entities", "▁(", "▁)"})
    piece(w, -2.0);
  piece("▁", -4.0);
  for (char c = 'a'; c <= 'z'; ++c) piece(std::string(1, c), -6.0);
  for (char c = 'A'; c <= 'Z'; ++c) piece(std::string(1, c), -6.0);
  nlohmann::json added = nlohmann::json::array();
  auto special = [&](const std::string& content, uint32_t id) {
    added.push_back({{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", false}, {"rstrip", false},
                     {"normalized", false}, {"special", true}});
  };
  for (uint32_t i = 0; i < 4; ++i) special(vocab[i][0].get<std::string>(), i);
  for (const char* t : {"[CLS]", "[SEP]", "<<ENT>>", "<<SEP>>", "[P]", "[E]", "[C]", "[R]", "[SEP_TEXT]"})
    special(t, static_cast<uint32_t>(piece(t, 0.0)));
  nlohmann::json doc = {
      {"version", "1.0"},
      {"truncation", truncation ? nlohmann::json{{"direction", "Right"}, {"max_length", *truncation}, {"stride", 0},
                                                 {"strategy", "LongestFirst"}}
                                : nlohmann::json(nullptr)},
      {"padding", nullptr},
      {"added_tokens", added},
      {"normalizer", {{"type", "Replace"}, {"pattern", {{"String", "\u00ad"}}}, {"content", ""}}},
      {"pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "▁"}, {"prepend_scheme", "always"}, {"split", true}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single", nlohmann::json::array({{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
                                          {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                          {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}}})},
        {"pair", nlohmann::json::array()},
        {"special_tokens", nlohmann::json::object()}}},
      {"model", {{"type", "Unigram"}, {"unk_id", 3}, {"vocab", vocab}, {"byte_fallback", false}}},
  };
  return doc.dump();
}

// Ids: 0 [PAD], 1 [UNK], 2 [CLS], 3 [SEP], 4 [MASK], 5 Anna, 6 Berg, 7 x, 8 Mü,
// 9 ##ller, 10 Firma, 11 7, 12 Zorvan, 13 Kettlitz.
inline std::string bert_vocab_text() {
  return "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\nAnna\nBerg\nx\nMü\n##ller\nFirma\n7\nZorvan\nKettlitz\n";
}

// One row of scores whose winner `label` has probability 1.
inline std::vector<float> certain(size_t labels, size_t label) {
  std::vector<float> row(labels, -std::numeric_limits<float>::infinity());
  row[label] = 0;
  return row;
}

// `label` wins with probability `p` (above 1 / labels); the rest share the remainder.
inline std::vector<float> with_probability(size_t labels, size_t label, float p) {
  std::vector<float> row(labels, std::log((1.0f / p - 1.0f) / static_cast<float>(labels - 1)));
  row[label] = 0;
  return row;
}

// Two labels with the same top score, probability 0.5 each.
inline std::vector<float> tie(size_t labels, size_t a, size_t b) {
  std::vector<float> row = certain(labels, a);
  row[b] = 0;
  return row;
}

inline std::string format_hit(const detect::EntityHit& h) {
  return format("{} {}-{} {} {}", h.sensitivity_type, h.start, h.end, h.text, h.confidence);
}

// XLM-R: Anna, Jürgen, Zorvan → B-GIVENNAME; Berg, Müller, Kettlitz → I-SURNAME.
// The runtime library into the store, once: rewriting the file of a runtime this process
// has loaded would change its code under it.
inline void install_runtime(tw::test::ModelStore& store) {
  const std::string lib(models::kOnnxRuntimeLibrary);
  if (!std::filesystem::exists(store / lib)) store.copy(lib, tw::test::onnx_runtime_library());
}

inline void install_xlmr(tw::test::ModelStore& store, const std::filesystem::path& work) {
  install_runtime(store);
  store.put("xlmr_pii/model.onnx", tw::test::make_token_model(work, 35, 34, {{5, {{8, 8}}}, {6, {{28, 8}}}, {15, {{8, 8}}}, {11, {{28, 8}}}, {17, {{8, 8}}}, {18, {{28, 8}}}}));
  store.put("xlmr_pii/tokenizer.json", classifier_tokenizer_json());
  store.sign();
}

// BERT: Anna, Zorvan → B-PER; Berg, Kettlitz → I-PER; Firma → B-ORG.
inline void install_bert(tw::test::ModelStore& store, const std::filesystem::path& work, const std::string& vocab) {
  install_runtime(store);
  store.put("ner/model.onnx", tw::test::make_token_model(work, 9, 0, {{5, {{3, 8}}}, {6, {{4, 8}}}, {10, {{5, 8}}}, {12, {{3, 8}}}, {13, {{4, 8}}}}, true));
  store.put("ner/vocab.txt", vocab);
  store.sign();
}

}  // namespace tw::ner::test
