// The stages inside a `Tokenizer`: normalisers and pre-tokenisers that work on text
// whose every character remembers the input bytes it came from, and the sub-word
// models (Unigram, WordPiece) that cut one word into vocabulary pieces.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tw::ner::detail {

// One character of normalised text and the input bytes [start, end) it stands for. A
// character the normaliser inserted (the Metaspace prefix) covers an empty range.
struct NChar {
  char32_t c;
  uint32_t start;
  uint32_t end;
};
using NText = std::vector<NChar>;

// `text` (valid UTF-8) with each character aligned to its own bytes, shifted by `base`.
NText aligned_text(std::string_view text, size_t base);
std::string utf8_of(const NText& text);

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual void apply(NText& text) const = 0;
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  // Appends the words of one section of input (the text between added tokens);
  // `first_section` is true for the section that starts the input.
  virtual void split(NText text, bool first_section, std::vector<NText>& words) const = 0;
};

// A piece of one word: its id, its text, and the characters [begin, end) of the word it
// covers.
struct Piece {
  uint32_t id;
  std::string text;
  size_t begin;
  size_t end;
};

class SubwordModel {
 public:
  virtual ~SubwordModel() = default;
  virtual std::expected<void, std::string> tokenize(const NText& word, std::vector<Piece>& out) const = 0;
  virtual std::optional<uint32_t> token_to_id(std::string_view token) const = 0;
  virtual std::optional<std::string> id_to_token(uint32_t id) const = 0;
  virtual size_t vocab_size() const = 0;
  virtual std::optional<uint32_t> unk_id() const = 0;
};

// From the "normalizer", "pre_tokenizer" and "model" members of a tokenizer.json; a
// null member gives no stage (nullptr), an unknown type an error naming it.
std::expected<std::unique_ptr<Normalizer>, std::string> make_normalizer(const nlohmann::json& spec);
std::expected<std::unique_ptr<PreTokenizer>, std::string> make_pre_tokenizer(const nlohmann::json& spec);
std::expected<std::unique_ptr<SubwordModel>, std::string> make_model(const nlohmann::json& spec);

// The stages of the published BERT tokenisation.
std::unique_ptr<Normalizer> make_bert_normalizer(bool clean_text, bool chinese_chars, bool strip_accents,
                                                 bool lowercase);
std::unique_ptr<PreTokenizer> make_bert_pre_tokenizer();
std::unique_ptr<SubwordModel> make_wordpiece(std::unordered_map<std::string, uint32_t> vocab, std::string unk_token,
                                             std::string prefix, size_t max_chars_per_word);

// The white space of the BERT tokenisation (Unicode Zs and tab, line feed, carriage
// return) and its punctuation (ASCII punctuation and Unicode P*).
bool is_bert_white_space(char32_t c);
bool is_bert_punctuation(char32_t c);

}  // namespace tw::ner::detail
