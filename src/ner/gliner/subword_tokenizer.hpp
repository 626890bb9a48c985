// What the span runners need of a tokeniser for a published tokenizer.json: the ids of a
// text without special tokens and the id of one token text. The runners hold it behind
// this small interface, so the reader of the file format stays replaceable and the
// runners can be exercised with a stand-in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ner::gliner {

class SubwordTokenizer {
 public:
  virtual ~SubwordTokenizer() = default;
  // The ids of `text` without special tokens, or the tokeniser's error text. A text may
  // yield no token at all.
  virtual std::expected<std::vector<int64_t>, std::string> ids(std::string_view text) const = 0;
  // The id of a token text, looked up among the added tokens and in the vocabulary;
  // nothing is added.
  virtual std::optional<uint32_t> token_id(std::string_view token) const = 0;
  // Encodes whole texts of any length from now on, or answers the tokeniser's error.
  virtual std::expected<void, std::string> disable_truncation() { return {}; }
};

// Loads a tokeniser from the proven bytes of a tokenizer.json file; the error text is the
// reader's own.
using TokenizerFactory =
    std::function<std::expected<std::unique_ptr<SubwordTokenizer>, std::string>(std::string_view json_bytes)>;

}  // namespace tw::ner::gliner
