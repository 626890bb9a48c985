// A models folder for the tests: files, a manifest signed with a fixed test key, the
// runtime library copied from the set-up folder, and tiny ONNX models built by python.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::test {

// Sets (or with nullopt unsets) one environment variable and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string sha256_hex(const std::string& bytes);

// The Ed25519 pair of the tests (derived from a fixed seed); while an object lives its
// public half is the program's manifest key.
class TestSigningKey {
 public:
  TestSigningKey();
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;
  // Standard base64 of the detached signature.
  std::string sign_base64(const std::string& message) const;
  std::string public_hex() const;

 private:
  unsigned char pk_[32];
  unsigned char sk_[64];
};

// A models directory under `dir` with files and their signed manifest. Also points
// VX_MODELS_DIR at it and empties the manifest cache, while it lives.
class ModelStore {
 public:
  explicit ModelStore(std::filesystem::path dir);
  ~ModelStore();
  ModelStore(const ModelStore&) = delete;
  ModelStore& operator=(const ModelStore&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path operator/(const std::string& rel) const { return dir_ / rel; }

  // Writes a file and lists it (with its digest and size) in the next manifest.
  void put(const std::string& rel, const std::string& bytes);
  void copy(const std::string& rel, const std::filesystem::path& source);
  // Writes a file the manifest does not list.
  void put_unlisted(const std::string& rel, const std::string& bytes);

  // The manifest text of the listed files, pretty-printed.
  std::string manifest_text() const;
  // Writes "manifest.json" as given and its signature ("manifest.json.sig") over
  // `signed_text` (the same text unless given).
  void write_manifest(const std::string& text, std::optional<std::string> signed_text = std::nullopt,
                      const std::string& sig_suffix = "");
  void sign() { write_manifest(manifest_text()); }

  const TestSigningKey& key() const { return key_; }

 private:
  std::filesystem::path dir_;
  TestSigningKey key_;
  ScopedEnv env_;
  std::map<std::string, std::pair<std::string, uint64_t>> listed_;
};

// The ONNX Runtime library the set-up installed.
std::filesystem::path onnx_runtime_library();

// A token classifier (see tests/fixtures/models/make_token_classifier.py) with fixed
// logits by token id: each named id gets its map of label → score (0 elsewhere); every
// other id scores 4 on `default_label`. With `token_types` it also takes the segment
// ids BERT models take.
std::string make_token_model(const std::filesystem::path& work_dir, int labels, int default_label,
                             const std::map<int, std::map<int, float>>& rows, bool token_types = false);
// Token id → label pairs; every other id gets label 0.
std::string make_token_classifier(const std::filesystem::path& work_dir, int labels,
                                  const std::vector<std::pair<int, int>>& id_labels);

// The headless tool with the tests' manifest key (tests/tools/invoke_with_test_key.cpp),
// so a child process accepts the signed test models. `env` goes before the command
// ("VX_DUAL_PASS=0 "), its standard error into `err`. Answers the reply lines, and the
// event lines too with `with_events`.
std::vector<nlohmann::ordered_json> invoke_with_test_key(const std::filesystem::path& data_dir,
                                                         const std::vector<std::string>& lines,
                                                         const std::string& env = "", std::string* err = nullptr,
                                                         bool with_events = false);

}  // namespace tw::test
