#include "pdfengine/internal/text_origin.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "pdfengine/internal/text_widths.hpp"

namespace tw::pdf::detail {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_delim(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

struct Operand {
  size_t offset = 0;
  size_t length = 0;
  bool numeric = false;
};

struct Edit {
  size_t offset = 0;
  size_t erase = 0;
  std::string insert;
};

bool is_number(std::string_view word) {
  if (word.empty() || word.find_first_not_of("+-.0123456789") != std::string_view::npos) return false;
  const std::string copy(word);
  char* end = nullptr;
  std::strtod(copy.c_str(), &end);
  return end && *end == '\0' && end != copy.c_str();
}

// `-ty` written from the operand's own text, so no digit of it changes.
std::string negated(std::string_view number) {
  if (std::strtod(std::string(number).c_str(), nullptr) == 0) return "0";
  if (number.front() == '-') return std::string(number.substr(1));
  if (number.front() == '+') return "-" + std::string(number.substr(1));
  return "-" + std::string(number);
}

}  // namespace

std::string absolute_text_origins(std::string_view s, int& rewrites) {
  rewrites = 0;
  std::vector<Edit> edits;
  std::vector<Operand> operands;  // since the last operator; a whole array or dictionary is one
  int nesting = 0;                // open arrays and dictionaries
  bool in_text = false;
  bool placed = false;  // the text object's line matrix has left the identity
  size_t i = 0;
  const size_t n = s.size();
  auto operand = [&](size_t at, size_t len, bool numeric) {
    if (nesting == 0) operands.push_back(Operand{at, len, numeric});
  };
  while (i < n) {
    const char c = s[i];
    if (is_ws(c)) {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
      continue;
    }
    if (c == '(') {
      const size_t at = i;
      int nest = 1;
      ++i;
      while (i < n && nest > 0) {
        if (s[i] == '\\') {
          i += 2;
          continue;
        }
        if (s[i] == '(') ++nest;
        if (s[i] == ')') --nest;
        ++i;
      }
      operand(at, i - at, false);
      continue;
    }
    if (c == '<' && i + 1 < n && s[i + 1] == '<') {
      operand(i, 2, false);
      ++nesting;
      i += 2;
      continue;
    }
    if (c == '<') {
      const size_t at = i;
      while (i < n && s[i] != '>') ++i;
      ++i;
      operand(at, i - at, false);
      continue;
    }
    if (c == '[') {
      operand(i, 1, false);
      ++nesting;
      ++i;
      continue;
    }
    if (c == ']' || c == '>') {
      if (nesting > 0) --nesting;
      i += (c == '>' && i + 1 < n && s[i + 1] == '>') ? 2 : 1;
      continue;
    }
    size_t e = i + 1;
    if (c == '/') {
      while (e < n && !is_ws(s[e]) && !is_delim(s[e])) ++e;
      operand(i, e - i, false);
      i = e;
      continue;
    }
    if (c == '{' || c == '}' || c == ')') {
      ++i;
      continue;
    }
    while (e < n && !is_ws(s[e]) && !is_delim(s[e])) ++e;
    const std::string_view word = s.substr(i, e - i);
    if (is_number(word) || word == "true" || word == "false" || word == "null") {
      operand(i, word.size(), is_number(word));
      i = e;
      continue;
    }
    if (nesting > 0) {  // a stray word inside an array or dictionary is no operator
      i = e;
      continue;
    }
    if (word == "BT") {
      in_text = true;
      placed = false;
    } else if (word == "ET") {
      in_text = false;
    } else if (word == "Td" || word == "TD") {
      const bool plain = operands.size() == 2 && operands[0].numeric && operands[1].numeric;
      if (in_text && !placed && plain) {
        std::string head;
        if (word == "TD") head = negated(s.substr(operands[1].offset, operands[1].length)) + " TL ";
        edits.push_back(Edit{operands[0].offset, 0, head + "1 0 0 1 "});
        edits.push_back(Edit{i, 2, "Tm"});
        ++rewrites;
      }
      placed = true;
    } else if (word == "Tm" || word == "T*" || word == "'" || word == "\"") {
      placed = true;
    } else if (word == "ID") {
      // Inline image data runs to an "EI" standing alone.
      size_t k = e;
      while (k + 2 <= n) {
        if (s[k] == 'E' && s[k + 1] == 'I' && is_ws(s[k - 1]) && (k + 2 == n || is_ws(s[k + 2]))) break;
        ++k;
      }
      e = std::min(n, k + 2);
    }
    operands.clear();
    i = e;
  }
  std::string out;
  out.reserve(s.size() + edits.size() * 12);
  size_t at = 0;
  for (const Edit& edit : edits) {
    out.append(s, at, edit.offset - at);
    out += edit.insert;
    at = edit.offset + edit.erase;
  }
  out.append(s, at, std::string_view::npos);
  return out;
}

Result<int> make_text_origins_absolute(pdf_page* page) {
  TW_TRY(streams, page_streams(page));
  int total = 0;
  for (pdf_obj* stream : streams) {
    TW_TRY(content, stream_bytes(stream));
    int here = 0;
    std::string rewritten = absolute_text_origins(content, here);
    if (!here) continue;
    auto st = replace_stream_bytes(page->doc, stream, rewritten);
    if (!st) return fail(std::move(st.error()));
    total += here;
  }
  return total;
}

}  // namespace tw::pdf::detail
