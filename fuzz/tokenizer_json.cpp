// A model's tokenizer.json (our own reader of the format) and the encoding of a page of
// German text with it; and BERT's vocab.txt.
#include "ner/tokenizer.hpp"
#include "support.hpp"

std::vector<std::string> tw::fuzz::seeds() {
  // A Unigram token's id is its position in this array, so "<s>" and "</s>" must stay at 1 and 2
  // to agree with the ids in added_tokens and the post-processor below. The second number is the
  // token's score.
  const std::string unigram =
      R"({"type":"Unigram","unk_id":0,"vocab":[["<unk>",0.0],["<s>",0.0],["</s>",0.0],["▁Frau",-2.0],)"
      R"(["▁Ö",-3.0],["zdemir",-4.0],["▁",-1.0],["a",-5.0],["e",-5.0],["ü",-6.0]]})";
  // One seed for each model kind and reader: Unigram with a normalizer sequence and a template,
  // WordPiece with the BERT steps, and a plain vocabulary list with one token per line, marked by
  // its first byte.
  return {
      R"({"added_tokens":[{"id":1,"content":"<s>","special":true},{"id":2,"content":"</s>","special":true}],)"
      R"("normalizer":{"type":"Sequence","normalizers":[{"type":"Replace","pattern":{"String":"  "},"content":" "},)"
      R"({"type":"NFD"},{"type":"StripAccents"},{"type":"Lowercase"}]},)"
      R"("pre_tokenizer":{"type":"Metaspace","replacement":"▁","add_prefix_space":true},)"
      R"("post_processor":{"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"<s>","type_id":0}},)"
      R"({"Sequence":{"id":"A","type_id":0}},{"SpecialToken":{"id":"</s>","type_id":0}}],)"
      R"("special_tokens":{"<s>":{"id":"<s>","ids":[1],"tokens":["<s>"]},"</s>":{"id":"</s>","ids":[2],"tokens":["</s>"]}}},)"
      R"("truncation":{"max_length":8,"stride":2},"model":)" + unigram + "}",
      R"({"added_tokens":[{"id":0,"content":"[CLS]","special":true},{"id":1,"content":"[SEP]","special":true}],)"
      R"("normalizer":{"type":"BertNormalizer","lowercase":true,"strip_accents":null},)"
      R"("pre_tokenizer":{"type":"BertPreTokenizer"},"post_processor":{"type":"BertProcessing","sep":["[SEP]",1],)"
      R"("cls":["[CLS]",0]},"model":{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"##",)"
      R"("vocab":{"[CLS]":0,"[SEP]":1,"[UNK]":2,"muller":3,"anna":4,"##er":5}}})",
      "\x01[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\nanna\n##er\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // This is a view of the fuzzer's buffer, as is the part after the marker byte. Empty input is
  // tested before its first byte is read and goes to the JSON reader.
  std::string_view bytes = tw::fuzz::as_text(data, size);
  // The fixed text mixes multi-byte letters, a ligature, a line break and an "e" followed by a
  // combining accent (two code points in three bytes), so byte positions and character positions
  // drift apart.
  static const std::string page =
      "Frau Ayşe Özdemir, wohnhaft Domplatz 3,\n93047 Regensburg — IBAN DE89 3704 0044 0532 0130 00 ﬁ e\xcc\x81 ";
  // A leading byte 0x01 selects the vocab.txt reader, so one target serves both.
  auto tok = !bytes.empty() && bytes[0] == '\x01' ? tw::ner::Tokenizer::from_bert_vocab(bytes.substr(1))
                                                  : tw::ner::Tokenizer::from_json(bytes);
  if (tok) {
    auto e = tok->encode(page, true);
    // The token offsets refer to page, so the same text must be passed when a start is converted
    // to a character position.
    if (e)
      for (const auto& o : e->offsets) (void)tw::ner::char_offset(page, o.start);
  }
  return 0;
}
