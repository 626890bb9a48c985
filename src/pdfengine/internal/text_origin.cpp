/*
 * Scans a content stream token by token, keeping the operands since the last operator, and notes
 * byte edits for the `Td` and `TD` it can turn into `Tm`. The edits are spliced in after the scan,
 * so their offsets refer to the untouched input. `make_text_origins_absolute` runs this over each
 * stream from `page_streams`, with fresh state, and writes back those that changed.
 */
#include "pdfengine/internal/text_origin.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "pdfengine/internal/content_lexer.hpp"
#include "pdfengine/internal/text_widths.hpp"

namespace tw::pdf::detail {
namespace {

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

// The character check keeps out forms `strtod` would take, such as `inf` or `1e5`; the full-length
// check then rejects `1-2` or a lone `-`.
bool is_number(std::string_view word) {
  if (word.empty() || word.find_first_not_of("+-.0123456789") != std::string_view::npos) return false;
  const std::string copy(word);
  char* end = nullptr;
  std::strtod(copy.c_str(), &end);
  return end && *end == '\0' && end != copy.c_str();
}

// `-ty` written from the operand's own text, so no digit of it changes.
std::string negated(std::string_view number) {
  // Needs a non-empty number: `-14.50` gives `14.50`, `+3` gives `-3`, and a zero of either sign
  // gives `0`.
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
  auto operand = [&](const ContentToken& t, bool numeric) {
    if (nesting == 0) operands.push_back(Operand{t.offset, t.length, numeric});
  };
  ContentLexer lexer(s);
  ContentToken t;
  while (lexer.next(t)) {
    const std::string_view word = lexer.text(t);
    switch (t.kind) {
      case ContentTokenKind::String:
      case ContentTokenKind::Name:
        operand(t, false);
        continue;
      case ContentTokenKind::ArrayOpen:
      case ContentTokenKind::DictOpen:
        operand(t, false);
        // The opener was recorded before this step down, so `[1 2]` leaves one non-numeric
        // operand.
        ++nesting;
        continue;
      case ContentTokenKind::ArrayClose:
      case ContentTokenKind::DictClose:
        if (nesting > 0) --nesting;
        continue;
      case ContentTokenKind::Stray:
        continue;
      case ContentTokenKind::Number:
        if (is_number(word)) {
          operand(t, true);
          continue;
        }
        // A malformed number is handled like an operator and clears the operands, so `1-2 5 Td` is
        // left with one and is not rewritten.
        break;
      case ContentTokenKind::Word:
        if (word == "true" || word == "false" || word == "null") {
          operand(t, false);
          continue;
        }
        break;
    }
    if (nesting > 0) continue;  // a stray word inside an array or dictionary is no operator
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
        // `0 -14.5 TD` becomes `14.5 TL 1 0 0 1 0 -14.5 Tm`: the operands stay where they are,
        // with text put before them and the operator swapped.
        edits.push_back(Edit{operands[0].offset, 0, head + "1 0 0 1 "});
        edits.push_back(Edit{t.offset, 2, "Tm"});
        ++rewrites;
      }
      // Set even when nothing was rewritten, because a later `Td` is relative to this move and
      // must stay so.
      placed = true;
    } else if (word == "Tm" || word == "T*" || word == "'" || word == "\"") {
      placed = true;
    }
    operands.clear();
  }
  std::string out;
  out.reserve(s.size() + edits.size() * 12);
  size_t at = 0;
  // The edits were noted in ascending offset order, which this single forward copy needs.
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
    // A failure returns at once and leaves the streams replaced before it as they are.
    auto st = replace_stream_bytes(page->doc, stream, rewritten);
    if (!st) return fail(std::move(st.error()));
    total += here;
  }
  return total;
}

}  // namespace tw::pdf::detail
