// Detection throughput: page text through `detect_document` with the entity-model
// stage off, and the built-in pass on a pathological page.
#include <benchmark/benchmark.h>

#include <string>

#include "detect/builtin.hpp"
#include "detect/normalize.hpp"
#include "detect/pipeline.hpp"
#include "parse/parse_result.hpp"

namespace {

using namespace tw;

// A German business letter page with a mix of identifiers, names and plain prose.
std::string letter_page(int n) {
  std::string t;
  t += "Müller & Partner Rechtsanwälte mbB\nHauptstraße 12\n10115 Berlin\n\n";
  t += "Herrn Dr. Thomas Schneider\nAm Alten Weg 5\n20095 Hamburg\n\n";
  t += "Aktenzeichen: 4711/" + std::to_string(n) + "\nBerlin, den 12.03.2024\n\n";
  t += "Sehr geehrter Herr Dr. Schneider,\n";
  for (int i = 0; i < 12; ++i)
    t += "in der oben genannten Angelegenheit nehmen wir Bezug auf Ihr Schreiben und teilen Ihnen mit, "
         "dass die Unterlagen vollständig vorliegen und geprüft wurden.\n";
  t += "Bankverbindung: IBAN DE89 3704 0044 0532 0130 00, Tel. 030 1234567, E-Mail kanzlei@example-law.de\n";
  t += "Steuer-ID: 86095742719, geboren am 12.03.1985\n\nMit freundlichen Grüßen\nAnna Schmidt\nRechtsanwältin\n";
  return t;
}

void BM_DetectRegexOnly100Pages(benchmark::State& state) {
  ParseResult doc;
  size_t bytes = 0;
  for (uint32_t p = 1; p <= 100; ++p) {
    ParsedPage page;
    page.page_number = p;
    page.width = 595;
    page.height = 842;
    page.text = letter_page(static_cast<int>(p));
    bytes += page.text.size();
    doc.pages.push_back(std::move(page));
  }
  doc.page_count = 100;
  detect::DetectOptions opts;
  opts.regex_only = true;
  for (auto _ : state) {
    auto r = detect::detect_document(doc, opts);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DetectRegexOnly100Pages)->Unit(benchmark::kMillisecond);

// 100,000 e-mail addresses on one page: the match cap ends the table loop and the
// overlap test must stay cheap.
void BM_BuiltinPass100kEmails(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "person" + std::to_string(i) + "@example.de ";
  auto tables = detect::build_offset_tables(text);
  for (auto _ : state) {
    auto r = detect::detect_sensitive_data(text, 1, tables.byte_to_char, tables.char_to_byte);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BuiltinPass100kEmails)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
BENCHMARK_MAIN();
