// The content-stream tokens the redaction passes rewrite by byte range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdfengine/internal/content_lexer.hpp"

namespace tw::pdf::detail {
namespace {

using K = ContentTokenKind;

// Runs content streams through the lexer and compares the whole list of token kinds and source
// bytes with a table. A helper drains the lexer into pairs, and one table-driven test feeds it
// ordinary operators, inline image data, stray delimiters and streams cut off inside a token.
// White space and comments give no token, so a row lists only what the lexer reports.
std::vector<std::pair<K, std::string>> tokens_of(std::string_view content) {
  std::vector<std::pair<K, std::string>> out;
  ContentLexer lexer(content);
  ContentToken t;
  while (lexer.next(t)) out.emplace_back(t.kind, std::string(lexer.text(t)));
  return out;
}

// Escaped and nested parentheses stay inside one String token. The image data between ID and its
// closing EI gives no token, and neither does that EI, so Q follows ID directly.
TEST(ContentLexer, TokensKeepTheirBytes) {
  const struct {
    std::string content;
    std::vector<std::pair<K, std::string>> tokens;
  } cases[] = {
      {"BT /F1 12 Tf 72 700 Td (Max \\) (Muster)) Tj ET",
       {{K::Word, "BT"}, {K::Name, "/F1"}, {K::Number, "12"}, {K::Word, "Tf"}, {K::Number, "72"},
        {K::Number, "700"}, {K::Word, "Td"}, {K::String, "(Max \\) (Muster))"}, {K::Word, "Tj"}, {K::Word, "ET"}}},
      {"[(A)-3113.0003<4142>]TJ",
       {{K::ArrayOpen, "["}, {K::String, "(A)"}, {K::Number, "-3113.0003"}, {K::String, "<4142>"},
        {K::ArrayClose, "]"}, {K::Word, "TJ"}}},
      {"/Span<</ActualText(x)>>BDC % a comment [1 2]\nEMC",
       {{K::Name, "/Span"}, {K::DictOpen, "<<"}, {K::Name, "/ActualText"}, {K::String, "(x)"},
        {K::DictClose, ">>"}, {K::Word, "BDC"}, {K::Word, "EMC"}}},
      // The image data may hold anything, "EI" inside a word included.
      {"BI /W 2 ID \x01[(EIx) Tj\x02 EI Q",
       {{K::Word, "BI"}, {K::Name, "/W"}, {K::Number, "2"}, {K::Word, "ID"}, {K::Word, "Q"}}},
      {") } > true", {{K::Stray, ")"}, {K::Stray, "}"}, {K::Stray, ">"}, {K::Word, "true"}}},
      // Cut streams end without reading past their last byte.
      {"(open", {{K::String, "(open"}}},
      {"<41", {{K::String, "<41"}}},
      {"ID no end", {{K::Word, "ID"}}},
  };
  for (const auto& c : cases) {
    // Names the failing row by its stream, since the rows share one assertion.
    SCOPED_TRACE(c.content);
    EXPECT_EQ(tokens_of(c.content), c.tokens);
  }
}

}  // namespace
}  // namespace tw::pdf::detail
