// Our tokenizer.json reader against SentencePiece on a small Unigram model built for the
// test (ids and byte offsets must be equal), added and special tokens, windows, the BERT
// vocabulary and WordPiece, and the refusals of files we do not understand.
#include "ner/tokenizer.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tw::ner {
namespace {

using Json = nlohmann::json;
using tw::test::TempDir;

std::string oracle_script() { return (tw::test::source_dir() / "tests/fixtures/ner/spm_oracle.py").string(); }

void python(const std::string& args) {
  int status = 0;
  std::string out = tw::test::run_command("/usr/bin/python3 '" + oracle_script() + "' " + args + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
}

// A Unigram model trained on a few German letters, its tokenizer.json, and
// SentencePiece's answers for `texts`.
struct Oracle {
  TempDir dir;
  std::string tokenizer_json;

  Oracle() {
    python("train '" + (tw::test::source_dir() / "tests/fixtures/ner/corpus_de.txt").string() + "' '" +
           (dir / "de").string() + "'");
    python("convert '" + (dir / "de.model").string() + "' '" + (dir / "tokenizer.json").string() + "'");
    tokenizer_json = tw::test::read_file(dir / "tokenizer.json");
  }

  Json encode(const std::vector<std::string>& texts) {
    tw::test::write_file(dir / "texts.json", Json(texts).dump());
    python("encode '" + (dir / "de.model").string() + "' '" + (dir / "texts.json").string() + "' '" +
           (dir / "out.json").string() + "'");
    return Json::parse(tw::test::read_file(dir / "out.json"));
  }
};

Oracle& oracle() {
  static Oracle o;
  return o;
}

Tokenizer load(const std::string& json) {
  auto t = Tokenizer::from_json(json);
  if (!t) throw std::runtime_error(t.error().message());
  return std::move(*t);
}

std::vector<std::pair<size_t, size_t>> offsets_of(const Encoding& e) {
  std::vector<std::pair<size_t, size_t>> out;
  for (auto o : e.offsets) out.emplace_back(o.start, o.end);
  return out;
}

TEST(Tokenizer, UnigramMatchesSentencePiece) {
  const std::vector<std::string> texts = {
      "Sehr geehrte Frau Müller, vielen Dank.",
      "Herr Jürgen Weiß wohnt in der Großstraße 17 in 80331 München.",
      "ÄRGER über Öl und Übermaß",
      // Combining marks: the rules compose them, the offsets keep both characters.
      "Zoe\u0301 und Bjo\u0308rn aus Du\u0308sseldorf",
      // Characters the vocabulary lacks: one unknown token per run.
      "Grüße 😀 aus Köln 🎉🎉 und 東京",
      "Rechnung 20240001831234567890123 über 1.234,56 €",
      "Zeile eins\nZeile zwei\tdrei\r\nvier",
      "viel     Raum   zwischen",
      "  führende und folgende Leerzeichen  ",
      "ＡＢＣ １２３ ﬁnden ²",
      "a",
      "",
      " ",
  };
  Tokenizer tok = load(oracle().tokenizer_json);
  Json expected = oracle().encode(texts);
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    auto e = tok.encode(texts[i], false);
    ASSERT_TRUE(e) << e.error().message();
    std::vector<uint32_t> ids = expected[i]["ids"];
    std::vector<std::pair<size_t, size_t>> offsets;
    for (const auto& o : expected[i]["offsets"]) offsets.emplace_back(o[0], o[1]);
    EXPECT_EQ(e->ids, ids) << texts[i];
    EXPECT_EQ(offsets_of(*e), offsets) << texts[i];
  }
}

TEST(Tokenizer, SpecialAndAddedTokens) {
  Tokenizer tok = load(oracle().tokenizer_json);
  const uint32_t mask = *tok.token_to_id("<mask>");
  EXPECT_EQ(mask, tok.vocab_size() - 1);
  EXPECT_EQ(tok.special_ids().cls, 0u);
  EXPECT_EQ(tok.special_ids().pad, 1u);
  EXPECT_EQ(tok.special_ids().sep, 2u);
  EXPECT_EQ(tok.special_ids().unk, 3u);
  EXPECT_EQ(tok.special_ids().mask, mask);
  EXPECT_EQ(tok.added_special_tokens(), 2u);

  // "<s>" … "</s>" around the text, with empty offsets and the special-tokens mask.
  auto plain = tok.encode("Frau Müller", false);
  auto framed = tok.encode("Frau Müller", true);
  ASSERT_TRUE(plain && framed);
  ASSERT_EQ(framed->size(), plain->size() + 2);
  EXPECT_EQ(framed->ids.front(), 0u);
  EXPECT_EQ(framed->ids.back(), 2u);
  EXPECT_EQ(framed->offsets.front(), TokenOffsets{});
  EXPECT_EQ(framed->special_tokens_mask.front() + framed->special_tokens_mask.back(), 2);
  for (size_t i = 1; i + 1 < framed->size(); ++i) {
    EXPECT_EQ(framed->ids[i], plain->ids[i - 1]);
    EXPECT_EQ(framed->special_tokens_mask[i], 0);
  }
  EXPECT_EQ(std::vector<uint8_t>(framed->size(), 1), framed->attention_mask);

  // An added token is cut out before normalisation; "<mask>" takes the blank before it.
  // The text around it is tokenised in sections, as the reference does with each part.
  const std::string text = "Hallo <mask> Welt</s>!";
  auto e = tok.encode(text, false);
  ASSERT_TRUE(e);
  Json parts = oracle().encode({"Hallo", " Welt", "!"});
  std::vector<uint32_t> ids = parts[0]["ids"];
  std::vector<std::pair<size_t, size_t>> offsets;
  for (const auto& o : parts[0]["offsets"]) offsets.emplace_back(o[0], o[1]);
  ids.push_back(mask);
  offsets.emplace_back(6, 12);
  for (uint32_t id : parts[1]["ids"]) ids.push_back(id);
  for (const auto& o : parts[1]["offsets"]) offsets.emplace_back(size_t(o[0]) + 12, size_t(o[1]) + 12);
  ids.push_back(2);
  offsets.emplace_back(17, 21);
  for (uint32_t id : parts[2]["ids"]) ids.push_back(id);
  for (const auto& o : parts[2]["offsets"]) offsets.emplace_back(size_t(o[0]) + 21, size_t(o[1]) + 21);
  EXPECT_EQ(e->ids, ids);
  EXPECT_EQ(offsets_of(*e), offsets);

  EXPECT_FALSE(tok.encode("kaputt \xC3", false));
}

// A vocabulary piece as long as the file allows (found by fuzzing: the piece index was
// built one call per byte and ran out of stack) loads and leaves the other words' ids alone.
TEST(Tokenizer, AVeryLongPieceLoads) {
  Json file = Json::parse(oracle().tokenizer_json);
  file["model"]["vocab"].push_back(Json::array({std::string(2'000'000, 'a'), -30.0}));
  Tokenizer tok = load(file.dump());
  Tokenizer plain = load(oracle().tokenizer_json);
  auto a = tok.encode("Frau M\u00fcller aaa", false), b = plain.encode("Frau M\u00fcller aaa", false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->ids, b->ids);
}

TEST(Tokenizer, OverlappingWindows) {
  Tokenizer tok = load(oracle().tokenizer_json);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Müller Weiß Straße ";
  auto whole = tok.encode(text, false);
  ASSERT_TRUE(whole);
  const size_t n = whole->size();
  ASSERT_GT(n, 100u);

  ASSERT_TRUE(tok.set_truncation(Truncation{32, 8}));
  auto e = tok.encode(text, true);
  ASSERT_TRUE(e);
  std::vector<const Encoding*> windows{&*e};
  for (const auto& w : e->overflowing) windows.push_back(&w);
  // 30 text tokens a window, each starting 8 tokens before the previous one ended.
  EXPECT_EQ(windows.size(), (n - 8 + 21) / 22);
  size_t start = 0;
  for (const Encoding* w : windows) {
    ASSERT_LE(w->size(), 32u);
    EXPECT_EQ(w->ids.front(), 0u);
    EXPECT_EQ(w->ids.back(), 2u);
    EXPECT_TRUE(w->overflowing.empty() || w == windows[0]);
    for (size_t i = 1; i + 1 < w->size(); ++i) {
      EXPECT_EQ(w->ids[i], whole->ids[start + i - 1]);
      EXPECT_EQ(w->offsets[i], whole->offsets[start + i - 1]);
    }
    start += 22;
  }
  EXPECT_EQ(windows.back()->offsets[windows.back()->size() - 2], whole->offsets.back());

  // A short text is one window; a stride that leaves no room to advance is refused.
  auto short_text = tok.encode("Frau Müller", true);
  ASSERT_TRUE(short_text);
  EXPECT_TRUE(short_text->overflowing.empty());
  EXPECT_FALSE(tok.set_truncation(Truncation{32, 30}));
  EXPECT_FALSE(tok.set_truncation(Truncation{2, 0}));
  EXPECT_TRUE(tok.set_truncation(std::nullopt));
  EXPECT_EQ(tok.encode(text, true)->size(), n + 2);
}

// A BERT vocabulary: cased WordPiece, character-wise punctuation, white space removed.
std::string bert_vocab() {
  return "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\nAnna\nMü\n##ller\n,\n.\nBerg\n##er\nRen\n##é\n東\n京\nx\r\nBerg\n";
}

TEST(Tokenizer, BertVocabularyWordPiece) {
  auto tok = Tokenizer::from_bert_vocab(bert_vocab());
  ASSERT_TRUE(tok) << tok.error().message();
  // A repeated token takes its later line; a carriage return before the line feed is
  // not part of the token.
  EXPECT_EQ(tok->token_to_id("Berg"), 17u);
  EXPECT_EQ(tok->token_to_id("x"), 16u);
  EXPECT_EQ(tok->special_ids().cls, 2u);
  EXPECT_EQ(tok->special_ids().sep, 3u);
  EXPECT_EQ(tok->special_ids().mask, 4u);

  struct Case {
    std::string text;
    std::vector<std::string> tokens;
    std::vector<std::pair<size_t, size_t>> offsets;
  };
  const std::string long_word(101, 'x');
  const Case cases[] = {
      {"Anna Müller, Berger.",
       {"[CLS]", "Anna", "Mü", "##ller", ",", "Berg", "##er", ".", "[SEP]"},
       {{0, 0}, {0, 4}, {5, 8}, {8, 12}, {12, 13}, {14, 18}, {18, 20}, {20, 21}, {0, 0}}},
      // Cased: no lower-casing, no accent stripping.
      {"anna MÜLLER", {"[CLS]", "[UNK]", "[UNK]", "[SEP]"}, {{0, 0}, {0, 4}, {5, 12}, {0, 0}}},
      // A combining mark stays inside its word: one word, not three.
      {"Rene\u0301 Anna", {"[CLS]", "[UNK]", "Anna", "[SEP]"}, {{0, 0}, {0, 6}, {7, 11}, {0, 0}}},
      {"René\u00A0Anna\u3000x", {"[CLS]", "Ren", "##é", "Anna", "x", "[SEP]"},
       {{0, 0}, {0, 3}, {3, 5}, {7, 11}, {14, 15}, {0, 0}}},
      {"東京Anna", {"[CLS]", "東", "京", "Anna", "[SEP]"}, {{0, 0}, {0, 3}, {3, 6}, {6, 10}, {0, 0}}},
      {long_word + " x", {"[CLS]", "[UNK]", "x", "[SEP]"}, {{0, 0}, {0, 101}, {102, 103}, {0, 0}}},
      // An added token in the text keeps its place; control characters go.
      {"[MASK] Anna\x01", {"[CLS]", "[MASK]", "Anna", "[SEP]"}, {{0, 0}, {0, 6}, {7, 11}, {0, 0}}},
  };
  for (const auto& c : cases) {
    auto e = tok->encode(c.text, true);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->tokens, c.tokens) << c.text;
    EXPECT_EQ(offsets_of(*e), c.offsets) << c.text;
  }

  auto no_mask = Tokenizer::from_bert_vocab("[PAD]\n[UNK]\n[CLS]\n[SEP]\nAnna\n");
  ASSERT_FALSE(no_mask);
  EXPECT_EQ(no_mask.error().message(), "the vocabulary lacks the special token [MASK]");
  EXPECT_FALSE(Tokenizer::from_bert_vocab("[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n\xFF\n"));
}

TEST(Tokenizer, WordPieceTokenizerJsonWithLowerCasing) {
  const Json doc = {
      {"added_tokens", Json::array({{{"id", 0}, {"content", "[CLS]"}, {"special", true}},
                                    {{"id", 1}, {"content", "[SEP]"}, {"special", true}}})},
      {"normalizer", {{"type", "BertNormalizer"}, {"lowercase", true}, {"strip_accents", nullptr}}},
      {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
      {"post_processor", {{"type", "BertProcessing"}, {"sep", {"[SEP]", 1}}, {"cls", {"[CLS]", 0}}}},
      {"model",
       {{"type", "WordPiece"},
        {"unk_token", "[UNK]"},
        {"continuing_subword_prefix", "##"},
        {"vocab", {{"[CLS]", 0}, {"[SEP]", 1}, {"[UNK]", 2}, {"muller", 3}, {"anna", 4}}}}},
  };
  Tokenizer tok = load(doc.dump());
  auto e = tok.encode("ANNA Mu\u0308ller", true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ids, (std::vector<uint32_t>{0, 4, 3, 1}));
  EXPECT_EQ(offsets_of(*e), (std::vector<std::pair<size_t, size_t>>{{0, 0}, {0, 4}, {5, 13}, {0, 0}}));
}

TEST(Tokenizer, FilesWeDoNotUnderstandAreRefused) {
  const Json unigram = {{"type", "Unigram"}, {"unk_id", 0}, {"vocab", Json::array({{"<unk>", 0.0}, {"a", -1.0}})}};
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {"{", ""},
      {"[]", "tokenizer file is not a JSON object"},
      {Json{{"model", {{"type", "BPE"}, {"vocab", Json::object()}}}}.dump(), "unsupported model `BPE`"},
      {Json{{"model", unigram}, {"normalizer", {{"type", "NFKC"}}}}.dump(), "unsupported normalizer `NFKC`"},
      {Json{{"model", unigram}, {"pre_tokenizer", {{"type", "ByteLevel"}}}}.dump(),
       "unsupported pre_tokenizer `ByteLevel`"},
      {Json{{"model", unigram}, {"normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "AAAA"}}}}.dump(),
       "precompiled_charsmap is truncated"},
      {Json{{"model", unigram}, {"normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "!!"}}}}.dump(),
       "precompiled_charsmap is not base64"},
      {Json{{"model", {{"type", "Unigram"}, {"unk_id", 7}, {"vocab", Json::array({{"a", 0.0}})}}}}.dump(),
       "Unigram unk_id is outside the vocabulary"},
      {R"({"model":)" + unigram.dump() +
           R"(,"post_processor":{"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"<s>"}}]}})",
       "TemplateProcessing special token `<s>` is not in the vocabulary"},
      {Json{{"model", {{"type", "WordPiece"}, {"vocab", {{"[UNK]", 0}, {"anna", 2147483648u}}}}}}.dump(),
       "WordPiece vocab id is outside the vocabulary"},
      {std::string("{\"model\":\xFF}"), "tokenizer file is not UTF-8 text"},
      {R"({"model":)" + unigram.dump() + R"(,"truncation":{"max_length":888888888888888888888888}})",
       "truncation max_length and stride must be counts"},
      {R"({"model":)" + unigram.dump() + R"(,"truncation":{"max_length":16,"stride":-1}})",
       "truncation max_length and stride must be counts"},
      // Found by fuzzing: a type id or token id beyond 32 bits, or a fraction, was converted unchecked.
      {R"({"model":)" + unigram.dump() +
           R"(,"post_processor":{"type":"TemplateProcessing","single":[{"Sequence":{"id":"A","type_id":7.7e75}}]}})",
       "TemplateProcessing part not understood"},
      {R"({"model":)" + unigram.dump() + R"(,"added_tokens":[{"id":4294967296,"content":"<x>"}]})",
       "added token without id and content"},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_json(c.json);
    ASSERT_FALSE(t) << c.json;
    if (!c.error.empty()) {
      EXPECT_EQ(t.error().message(), c.error) << c.json;
    }
  }
  // A corrupt rule table cannot send the reader outside it: rules pointing anywhere
  // only ever answer text or nothing.
  std::string blob(4 + 64 + 8, '\0');
  blob[0] = 64;
  for (size_t i = 4; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 37);
  std::string b64(sodium_base64_ENCODED_LEN(blob.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(blob.data()), blob.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.find('\0'));
  auto odd = Tokenizer::from_json(
      Json{{"model", unigram}, {"normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", b64}}}}.dump());
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_TRUE(odd->encode("a\x01\x02 \xC3\xA4\xE2\x82\xAC", false));
}

}  // namespace
}  // namespace tw::ner
