// Our reader of the tokenizer files that ship with the entity models.
//
// A `Tokenizer` is built from the bytes of a published tokenizer.json (Unigram with the
// Precompiled normaliser and the Metaspace pre-tokeniser as XLM-R ships it, or
// WordPiece as BERT ships it) or from a BERT vocab.txt, and turns text into the ids the
// models expect, with the byte range of the input text each token came from. The
// offsets survive normalisation (a composed "é" made from "e" + U+0301 still covers both
// input characters), so a runner can always map a token back onto the page text.
//
// Long texts are cut into overlapping windows when truncation is set, so no text goes
// unread; each window carries its own special tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tw::ner {

struct TokenOffsets {
  size_t start = 0;  // byte offsets into the encoded text, end exclusive; (0, 0) for added special tokens
  size_t end = 0;
  bool operator==(const TokenOffsets&) const = default;
};

// One window of an encoded text.
struct Encoding {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> type_ids;
  std::vector<std::string> tokens;
  std::vector<TokenOffsets> offsets;
  std::vector<uint8_t> special_tokens_mask;  // 1 for tokens the post-processor added
  std::vector<uint8_t> attention_mask;       // all 1: nothing is padded
  // The windows after this one when truncation cut the text (only on the first window).
  std::vector<Encoding> overflowing;

  size_t size() const { return ids.size(); }
};

// Truncation: at most `max_length` tokens per window including the special tokens, cut
// at the right (longest-first, which for one text is the same); consecutive windows
// share `stride` text tokens.
struct Truncation {
  size_t max_length = 512;
  size_t stride = 0;
};

// The ids of the tokens with a role; absent when the vocabulary has none.
struct SpecialTokenIds {
  std::optional<uint32_t> cls;  // "<s>" / "[CLS]": opens a sequence
  std::optional<uint32_t> sep;  // "</s>" / "[SEP]": closes a sequence
  std::optional<uint32_t> pad;
  std::optional<uint32_t> unk;
  std::optional<uint32_t> mask;
};

class Tokenizer {
 public:
  // A tokenizer.json file's content. Errors name what was not understood.
  static std::expected<Tokenizer, CommandError> from_json(std::string_view json_bytes);
  // A BERT vocab.txt: one token per line, its id the line number; "[UNK]", "[PAD]",
  // "[SEP]", "[CLS]" and "[MASK]" must all be there. Cased: no lower-casing, no accent
  // stripping.
  static std::expected<Tokenizer, CommandError> from_bert_vocab(std::string_view vocab_text);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // nullopt switches truncation off. Refused when the windows could not advance (the
  // stride is not below the tokens left after the special tokens).
  std::expected<void, CommandError> set_truncation(std::optional<Truncation> truncation);

  // `text` must be valid UTF-8. Offsets are byte offsets into `text`.
  std::expected<Encoding, CommandError> encode(std::string_view text, bool add_special_tokens) const;

  // Added tokens included.
  std::optional<uint32_t> token_to_id(std::string_view token) const;
  std::optional<std::string> id_to_token(uint32_t id) const;
  size_t vocab_size() const;
  const SpecialTokenIds& special_ids() const;
  // The number of tokens the post-processor adds around one text.
  size_t added_special_tokens() const;

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Byte offsets → character offsets (Unicode scalar values) of `text`, for runners that
// report characters.
size_t char_offset(std::string_view text, size_t byte_offset);

}  // namespace tw::ner
