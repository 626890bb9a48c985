/*
 * Prepares a model folder for tests, with files, a manifest and a signature made with a fixed test
 * key. ModelStore points VX_MODELS_DIR at its folder, records hash and size of the files to be
 * listed, and signs the manifest it writes. A TestSigningKey replaces the manifest's public key
 * while it lives. The cached manifest is dropped when a store is created, gets a manifest and
 * ends, so tests do not see each other's. Further helpers build small token models with a Python
 * script and run a test binary that reads its input line by line.
 */
#include "support/model_store.hpp"

#include <openssl/sha.h>
#include <sodium.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "models/manifest.hpp"
#include "support/test_support.hpp"

namespace tw::test {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is copied, since setenv may invalidate getenv's pointer. A variable that was
  // unset leaves old_ empty and is unset again at the end, while one that held an empty text gets
  // that back.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    // High half first: byte 0x2A gives 2 and then a.
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

TestSigningKey::TestSigningKey() {
  // sodium_init answers 1 when it has already run, so only a negative value is an error.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  unsigned char seed[32];
  // A fixed seed, bytes 0x2A to 0x49, gives the same key pair in each run.
  for (unsigned i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(0x2A + i);
  crypto_sign_seed_keypair(pk_, sk_, seed);
  models::testing::set_manifest_public_key_hex(public_hex());
}

TestSigningKey::~TestSigningKey() { models::testing::set_manifest_public_key_hex(std::nullopt); }

std::string TestSigningKey::sign_base64(const std::string& message) const {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk_);
  // The 64 signature bytes give 88 characters with padding, plus the closing zero.
  char b64[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

std::string TestSigningKey::public_hex() const {
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, pk_, sizeof pk_);
  return hex;
}

// env_ reads dir_ because the parameter has been moved from, so dir_ must be declared before env_.
ModelStore::ModelStore(fs::path dir) : dir_(std::move(dir)), env_("VX_MODELS_DIR", dir_.string()) {
  fs::create_directories(dir_);
  models::forget_cached_manifest();
}

ModelStore::~ModelStore() { models::forget_cached_manifest(); }

void ModelStore::put(const std::string& rel, const std::string& bytes) {
  put_unlisted(rel, bytes);
  // Putting a path again replaces its hash and size.
  listed_[rel] = {sha256_hex(bytes), bytes.size()};
}

void ModelStore::copy(const std::string& rel, const fs::path& source) { put(rel, read_file(source)); }

// The file lands in the folder but not in listed_, so manifest_text does not mention it.
void ModelStore::put_unlisted(const std::string& rel, const std::string& bytes) {
  fs::create_directories((dir_ / rel).parent_path());
  write_file(dir_ / rel, bytes);
}

std::string ModelStore::manifest_text() const {
  std::string out = "{\n  \"schema\": \"1\",\n  \"manifest_version\": \"test-1\",\n  \"files\": [";
  bool first = true;
  for (const auto& [rel, entry] : listed_) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "    {\"path\": \"" + rel + "\", \"sha256\": \"" + entry.first +
           "\", \"size\": " + std::to_string(entry.second) + "}";
  }
  out += "\n  ]\n}\n";
  return out;
}

// With signed_text the signature covers that text instead of the one written; sig_suffix is
// appended to the base64 signature as it is.
void ModelStore::write_manifest(const std::string& text, std::optional<std::string> signed_text,
                                const std::string& sig_suffix) {
  write_file(dir_ / "manifest.json", text);
  write_file(dir_ / "manifest.json.sig", key_.sign_base64(signed_text ? *signed_text : text) + sig_suffix);
  models::forget_cached_manifest();
}

fs::path onnx_runtime_library() { return TW_ORT_LIBRARY; }

std::string make_token_model(const fs::path& work_dir, int labels, int default_label,
                             const std::map<int, std::map<int, float>>& rows, bool token_types) {
  fs::path out = work_dir / "token_classifier.onnx";
  std::string cmd = "/usr/bin/python3 '" + (source_dir() / "tests/fixtures/models/make_token_classifier.py").string() +
                    "' '" + out.string() + "' " + std::to_string(labels) + " " + std::to_string(default_label);
  if (token_types) cmd += " --token-type-ids";
  // A row {5: {1: 4.0, 2: 1.5}} becomes the argument 5:1=4.000000,2=1.500000.
  for (const auto& [id, scores] : rows) {
    cmd += " " + std::to_string(id) + ":";
    const char* sep = "";
    for (const auto& [label, value] : scores) {
      cmd += sep + std::to_string(label) + "=" + std::to_string(value);
      sep = ",";
    }
  }
  int status = 0;
  std::string log = run_command(cmd + " 2>&1", &status);
  if (status != 0) throw std::runtime_error("building the test model failed: " + cmd + "\n" + log);
  return read_file(out);
}

std::string make_token_classifier(const fs::path& work_dir, int labels,
                                  const std::vector<std::pair<int, int>>& id_labels) {
  std::map<int, std::map<int, float>> rows;
  // A repeated id keeps its last label, as the row is overwritten.
  for (const auto& [id, label] : id_labels) rows[id] = {{label, 4.0f}};
  return make_token_model(work_dir, labels, 0, rows);
}

std::vector<nlohmann::ordered_json> invoke_with_test_key(const std::filesystem::path& data_dir,
                                                         const std::vector<std::string>& lines,
                                                         const std::string& env, std::string* err, bool with_events) {
  TempDir tmp;
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  write_file(tmp / "in.jsonl", input);
  // env stands directly before VX_DATA_DIR, so a value that is not empty must end with a space to
  // stay a separate assignment.
  const std::string cmd = env + "VX_DATA_DIR='" + data_dir.string() + "' '" +
                          (binary_dir() / "tests" / "vx-invoke-test-key").string() + "' < '" +
                          (tmp / "in.jsonl").string() + "' 2>'" + (tmp / "err.txt").string() + "'";
  std::istringstream out(run_command(cmd));
  if (err) *err = read_file(tmp / "err.txt");
  std::vector<nlohmann::ordered_json> replies;
  for (std::string line; std::getline(out, line);) {
    auto j = nlohmann::ordered_json::parse(line);
    // Events are dropped unless asked for; a line that is not JSON makes the parse above throw.
    if (j.contains("cmd") || (with_events && j.contains("event"))) replies.push_back(std::move(j));
  }
  return replies;
}

}  // namespace tw::test
