/*
 * Splits a content stream into tokens that are byte ranges of the input, in a single forward pass.
 * Each call to next skips whitespace and comments, picks the token kind from the first byte and
 * leaves the position just behind the token. Unterminated strings end at the end of the input
 * instead of failing.
 */
#include "pdfengine/internal/content_lexer.hpp"

#include <algorithm>

namespace tw::pdf::detail {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_delim(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

}  // namespace

bool ContentLexer::next(ContentToken& token) {
  const size_t n = s_.size();
  auto emit = [&](ContentTokenKind kind, size_t at, size_t end) {
    token = ContentToken{kind, at, end - at};
    i_ = end;
    return true;
  };
  while (i_ < n) {
    const char c = s_[i_];
    if (is_ws(c)) {
      ++i_;
      continue;
    }
    if (c == '%') {
      while (i_ < n && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
      continue;
    }
    const size_t at = i_;
    if (c == '(') {
      size_t k = at + 1;
      int nest = 1;
      // Balanced inner parentheses belong to the string, so "(a(b)c)" is one token of seven bytes.
      // An escape skips two bytes, which can step past the end; the min below corrects that.
      while (k < n && nest > 0) {
        if (s_[k] == '\\') {
          k += 2;
          continue;
        }
        if (s_[k] == '(') ++nest;
        if (s_[k] == ')') --nest;
        ++k;
      }
      return emit(ContentTokenKind::String, at, std::min(k, n));
    }
    if (c == '<') {
      if (at + 1 < n && s_[at + 1] == '<') return emit(ContentTokenKind::DictOpen, at, at + 2);
      size_t k = at;
      while (k < n && s_[k] != '>') ++k;
      return emit(ContentTokenKind::String, at, std::min(k + 1, n));
    }
    if (c == '>') {
      if (at + 1 < n && s_[at + 1] == '>') return emit(ContentTokenKind::DictClose, at, at + 2);
      return emit(ContentTokenKind::Stray, at, at + 1);
    }
    if (c == '[') return emit(ContentTokenKind::ArrayOpen, at, at + 1);
    if (c == ']') return emit(ContentTokenKind::ArrayClose, at, at + 1);
    if (c == ')' || c == '{' || c == '}') return emit(ContentTokenKind::Stray, at, at + 1);
    size_t e = at + 1;
    while (e < n && !is_ws(s_[e]) && !is_delim(s_[e])) ++e;
    if (c == '/') return emit(ContentTokenKind::Name, at, e);
    const std::string_view word = s_.substr(at, e - at);
    if (word.find_first_not_of("+-.0123456789") == std::string_view::npos) return emit(ContentTokenKind::Number, at, e);
    emit(ContentTokenKind::Word, at, e);
    if (word == "ID") {
      // Inline image data runs to an "EI" standing alone; it is no token of the stream.
      size_t k = e;
      // Starting right behind "ID" makes the look back at k - 1 valid. The "EI" needs whitespace
      // before it and whitespace or the end after it; if none is found, the rest of the stream is
      // skipped.
      while (k + 2 <= n) {
        if (s_[k] == 'E' && s_[k + 1] == 'I' && is_ws(s_[k - 1]) && (k + 2 == n || is_ws(s_[k + 2]))) break;
        ++k;
      }
      i_ = std::min(n, k + 2);
    }
    return true;
  }
  return false;
}

}  // namespace tw::pdf::detail
