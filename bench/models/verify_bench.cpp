// The model-store gate at full size: a verified read of a 512 MiB model file (hash only,
// and hash while keeping the bytes for the session) next to `openssl dgst -sha256` on the
// same file, and the time to build an entity session from verified bytes.
//
//   build/bench/bench_models --benchmark_min_time=0.1
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "models/manifest.hpp"
#include "models/onnx_runtime.hpp"
#include "models/paths.hpp"

namespace {

namespace fs = std::filesystem;

// Measures verified reads and session building on a models folder that Store fills once. Its
// constructor writes the files, takes their digests from openssl, then signs a manifest and
// registers the matching key. The benchmarks reach the folder through store() before their loops,
// so the first one to run pays for the setup outside its timing. The openssl case times the same
// helper that supplied the manifest's digests.
constexpr size_t kBigBytes = size_t{512} << 20;

std::string hex_sha256_via_openssl(const fs::path& p) {
  std::string cmd = "openssl dgst -sha256 -r '" + p.string() + "'";
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
  }
  // With -r the digest comes first on the line, as 64 hex digits before the file name. If the
  // command could not be started, the result is an empty string.
  return out.substr(0, 64);
}

// One models folder for the whole run: the big file, the session model, the runtime and
// a manifest signed by a key made here.
struct Store {
  fs::path dir;
  Store() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable, named string
    // rather than a temporary.
    std::string tmpl = (fs::temp_directory_path() / "tw-bench-models-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    ::setenv("VX_MODELS_DIR", dir.c_str(), 1);
    // The fixed seed gives the big file the same content in every run.
    std::mt19937_64 rng(7);
    {
      // The inner block closes the stream, so every byte has been written out before the file is
      // hashed and measured below.
      std::ofstream f(dir / "big.onnx", std::ios::binary);
      // 131,072 words of 8 bytes make a 1 MiB chunk, so the 512 MiB file takes 512 writes and
      // never sits in memory as a whole.
      std::vector<uint64_t> chunk(1 << 17);
      for (size_t done = 0; done < kBigBytes; done += chunk.size() * 8) {
        for (auto& w : chunk) w = rng();
        f.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
      }
    }
    std::string model_cmd = "/usr/bin/python3 '" TW_SOURCE_DIR "/tests/fixtures/models/make_token_classifier.py' '" +
                            (dir / "probe.onnx").string() + "' 2 0 7:1=4";
    if (std::system(model_cmd.c_str()) != 0) std::fprintf(stderr, "building the probe model failed\n");
    // The manifest loop below spells this library's name out, so the two names have to agree;
    // file_size throws for a file that is not there.
    fs::copy_file(TW_ORT_LIBRARY, dir / std::string(tw::models::kOnnxRuntimeLibrary));

    std::string manifest = "{\"schema\":\"1\",\"manifest_version\":\"bench\",\"files\":[";
    bool first = true;
    for (const char* rel : {"big.onnx", "probe.onnx", "libonnxruntime.so.1"}) {
      // Digest and size are read from the finished files, which must not change after this point.
      // The flag leaves out the comma before the first entry.
      manifest += std::string(first ? "" : ",") + "{\"path\":\"" + rel + "\",\"sha256\":\"" +
                  hex_sha256_via_openssl(dir / rel) + "\",\"size\":" + std::to_string(fs::file_size(dir / rel)) + "}";
      first = false;
    }
    manifest += "]}";
    // The temporary stream closes at the end of the statement. Binary mode keeps the bytes on disk
    // equal to the string that is signed below.
    std::ofstream(dir / "manifest.json", std::ios::binary) << manifest;
    unsigned char pk[32], sk[64], sig[64];
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(), sk);
    // A 64-byte signature becomes 88 base64 characters and a null, which fits in 128; the 32-byte
    // key becomes 64 hex digits and a null, exactly 65.
    char b64[128], hex[65];
    sodium_bin2base64(b64, sizeof b64, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
    std::ofstream(dir / "manifest.json.sig", std::ios::binary) << b64;
    tw::models::testing::set_manifest_public_key_hex(hex);
    // Comes last, when the files, the signature and the key are all in place, so a manifest cached
    // earlier does not stand in for this one.
    tw::models::forget_cached_manifest();
  }
  ~Store() { fs::remove_all(dir); }
};

Store& store() {
  static Store s;
  return s;
}

void BM_ReadVerifiedModel(benchmark::State& state) {
  fs::path p = store().dir / "big.onnx";
  for (auto _ : state) {
    auto r = tw::models::read_verified_model(p, "big.onnx");
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}
BENCHMARK(BM_ReadVerifiedModel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadVerifiedModelBytes(benchmark::State& state) {
  fs::path p = store().dir / "big.onnx";
  for (auto _ : state) {
    auto r = tw::models::read_verified_model_bytes(p, "big.onnx");
    if (!r) state.SkipWithError(r.error().message().c_str());
    // Keeps the compiler from treating the bytes as unused, since nothing else in the loop looks
    // at them.
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}
BENCHMARK(BM_ReadVerifiedModelBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslDgstSha256(benchmark::State& state) {
  fs::path p = store().dir / "big.onnx";
  // Each pass starts a process and reads its output through a pipe, so that cost is part of the
  // figure.
  for (auto _ : state) benchmark::DoNotOptimize(hex_sha256_via_openssl(p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EntitySessionBuild(benchmark::State& state) {
  // The read and its check happen once before the loop, which leaves only the session work to be
  // timed.
  auto bytes = tw::models::read_verified_model_bytes(store().dir / "probe.onnx", "probe.onnx");
  if (!bytes) {
    state.SkipWithError(bytes.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    // The session is destroyed at the end of each pass, so its teardown is timed along with the
    // build.
    auto s = tw::models::build_entity_session(*bytes, "ort load probe model");
    if (!s) state.SkipWithError(s.error().message().c_str());
  }
}
BENCHMARK(BM_EntitySessionBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
