// The PP-OCR page pipeline on rendered A4 pages at 300 dpi (English words and many
// numbers, which its character list covers), next to the `tesseract` command on the
// very same images: seconds per page and character error rate (edit distance over the
// reference, white space left out) as counters.
//
//   build/bench/bench_ppocr --benchmark_min_time=1x
//
// The models come from the PP-OCR set-up folder (scripts/setup.d/65-ppocr-models.sh);
// pages are rendered by `mutool draw`. Once the per-page cascade is in, its "auto" mode
// and the line engine alone belong beside these two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/parse/text_pdf.hpp"
#include "models/generation.hpp"
#include "models/paths.hpp"
#include "ocr/ppocr/ppocr.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using tw::ocr::ppocr::RgbImage;

// Renders generated invoice-like pages through mutool and times two OCR engines on them, scoring
// each answer by its edit distance to the text that was printed. A function-local static fixture
// builds the pages and the model store once, before either timed loop, so both benchmarks read the
// same pages and neither pays for the set-up. One engine gets decoded pixels in memory, the other
// a PPM path on a shell command line, so its time also covers process start and file reading. Both
// add up their own clock readings and pass the sums to one reporter that divides by the pages
// read.
constexpr int kPages = 3;
constexpr int kDpi = 300;

std::string no_space(const std::string& s) {
  std::string out;
  // isspace is undefined for negative values, and bytes above 0x7F are negative where char is
  // signed, so the test below goes through unsigned char.
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

// Levenshtein distance over bytes, kept in two rows instead of a full table. "Total 10" read as
// "Tota1 1O" compares Total10 with Tota11O: two substitutions over 7 bytes, about 0.29. Much extra
// text in the reading can push the rate above 1.
double char_error_rate(const std::string& reference, const std::string& read) {
  const std::string a = no_space(reference), b = no_space(read);
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    // After the swap the finished row is in prev, so the result is taken from there; the stale row
    // in cur is overwritten from index 0 on.
    std::swap(prev, cur);
  }
  // An empty reference gives 0 whatever was read, which avoids the division by zero.
  return a.empty() ? 0.0 : static_cast<double>(prev[b.size()]) / static_cast<double>(a.size());
}

// One page in the forms the engines need: the file for the command, the pixels for the in-process
// call, and the printed lines as ground truth for both.
struct Page {
  fs::path ppm;
  RgbImage image;
  std::string reference;
};

// Invoice-like lines: words, amounts, dates, account and phone numbers.
std::vector<std::string> page_lines(int page) {
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) {
    // With 30 lines a page and steps of 100, no two lines share an n, so the numbers vary across
    // pages.
    const int n = page * 100 + i;
    char buf[160];
    switch (i % 5) {
      case 0:
        std::snprintf(buf, sizeof buf, "Invoice %d-%04d dated 2024-%02d-%02d", 2024, n, 1 + n % 12, 1 + n % 28);
        break;
      case 1:
        std::snprintf(buf, sizeof buf, "Item %d: %d units at %d.%02d EUR each", n, 1 + n % 9, 10 + n, n % 100);
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "Account 5001 %04d %04d, reference %06d", n * 7 % 10000, n * 13 % 10000, n * 37);
        break;
      case 3:
        std::snprintf(buf, sizeof buf, "Phone +49 30 %07d, fax +49 30 %07d", n * 4711 % 10000000, n * 99 % 10000000);
        break;
      default:
        std::snprintf(buf, sizeof buf, "Total amount due %d.%02d by order of the client", 1000 + n * 17, n % 100);
        break;
    }
    lines.emplace_back(buf);
  }
  return lines;
}

RgbImage read_ppm(const fs::path& p) {
  const std::string ppm = tw::test::read_file(p);
  unsigned w = 0, h = 0, max = 0;
  int header = 0;
  // %n stores the bytes consumed but does not count as a conversion, so a good header returns 3.
  // Anything else, such as a comment line in the header, gives an empty image.
  if (std::sscanf(ppm.c_str(), "P6 %u %u %u%n", &w, &h, &max, &header) != 3) return {};
  RgbImage img(w, h);
  // Exactly one white-space byte separates the maximum value from the pixels; skipping more could
  // eat pixel bytes that look like white space.
  const size_t start = static_cast<size_t>(header) + 1;
  // A truncated file is turned away before the copy, which would otherwise read past its end.
  if (ppm.size() < start + img.pixels.size()) return {};
  std::copy_n(ppm.begin() + static_cast<ptrdiff_t>(start), img.pixels.size(), img.pixels.begin());
  return img;
}

// The order of the members matters: the store is created inside dir, and reverse destruction
// releases store and pages before dir.
struct Bench {
  tw::test::TempDir dir;
  std::unique_ptr<tw::test::ModelStore> store;
  std::vector<Page> pages;
  Bench() {
    const fs::path models = TW_PPOCR_PREFIX;
    store = std::make_unique<tw::test::ModelStore>(dir / "models");
    store->copy(std::string(tw::models::kOnnxRuntimeLibrary), tw::test::onnx_runtime_library());
    store->copy(std::string(tw::models::kPaddleDetModel), models / "det.onnx");
    store->copy(std::string(tw::models::kPaddleRecModel), models / "rec.onnx");
    // Signing comes after the last copy, so the library and both models are in place by then.
    store->sign();
    tw::models::raise_model_generation();
    for (int p = 0; p < kPages; ++p) {
      tw::fixture::PageSpec spec;
      const auto lines = page_lines(p);
      Page page;
      // Lines go down from y = 800 in steps of 24, so the thirtieth sits at 800 - 29 * 24 = 104
      // and still lies on the page.
      float y = 800;
      for (const auto& l : lines) {
        spec.lines.push_back({60, y, 11, l});
        page.reference += l + "\n";
        y -= 24;
      }
      const fs::path pdf = dir / ("p" + std::to_string(p) + ".pdf");
      page.ppm = dir / ("p" + std::to_string(p) + ".ppm");
      tw::test::write_file(pdf, tw::fixture::make_pdf({spec}));
      tw::test::run_command("mutool draw -q -r " + std::to_string(kDpi) + " -c rgb -o '" + page.ppm.string() + "' '" +
                            pdf.string() + "' 1");
      page.image = read_ppm(page.ppm);
      pages.push_back(std::move(page));
    }
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void report(benchmark::State& state, double seconds, double cer_sum) {
  // With 2 iterations over 3 pages the sums are divided by 6, so both counters are averages per
  // page.
  const double runs = static_cast<double>(state.iterations()) * kPages;
  state.counters["s_per_page"] = seconds / runs;
  state.counters["cer"] = cer_sum / runs;
}

void BM_PaddlePage(benchmark::State& state) {
  auto& b = bench();
  double seconds = 0, cer = 0;
  for (auto _ : state) {
    for (const Page& p : b.pages) {
      const auto t0 = std::chrono::steady_clock::now();
      // The last argument is points per pixel: 72 / 300 = 0.24, so a 2480 pixel wide page comes to
      // about 595 points.
      auto r = tw::ocr::ppocr::paddle_ocr_page(p.image, 1, 72.0f / kDpi);
      // The clock stops before scoring, so s_per_page leaves out the edit distance, while the
      // library's own time column includes it.
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        // Leaves without a report, since averages over a partial run would mislead.
        return;
      }
      std::string text;
      for (const auto& it : r->items) text += it.text + "\n";
      cer += char_error_rate(p.reference, text);
    }
  }
  report(state, seconds, cer);
}
BENCHMARK(BM_PaddlePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_TesseractCommand(benchmark::State& state) {
  auto& b = bench();
  int status = 0;
  // Probed once before the loop, so a machine without the command shows a skipped benchmark, not
  // timings of a failing shell call.
  tw::test::run_command("tesseract --version >/dev/null 2>&1", &status);
  if (status != 0) {
    state.SkipWithError("tesseract not installed");
    return;
  }
  double seconds = 0, cer = 0;
  for (auto _ : state) {
    for (const Page& p : b.pages) {
      const auto t0 = std::chrono::steady_clock::now();
      // The variable holds tesseract's OpenMP code to one thread, and its messages are dropped so
      // that they cannot mix with the text. Empty output scores a rate of 1, every reference byte
      // counting as missing.
      const std::string text =
          tw::test::run_command("OMP_THREAD_LIMIT=1 tesseract '" + p.ppm.string() + "' - -l eng 2>/dev/null");
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      cer += char_error_rate(p.reference, text);
    }
  }
  report(state, seconds, cer);
}
BENCHMARK(BM_TesseractCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
