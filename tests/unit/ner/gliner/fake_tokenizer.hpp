// A stand-in tokeniser with fixed, readable ids: the special tokens have ids 1 to 9, every
// other visible character is one token (100 + code point mod 900), "¶" yields no token,
// and a control character U+0001 is an error.
#pragma once

#include <map>
#include <set>
#include <string>

#include "base/text.hpp"
#include "ner/gliner/subword_tokenizer.hpp"

namespace tw::ner::gliner::testing {

inline const std::map<std::string, uint32_t, std::less<>> kFakeSpecials = {
    {"[CLS]", 1}, {"[SEP]", 2}, {"<<ENT>>", 3}, {"<<SEP>>", 4},     {"[P]", 5},
    {"[E]", 6},   {"[C]", 7},   {"[R]", 8},     {"[SEP_TEXT]", 9},
};

inline int64_t fake_id(char32_t cp) { return 100 + static_cast<int64_t>(cp % 900); }

class FakeTokenizer : public SubwordTokenizer {
 public:
  explicit FakeTokenizer(std::set<std::string, std::less<>> missing = {}) : missing_(std::move(missing)) {}

  std::expected<std::vector<int64_t>, std::string> ids(std::string_view t) const override {
    if (auto it = kFakeSpecials.find(t); it != kFakeSpecials.end()) return std::vector<int64_t>{it->second};
    std::vector<int64_t> out;
    for (char32_t cp : text::to_u32(t)) {
      if (cp == U'\u0001') return std::unexpected(std::string("control character"));
      if (cp == U'¶' || text::is_white_space(cp)) continue;
      out.push_back(fake_id(cp));
    }
    return out;
  }
  std::optional<uint32_t> token_id(std::string_view token) const override {
    if (missing_.contains(token)) return std::nullopt;
    auto it = kFakeSpecials.find(token);
    if (it == kFakeSpecials.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::set<std::string, std::less<>> missing_;
};

// The bytes of the tokeniser file choose the stand-in: "broken" fails to load,
// "without:<token>" lacks that special token, anything else is the full stand-in.
inline TokenizerFactory fake_tokenizers() {
  return [](std::string_view bytes) -> std::expected<std::unique_ptr<SubwordTokenizer>, std::string> {
    if (bytes == "broken") return std::unexpected(std::string("not a tokenizer file"));
    std::set<std::string, std::less<>> missing;
    if (bytes.starts_with("without:")) missing.insert(std::string(bytes.substr(8)));
    return std::make_unique<FakeTokenizer>(std::move(missing));
  };
}

}  // namespace tw::ner::gliner::testing
