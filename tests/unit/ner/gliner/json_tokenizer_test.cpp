// The span runners' view of a real tokenizer.json: the adapter must hand them exactly the
// ids the shared reader gives for each word, whole, whatever truncation the file sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ner_fixtures.hpp"
#include "ner/gliner/json_tokenizer.hpp"
#include "ner/gliner/span_common.hpp"
#include "ner/tokenizer.hpp"

namespace tw::ner::gliner {
namespace {

std::vector<int64_t> reader_ids(const Tokenizer& reader, std::string_view text) {
  auto e = reader.encode(text, false);
  EXPECT_TRUE(e) << e.error().message();
  return e ? std::vector<int64_t>(e->ids.begin(), e->ids.end()) : std::vector<int64_t>{};
}

TEST(GlinerJsonTokenizer, WordIdsAreTheReadersWithoutTruncation) {
  // The file asks for windows of 8 tokens; the runners cut their own windows.
  const std::string json = test::gliner_tokenizer_json(8);
  auto adapter = json_tokenizer_factory()(json);
  ASSERT_TRUE(adapter) << adapter.error();
  auto reader = Tokenizer::from_json(json);
  ASSERT_TRUE(reader) << reader.error().message();
  const std::string long_word(40, 'q');
  // The reader as the file configures it cuts the long word.
  EXPECT_LE(reader_ids(*reader, long_word).size(), 8u);
  ASSERT_TRUE(reader->set_truncation(std::nullopt));

  struct Case {
    const char* what;
    std::string word;
    size_t tokens;
  };
  const Case cases[] = {
      {"whole-word piece", "Zorvan", 1},
      {"two pieces", "Kettlitz", 2},
      {"umlaut piece", "Rückfragen", 1},
      {"character fallback", "xyz", 4},  // "▁" x y z
      {"unknown characters", "ßß", 2},   // "▁" and one fused "<unk>"
      {"prompt token", "[E]", 1},
      {"soft hyphen only: no token", "\u00ad", 0},
      {"longer than the file's truncation", long_word, 41},
  };
  for (const auto& c : cases) {
    auto ids = (*adapter)->ids(c.word);
    ASSERT_TRUE(ids) << c.what << ": " << ids.error();
    EXPECT_EQ(*ids, reader_ids(*reader, c.word)) << c.what;
    EXPECT_EQ(ids->size(), c.tokens) << c.what;
  }
  for (const char* token : {"[CLS]", "[SEP]", "<<ENT>>", "<<SEP>>", "[P]", "[E]", "[C]", "[R]", "[SEP_TEXT]"}) {
    EXPECT_EQ((*adapter)->token_id(token), reader->token_to_id(token)) << token;
    EXPECT_TRUE((*adapter)->token_id(token)) << token;
  }
  EXPECT_FALSE((*adapter)->token_id("<<nope>>"));

  // Over a page: the soft-hyphen word is left out, every other word keeps its ids.
  const std::string page = "Rückfragen \u00ad Zorvan Kettlitz " + long_word;
  auto words = tokenize_words(page, split_words(page), [&](std::string_view w) { return (*adapter)->ids(w); }, 64);
  ASSERT_TRUE(words) << words.error();
  std::vector<std::string> seen;
  for (const auto& w : *words) {
    const std::string text = page.substr(w.byte_start, w.byte_end - w.byte_start);
    seen.push_back(text);
    EXPECT_EQ(w.ids, reader_ids(*reader, text)) << text;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Rückfragen", "Zorvan", "Kettlitz", long_word}));

  EXPECT_EQ(json_tokenizer_factory()("{}").error(), "model is missing");
}

}  // namespace
}  // namespace tw::ner::gliner
