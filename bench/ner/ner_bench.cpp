// The tokenizer reader next to SentencePiece on the same German text (tokens per
// second), and the token runners' time per page on the synthetic test models.
//
//   build/bench/bench_ner --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>

#include "models/generation.hpp"
#include "ner/bert_ner.hpp"
#include "ner/token_classifier.hpp"
#include "ner/tokenizer.hpp"
#include "ner_fixtures.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace {

using tw::test::TempDir;

// Compares two tokenizers on one text and times two token runners on one generated page. Training,
// conversion and the reference timing go through this helper, which builds the command line for a
// Python script. UnigramSetup is built once and shared, so both tokenizer benchmarks use the same
// model and the same bytes. The page benchmarks each set up a temporary model store, install their
// model, raise the model generation and only then enter the loop.
std::string oracle_command(const std::string& args) {
  return "/usr/bin/python3 '" + (tw::test::source_dir() / "tests/fixtures/ner/spm_oracle.py").string() + "' " + args;
}

// A Unigram model trained on the German corpus and about 40 KB of text from it.
struct UnigramSetup {
  TempDir dir;
  std::string text;
  // Stays empty when the converted model cannot be loaded; BM_TokenizerUnigram tests for that
  // before it encodes.
  std::optional<tw::ner::Tokenizer> tokenizer;

  UnigramSetup() {
    const auto corpus = tw::test::source_dir() / "tests/fixtures/ner/corpus_de.txt";
    // The steps depend on each other: training writes de.model under the given prefix, conversion
    // turns that into tok.json, and the tokenizer is loaded from tok.json at the end.
    tw::test::run_command(oracle_command("train '" + corpus.string() + "' '" + (dir / "de").string() + "'"));
    tw::test::run_command(
        oracle_command("convert '" + (dir / "de.model").string() + "' '" + (dir / "tok.json").string() + "'"));
    const std::string lines = tw::test::read_file(corpus);
    while (text.size() < 40000) text += lines;
    // The text also goes to disk because the Python side reads it from a file.
    tw::test::write_file(dir / "text.txt", text);
    auto t = tw::ner::Tokenizer::from_json(tw::test::read_file(dir / "tok.json"));
    if (t) tokenizer.emplace(std::move(*t));
  }
};

UnigramSetup& unigram() {
  static UnigramSetup s;
  return s;
}

void BM_TokenizerUnigram(benchmark::State& state) {
  auto& s = unigram();
  if (!s.tokenizer) return state.SkipWithError("tokenizer did not load");
  size_t tokens = 0;
  for (auto _ : state) {
    auto e = s.tokenizer->encode(s.text, false);
    // The text is the same in every pass, so the last count times the iterations gives the total.
    // A failed encode counts as zero tokens.
    tokens = e ? e->size() : 0;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tokens));
}
BENCHMARK(BM_TokenizerUnigram)->Unit(benchmark::kMillisecond);

// SentencePiece's own encoder (C++ behind its Python binding), timed inside Python.
void BM_SentencePieceUnigram(benchmark::State& state) {
  auto& s = unigram();
  std::istringstream out(tw::test::run_command(
      oracle_command("time '" + (s.dir / "de.model").string() + "' '" + (s.dir / "text.txt").string() + "' 20")));
  size_t tokens = 0;
  double seconds = 0;
  // The script's output must start with a token count and a time in seconds; anything else fails
  // the extraction and skips the benchmark.
  if (!(out >> tokens >> seconds)) return state.SkipWithError("sentencepiece timing failed");
  // The loop does no work and credits every iteration with the one measured time. The iterations
  // cancel out of the rate: 9,000 tokens in 0.01 s show as 900,000 tokens per second, however
  // often it runs.
  for (auto _ : state) state.SetIterationTime(seconds);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tokens));
}
BENCHMARK(BM_SentencePieceUnigram)->UseManualTime()->Unit(benchmark::kMillisecond);

// One page of a letter, about 3000 characters (about 600 tokens: two windows).
tw::ParseResult letter_page() {
  tw::ParseResult parsed;
  tw::ParsedPage page;
  // The size test below counts bytes. The sentence has 60 characters but 63 bytes, because each of
  // its three umlauts takes two in UTF-8, so the page ends at 48 copies: 3,024 bytes or 2,880
  // characters.
  page.page_number = 1;
  while (page.text.size() < 3000) page.text += "Sehr geehrter Herr Jürgen Müller , Anna Berg x abc 7 Köln . ";
  parsed.pages.push_back(std::move(page));
  parsed.page_count = 1;
  return parsed;
}

void BM_XlmrPiiPage(benchmark::State& state) {
  TempDir t;
  // Declared after the temporary folder it lives in, so it is destroyed before that folder is.
  tw::test::ModelStore store(t / "models");
  tw::ner::test::install_xlmr(store, t.path());
  // Each page benchmark installs into a new folder within the same process, so the generation is
  // raised after the install and before the first run.
  tw::models::raise_model_generation();
  const tw::ParseResult parsed = letter_page();
  for (auto _ : state) {
    // The 1 matches the page number set in letter_page. No warm-up run comes before the loop, so
    // any loading done by the first call is timed.
    auto hits = tw::ner::run_xlmr_pii(parsed, {1}, tw::detect::RunContext{});
    if (!hits) return state.SkipWithError(hits.error().message().c_str());
    benchmark::DoNotOptimize(hits->size());
  }
}
BENCHMARK(BM_XlmrPiiPage)->Unit(benchmark::kMillisecond);

void BM_BertNerPage(benchmark::State& state) {
  TempDir t;
  tw::test::ModelStore store(t / "models");
  tw::ner::test::install_bert(store, t.path(), tw::ner::test::bert_vocab_text());
  tw::models::raise_model_generation();
  tw::ParseResult parsed = letter_page();
  for (auto _ : state) {
    auto hits = tw::ner::run_ner(parsed, tw::detect::RunContext{});
    if (!hits) return state.SkipWithError(hits.error().message().c_str());
    benchmark::DoNotOptimize(hits->size());
  }
}
BENCHMARK(BM_BertNerPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
