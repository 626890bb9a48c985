// The mutation driver for builds without libFuzzer (GCC with ASan/UBSan): every seed and
// every file named on the command line once, then random mutations of them until the run
// or time budget is spent. Not coverage-guided; it finds what shallow changes break.
//
//   fuzz_X [--runs N] [--seconds S] [--timeout S] [--seed K] [--write-seeds DIR] [FILE|DIR…]
//
// The input being tried is written to "<target>.last-input" in the working folder first,
// so a crash or a hang leaves its reproducer behind. An input that runs longer than
// --timeout seconds ends the process (a hang is a finding like a crash).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "support.hpp"

namespace {

std::string g_last_input_path;

void on_alarm(int) {
  static const char msg[] = "fuzz driver: input ran past the time limit (hang); see the .last-input file\n";
  (void)!write(2, msg, sizeof msg - 1);
  _exit(70);
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Tokens that move a parser into another branch: numbers at the edges, and the syntax of
// the formats the targets read.
const char* const kTokens[] = {"0", "-1", "4294967295", "2147483648", "1e308", "NaN", "99999999999999999999",
                               " obj", "endobj", "stream", "endstream", " R ", "<<", ">>", "/Kids", "/Count",
                               "/MediaBox", "/Contents", "/Length", "/Filter", "/FlateDecode", "xref", "trailer",
                               "[", "]", "{", "}", "\"", "\\u0000", ":", ",", "null", "true", "<w:p>", "</w:p>",
                               "<c r=\"XFD1048576\">", "\r\n", "\r\n\r\n", "Content-Length: ", "=?utf-8?B?",
                               "--b\r\n", "\xff\xfe", "\xef\xbf\xbd", "\xc3\xb6"};

std::string mutate(std::string in, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 8) {
      case 0:  // flip a bit
        if (!in.empty()) in[pick(in.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // set a byte
        if (!in.empty()) in[pick(in.size())] = static_cast<char>(rng());
        break;
      case 2: {  // insert random bytes
        std::string add(1 + pick(8), '\0');
        for (auto& c : add) c = static_cast<char>(rng());
        in.insert(pick(in.size() + 1), add);
        break;
      }
      case 3:  // delete a range
        if (!in.empty()) {
          size_t at = pick(in.size());
          in.erase(at, 1 + pick(std::min<size_t>(64, in.size() - at)));
        }
        break;
      case 4:  // duplicate a range
        if (!in.empty()) {
          size_t at = pick(in.size());
          std::string chunk = in.substr(at, 1 + pick(64));
          in.insert(pick(in.size() + 1), chunk);
        }
        break;
      case 5:  // a token
        in.insert(pick(in.size() + 1), kTokens[pick(sizeof kTokens / sizeof kTokens[0])]);
        break;
      case 6: {  // splice with another input
        const std::string& other = corpus[pick(corpus.size())];
        if (!other.empty()) {
          size_t cut = pick(in.size() + 1);
          in = in.substr(0, cut) + other.substr(pick(other.size()));
        }
        break;
      }
      default:  // replace a digit run by an edge number
        for (size_t tries = 0, at = pick(in.size()); tries < in.size(); ++tries, at = (at + 1) % in.size()) {
          if (in[at] >= '0' && in[at] <= '9') {
            size_t end = at;
            while (end < in.size() && in[end] >= '0' && in[end] <= '9') ++end;
            in.replace(at, end - at, kTokens[pick(7)]);
            break;
          }
        }
        break;
    }
  }
  if (in.size() > (1u << 20)) in.resize(1u << 20);
  return in;
}

}  // namespace

extern "C" const char* __asan_default_options() { return "detect_leaks=0:hard_rss_limit_mb=3072"; }

int main(int argc, char** argv) {
  long runs = 1000;
  double seconds = 60;
  unsigned timeout = 120;
  uint64_t seed = 1;
  std::vector<std::string> corpus = tw::fuzz::seeds();
  const std::string target = std::filesystem::path(argv[0]).filename().string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::cerr << target << ": " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--runs") {
      runs = std::atol(value());
    } else if (a == "--seconds") {
      seconds = std::atof(value());
    } else if (a == "--timeout") {
      timeout = static_cast<unsigned>(std::atoi(value()));
    } else if (a == "--seed") {
      seed = std::strtoull(value(), nullptr, 10);
    } else if (a == "--write-seeds") {
      std::filesystem::path dir = value();
      std::filesystem::create_directories(dir);
      for (size_t k = 0; k < corpus.size(); ++k) {
        std::ofstream f(dir / ("seed-" + std::to_string(k)), std::ios::binary);
        f.write(corpus[k].data(), static_cast<std::streamsize>(corpus[k].size()));
      }
      return 0;
    } else if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::directory_iterator(a))
        if (e.is_regular_file()) corpus.push_back(read_all(e.path()));
    } else {
      corpus.push_back(read_all(a));
    }
  }
  g_last_input_path = target + ".last-input";
  signal(SIGALRM, on_alarm);
  auto run_one = [&](const std::string& input) {
    tw::fuzz::write_bytes(g_last_input_path, input);
    alarm(timeout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    alarm(0);
  };
  const auto start = std::chrono::steady_clock::now();
  long done = 0;
  for (const auto& input : corpus) {
    run_one(input);
    ++done;
  }
  std::mt19937_64 rng(seed);
  const size_t seeds_count = corpus.size();
  while (done < runs && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    if (corpus.empty()) break;
    run_one(mutate(corpus[rng() % seeds_count], corpus, rng));
    ++done;
  }
  std::filesystem::remove(g_last_input_path);
  std::printf("%s: %ld inputs (%zu seeds), no crash, no hang\n", target.c_str(), done, seeds_count);
  return 0;
}
