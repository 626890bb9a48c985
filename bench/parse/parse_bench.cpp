// Throughput and peak memory of the parse core on a 100-page text PDF, next to the
// engine's own text extraction (`mutool draw -F stext`) on the same file.
//
//   build/bench/bench_parse [--benchmark_min_time=…]
//   TW_BENCH_PDF=letters.pdf taskset -c 2 build/bench/bench_parse --benchmark_filter=File
//
// With TW_BENCH_PDF the parse of that file runs beside the engine's share of it alone: the
// same structured-text pages, read on the same private context, with nothing built from
// them. Their ratio is the part of a parse that is ours (words, page text, offsets,
// regions); the engine's share is the floor no change of ours can go below.
//
// Pages per second come from the timed loops. Peak memory is measured once per case in
// a child process (its maximum resident set from wait4), so the benchmark's own
// footprint and the other case do not count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file_io.hpp"
#include "parse/parse_core.hpp"
#include "pdfengine/context.hpp"
#include "pdfengine/text_page.hpp"
#include "pdfengine_bridge/open_pdf.hpp"
#include "tests/fixtures/parse/text_pdf.hpp"

namespace {

constexpr size_t kPages = 100;

const std::string& pdf_bytes() {
  static const std::string bytes = tw::fixture::long_text_pdf(kPages);
  return bytes;
}

const std::string& pdf_path() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/tw-parse-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    const std::string& b = pdf_bytes();
    if (write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) std::abort();
    close(fd);
    std::atexit([] { unlink(pdf_path().c_str()); });
    return std::string(tmpl);
  }();
  return path;
}

bool parse_once() {
  auto r = tw::parse_bytes_with_config(pdf_bytes(), tw::OcrConfig{}, nullptr, nullptr, std::nullopt);
  return r && r->page_count == kPages;
}

int run_mutool() {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("mutool", "mutool", "draw", "-F", "stext", "-o", "/dev/null", pdf_path().c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Maximum resident set (MiB) of a child that runs `body` once.
template <class F>
double child_peak_mib(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ParsePdf(benchmark::State& state) {
  pdf_bytes();
  double peak = child_peak_mib(parse_once);
  for (auto _ : state) {
    if (!parse_once()) state.SkipWithError("parse failed");
  }
  state.counters["pages/s"] = benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MiB"] = peak;
}

void BM_MutoolStext(benchmark::State& state) {
  pdf_path();
  double peak = child_peak_mib([] {
    execlp("mutool", "mutool", "draw", "-q", "-F", "stext", "-o", "/dev/null", pdf_path().c_str(), nullptr);
    return false;
  });
  for (auto _ : state) {
    if (run_mutool() != 0) state.SkipWithError("mutool failed (is mupdf-tools installed?)");
  }
  state.counters["pages/s"] = benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MiB"] = peak;
}

const std::string& file_bytes() {
  static const std::string bytes = [] {
    const char* path = std::getenv("TW_BENCH_PDF");
    if (path == nullptr) return std::string();
    auto read = tw::read_file_bytes(path);
    return read ? std::move(*read) : std::string();
  }();
  return bytes;
}

void BM_FileParse(benchmark::State& state) {
  if (file_bytes().empty()) return state.SkipWithError("TW_BENCH_PDF names no readable file");
  size_t pages = 0;
  for (auto _ : state) {
    auto r = tw::parse_bytes_with_config(file_bytes(), tw::OcrConfig{}, nullptr, nullptr, std::nullopt);
    if (!r) return state.SkipWithError("parse failed");
    pages = r->page_count;
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FileEngineTextOnly(benchmark::State& state) {
  if (file_bytes().empty()) return state.SkipWithError("TW_BENCH_PDF names no readable file");
  int32_t pages = 0;
  for (auto _ : state) {
    tw::pdf::PrivateEngine engine;
    auto doc = tw::pdf::open_pdf_document(file_bytes(), std::nullopt);
    if (!doc) return state.SkipWithError("open failed");
    pages = tw::pdf::page_count(*doc).value_or(0);
    for (int32_t i = 0; i < pages; ++i) {
      auto page = tw::pdf::load_page(*doc, i);
      if (!page || !*page) return state.SkipWithError("page failed");
      auto text = tw::pdf::new_text_page(*page, tw::pdf::TextPageOptions{tw::pdf::kTextPreserveImages});
      benchmark::DoNotOptimize(text);
    }
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_FileParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileEngineTextOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParsePdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MutoolStext)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
