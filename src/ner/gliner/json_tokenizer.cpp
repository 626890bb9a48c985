#include "ner/gliner/json_tokenizer.hpp"

#include <utility>

#include "ner/tokenizer.hpp"

namespace tw::ner::gliner {
namespace {

class JsonTokenizer final : public SubwordTokenizer {
 public:
  explicit JsonTokenizer(Tokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {}

  std::expected<std::vector<int64_t>, std::string> ids(std::string_view text) const override {
    auto encoded = tokenizer_.encode(text, false);
    if (!encoded) return std::unexpected(encoded.error().message());
    return std::vector<int64_t>(encoded->ids.begin(), encoded->ids.end());
  }

  std::optional<uint32_t> token_id(std::string_view token) const override { return tokenizer_.token_to_id(token); }

  std::expected<void, std::string> disable_truncation() override {
    auto done = tokenizer_.set_truncation(std::nullopt);
    if (!done) return std::unexpected(done.error().message());
    return {};
  }

 private:
  Tokenizer tokenizer_;
};

}  // namespace

TokenizerFactory json_tokenizer_factory() {
  return [](std::string_view json_bytes) -> std::expected<std::unique_ptr<SubwordTokenizer>, std::string> {
    auto tokenizer = Tokenizer::from_json(json_bytes);
    if (!tokenizer) return std::unexpected(tokenizer.error().message());
    // The span runners cut their own windows by words: a truncation the file asks for
    // would silently drop the end of an over-long word instead of letting the runner
    // split it.
    if (auto off = tokenizer->set_truncation(std::nullopt); !off) return std::unexpected(off.error().message());
    return std::make_unique<JsonTokenizer>(std::move(*tokenizer));
  };
}

}  // namespace tw::ner::gliner
