// The span runners on tiny synthetic models: milliseconds per page for GLiNER-PII,
// GLiNER x-large and GLiNER2, and how a page's cost grows with its length (more words,
// more windows; GLiNER2's span-representation head always takes 512 word slots).
// The models compute nothing, so the numbers show the runners' own work and the
// runtime's per-run overhead, not a real model's inference time.
//
//   build/bench/bench_ner_gliner --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "models/paths.hpp"
#include "ner/gliner/gliner2.hpp"
#include "ner/gliner/span_runner.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"
#include "unit/ner/gliner/fake_tokenizer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tw::ner::gliner;

void make(const std::string& args) {
  const std::string cmd =
      "/usr/bin/python3 '" + (tw::test::source_dir() / "tests/fixtures/ner_gliner/make_gliner_models.py").string() +
      "' " + args;
  if (std::system(cmd.c_str()) != 0) std::abort();
}

// One signed models folder with all three models for the whole run.
struct Store {
  tw::test::TempDir t;
  std::unique_ptr<tw::test::ModelStore> store;
  Store() {
    store = std::make_unique<tw::test::ModelStore>(t / "models");
    store->copy(std::string(tw::models::kOnnxRuntimeLibrary), tw::test::onnx_runtime_library());
    make("span '" + (t / "pii.onnx").string() + "' 11 1024 0:1:0:3");
    make("span '" + (t / "xl.onnx").string() + "' 7 1024 0:1:0:3");
    make("gliner2 '" + (t / "g2").string() + "' 768 512 0:0:1:0.8");
    store->put("gliner_pii/model.onnx", tw::test::read_file(t / "pii.onnx"));
    store->put("gliner_pii/tokenizer.json", "stand-in");
    store->put("gliner/model.onnx", tw::test::read_file(t / "xl.onnx"));
    store->put("gliner/tokenizer.json", "stand-in");
    for (const char* name : {"encoder", "span_rep", "count_pred", "scorer"})
      store->put(std::string("gliner2/") + name + ".onnx", tw::test::read_file(t / "g2" / (std::string(name) + ".onnx")));
    store->put("gliner2/tokenizer.json", "stand-in");
    store->sign();
  }
};

Store& store() {
  static Store s;
  return s;
}

// A page of `words` short words (three and four tokens): several windows from about a
// hundred words on (GLiNER-PII, GLiNER2) and from 1,025 words on (x-large).
tw::ParseResult page_of(size_t words) {
  tw::ParseResult r;
  tw::ParsedPage p;
  p.page_number = 1;
  for (size_t i = 0; i < words; ++i) p.text += (i % 2 ? "Anna " : "Weg ");
  r.pages.push_back(std::move(p));
  return r;
}

template <class Run>
void run_pages(benchmark::State& state, Run run) {
  store();
  const tw::ParseResult doc = page_of(static_cast<size_t>(state.range(0)));
  const auto tokenizers = testing::fake_tokenizers();
  // The first run loads the model; only the page work is timed.
  if (auto warm = run(doc, tw::detect::RunContext{}, tokenizers); !warm) {
    state.SkipWithError(warm.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = run(doc, tw::detect::RunContext{}, tokenizers);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_GlinerPii(benchmark::State& s) { run_pages(s, run_gliner_pii); }
void BM_GlinerXlarge(benchmark::State& s) { run_pages(s, run_gliner); }
void BM_Gliner2(benchmark::State& s) { run_pages(s, run_gliner2); }

BENCHMARK(BM_GlinerPii)->Arg(50)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlinerXlarge)->Arg(50)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gliner2)->Arg(50)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
