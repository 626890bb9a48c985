// Private to the binding: the tokens of a content stream as plain bytes, for the passes
// that rewrite single operands in place before the engine applies redactions. Every
// token keeps its byte range, so a caller edits exactly the bytes it means and nothing
// else of the stream changes.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw::pdf::detail {

enum class ContentTokenKind {
  Number,      // only digits, signs and points; the caller decides whether it parses
  String,      // a literal string "( … )" with its nesting and escapes, or a hex string "< … >"
  Name,        // "/Name"
  ArrayOpen,   // "["
  ArrayClose,  // "]"
  DictOpen,    // "<<"
  DictClose,   // ">>"
  Word,        // an operator, or true/false/null
  Stray,       // a lone ")", ">", "{" or "}"
};

struct ContentToken {
  ContentTokenKind kind = ContentTokenKind::Word;
  size_t offset = 0;
  size_t length = 0;
};

// Reads one token after another; whitespace and comments are passed over, and the data
// of an inline image (after the word "ID") runs to an "EI" standing alone.
class ContentLexer {
 public:
  explicit ContentLexer(std::string_view content) : s_(content) {}

  // The next token, or false at the end.
  bool next(ContentToken& token);

  std::string_view text(const ContentToken& token) const { return s_.substr(token.offset, token.length); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace tw::pdf::detail
