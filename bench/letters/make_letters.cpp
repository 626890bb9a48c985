// Writes a file of generated letters for the letter benchmark (bench/letters/letters_bench.py):
//
//   build/bench/bench_letters PAGES SEED OUT.pdf
//
// One letter a page, the same seed giving the same file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/fixtures/parse/letters.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_letters PAGES SEED OUT.pdf\n");
    return 2;
  }
  const long pages = std::strtol(argv[1], nullptr, 10);
  const unsigned long seed = std::strtoul(argv[2], nullptr, 10);
  if (pages <= 0) {
    std::fprintf(stderr, "bench_letters: PAGES must be positive\n");
    return 2;
  }
  const std::string pdf = tw::fixture::letters_pdf(static_cast<size_t>(pages), static_cast<uint32_t>(seed));
  std::ofstream out(argv[3], std::ios::binary);
  out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "bench_letters: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
