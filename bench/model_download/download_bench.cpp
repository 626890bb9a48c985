// The model download over loopback: a run that fetches one 256 MiB file (MB/s) next to
// `curl -o` of the same file from the same server, and the cost of a run in which every
// file of the recommended set is already installed and intact (two requests, one hash
// per file).
//
//   build/bench/bench_model_download --benchmark_min_time=0.1
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "model_download/catalogue.hpp"
#include "model_download/download_run.hpp"
#include "model_download/install.hpp"
#include "models/manifest.hpp"

namespace {

namespace fs = std::filesystem;
using tw::models::ModelGroup;

// Runs the downloader against an in-process server that offers random files under a freshly signed
// manifest. The first call of world() builds the files, the key, the server and the environment
// variables the downloader depends on, so each benchmark calls it before its loop. They all share
// one models folder, and what is installed there outlasts a benchmark. The big-file case therefore
// deletes its target before every pass, while the intact case first does an untimed download.
constexpr size_t kBigBytes = size_t{256} << 20;
const std::string kLlm = "llm/llama-3.2-3b-q4_k_m.gguf";

std::string sha256_hex(const std::string& bytes) {
  tw::models::Sha256 s;
  s.update(bytes);
  return s.hex_digest();
}

// A signing key made here, a loopback server with the signed manifest and the files,
// and a models folder of its own.
struct World {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  httplib::Server server;
  std::thread thread;
  int port = 0;
  fs::path root;
  std::map<std::string, std::string> files;

  World() {
    // Must come before any other libsodium call. It returns 1 when the library is already
    // initialised, so only a negative value is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
    // Makes the key generated here the one manifests are checked against; it has to be set before
    // the first download.
    tw::models::testing::set_manifest_public_key_hex(std::string(hex));
    // The process id keeps two simultaneous runs out of each other's folder.
    root = fs::temp_directory_path() / ("tw-bench-download-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("VX_MODELS_DIR", (root / "models").c_str(), 1);

    std::string big(kBigBytes, '\0');
    randombytes_buf(big.data(), big.size());
    files[kLlm] = std::move(big);
    size_t i = 0;
    for (const auto& rel : tw::models::required_model_files({ModelGroup::Secure, ModelGroup::Ocr})) {
      // The counter makes each file one byte longer than the one before: 4,194,304, then 4,194,305
      // and so on, so no two of these share a size.
      std::string f((size_t{4} << 20) + i++, '\0');
      randombytes_buf(f.data(), f.size());
      files[rel] = std::move(f);
    }
    nlohmann::ordered_json m = {{"schema", "1"}, {"manifest_version", "b1"}, {"files", nlohmann::json::array()}};
    for (const auto& [rel, bytes] : files)
      m["files"].push_back({{"path", rel}, {"sha256", sha256_hex(bytes)}, {"size", bytes.size()}});
    // The signature covers these exact bytes, so the same string is signed and served; dumping the
    // JSON again with other spacing would break the check.
    const std::string manifest = m.dump(2);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(), sk);
    std::string b64(sodium_base64_encoded_len(sizeof sig, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_encoded_len counts the terminating null: a 64-byte signature needs 88
    // characters plus one. Dropping the last byte keeps the null out of the response.
    b64.resize(b64.size() - 1);

    // The manifest and signature are captured by value because they are locals of the constructor.
    // The files are reached through this, and the map is complete before the server starts and not
    // changed afterwards, so handler threads read it without a lock.
    server.Get(R"(/(.*))", [this, manifest, b64](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/latest/manifest.json") return res.set_content(manifest, "application/json");
      if (req.path == "/latest/manifest.json.sig") return res.set_content(b64, "text/plain");
      // The prefix repeats manifest_version from above. Without its four characters,
      // "/b1/llm/x.gguf" becomes "llm/x.gguf", the form of the map's keys.
      auto it = files.find(req.path.substr(std::string("/b1/").size()));
      if (!req.path.starts_with("/b1/") || it == files.end()) {
        res.status = 404;
        return;
      }
      const std::string* body = &it->second;
      // Streams straight from the map instead of copying the body into the response. The library
      // calls again with a higher offset until everything is sent, so at 1 MiB a call the big file
      // takes 256 calls.
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body](size_t off, size_t len, httplib::DataSink& sink) {
                                 sink.write(body->data() + off, std::min<size_t>(len, 1 << 20));
                                 return true;
                               });
    });
    port = server.bind_to_any_port("127.0.0.1");
    // Listening blocks until stop() is called, so it needs its own thread. Binding came first
    // because the port must be known for the base URL set below.
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::setenv("VX_MODELS_BASE", base().c_str(), 1);
  }
  ~World() {
    // The order matters: stop() makes the listening call return, without which the join would wait
    // forever.
    server.stop();
    thread.join();
    std::error_code ec;
    // The error code overload is used so that a failed clean-up does not throw out of the
    // destructor.
    fs::remove_all(root, ec);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

World& world() {
  static World w;
  return w;
}

void BM_DownloadRunOneBigFile(benchmark::State& state) {
  World& w = world();
  const fs::path dest = w.root / "models" / kLlm;
  for (auto _ : state) {
    // Removing the installed file makes every pass fetch it again, and the pause keeps the
    // deletion out of the time. The error code absorbs the case where the file is not there yet.
    state.PauseTiming();
    std::error_code ec;
    fs::remove(dest, ec);
    state.ResumeTiming();
    auto r = tw::models::download_models_worker({ModelGroup::Llm}, false, {});
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}
BENCHMARK(BM_DownloadRunOneBigFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlToFileSameFile(benchmark::State& state) {
  World& w = world();
  const fs::path out = w.root / "curl.out";
  // Fetches the same URL path the server offers to the downloader. curl overwrites its output, so
  // nothing is deleted between passes; each pass includes starting the process.
  const std::string cmd = "curl -s -o '" + out.string() + "' '" + w.base() + "/b1/" + kLlm + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}
BENCHMARK(BM_CurlToFileSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every file of "secure" and "ocr" (13 files, 4 MiB each) already installed and intact.
void BM_RunWithEverythingIntact(benchmark::State& state) {
  world();
  // Installs whatever is missing before timing starts, so that the loop finds the files in place.
  auto first = tw::models::download_models_worker({ModelGroup::Secure, ModelGroup::Ocr}, false, {});
  if (!first) {
    state.SkipWithError(first.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = tw::models::download_models_worker({ModelGroup::Secure, ModelGroup::Ocr}, false, {});
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK(BM_RunWithEverythingIntact)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
