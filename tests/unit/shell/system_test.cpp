// Machine facts, the signature check, the installation probe and the model paths.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "models/paths.hpp"
#include "shell/system_facts.hpp"
#include "shell_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::invoke_one;
using test::TempDir;

// Reads groups of three words such as "MemTotal: 16303428 kB". A line without a unit would shift
// the groups and end the loop, so this suits the keys near the top of the list, as both callers
// use. A key that is not found gives 0.
uint64_t meminfo_kib(const std::string& key) {
  std::ifstream f("/proc/meminfo");
  std::string k;
  uint64_t v = 0;
  std::string unit;
  while (f >> k >> v >> unit)
    if (k == key + ":") return v;
  return 0;
}

TEST(SystemInfo, AgreesWithNprocAndMeminfo) {
  TempDir t;
  auto reply = invoke_one(t / "data", {}, R"({"cmd":"system_info"})");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const auto& info = reply["ok"];
  // The keys are compared in the order of the reply, which is not alphabetical, so the order of
  // the fields is part of what is tested.
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cores", "memoryTotalMb", "memoryAvailableMb", "recommendedConcurrency"}));

  // nproc lets both OpenMP variables change its answer, so they are removed to get the processors
  // that are really available.
  uint64_t nproc = std::stoull(test::run_command("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc"));
  EXPECT_EQ(info["cores"].get<uint64_t>(), nproc);
  // The values are in KiB. The integer division rounds down to whole MiB, so 2047 KiB would count
  // as 1.
  EXPECT_EQ(info["memoryTotalMb"].get<uint64_t>(), meminfo_kib("MemTotal") * 1024 / 1048576);
  // Available memory moves between the two readings.
  double available = static_cast<double>(meminfo_kib("MemAvailable") * 1024 / 1048576);
  // Allows 256 MiB or five percent, whichever is larger: at 16000 MiB the tolerance is 800, and
  // below 5120 MiB it stays at 256.
  EXPECT_NEAR(info["memoryAvailableMb"].get<double>(), available, std::max(256.0, available * 0.05));
  // Computed from the values in the same reply, not from a second reading that may have moved.
  // Rounding to whole MiB does no harm, because the threshold of 6000 MiB is itself a whole number
  // of them.
  EXPECT_EQ(
      info["recommendedConcurrency"].get<uint32_t>(),
      recommended_concurrency(info["cores"].get<uint64_t>(), info["memoryAvailableMb"].get<uint64_t>() * 1048576));
}

// Two at once need both at least 8 cores and at least 6000 MiB. Each of the other lines misses one
// of the conditions, the last by a single byte despite 64 cores.
TEST(SystemInfo, RecommendedConcurrencyThresholds) {
  constexpr uint64_t MiB = 1048576;
  EXPECT_EQ(recommended_concurrency(8, 6000 * MiB), 2u);
  EXPECT_EQ(recommended_concurrency(8, 5999 * MiB), 1u);
  EXPECT_EQ(recommended_concurrency(7, 64000 * MiB), 1u);
  EXPECT_EQ(recommended_concurrency(64, 6000 * MiB - 1), 1u);
}

// RFC 8032, section 7.1, tests 1 to 3: public key, message, signature.
struct Vector {
  const char* key;
  const char* message;
  const char* signature;
};
// The tests below also pick entries by index: entry 1 for the changed message, entry 0 as the
// valid base of the malformed inputs.
const Vector kRfc8032[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
     "4655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
     "eb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
     "dc027beceea1ec40a"},
};

// The three texts are passed on unchecked, so malformed hex reaches the tool as it is.
std::string verify_line(const std::string& payload, const std::string& signature, const std::string& key) {
  json::Writer w;
  w.begin_object().key("cmd").string("verify_ed25519_signature").key("args").begin_object();
  w.key("payloadHex").string(payload).key("signatureHex").string(signature).key("publicKeyHex").string(key);
  w.end_object().end_object();
  return w.str();
}

// Flips one bit of one hex digit. `nibble` counts digits, not bytes, and `bit` runs from 0 to 3 so
// that the value stays below 16. In the first signature, digit 5 is '3', and flipping bit 2 makes
// it '7'.
std::string flip_bit(std::string hex, size_t nibble, int bit) {
  static const char* digits = "0123456789abcdef";
  int v = std::stoi(hex.substr(nibble, 1), nullptr, 16) ^ (1 << bit);
  hex[nibble] = digits[v];
  return hex;
}

TEST(VerifyEd25519, Rfc8032VectorsAndFlippedBits) {
  TempDir t;
  std::vector<std::string> lines;
  for (const auto& v : kRfc8032) {
    std::string upper_sig = v.signature;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (auto& c : upper_sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Four lines per vector, in the order of `expected` below: unchanged, in capitals, and with
    // one bit flipped in each half of the signature. Digit 5 lies in the first 32 bytes and digit
    // 100 in the last 32.
    lines.push_back(verify_line(v.message, v.signature, v.key));
    lines.push_back(verify_line(v.message, upper_sig, v.key));
    lines.push_back(verify_line(v.message, flip_bit(v.signature, 5, 2), v.key));
    lines.push_back(verify_line(v.message, flip_bit(v.signature, 100, 0), v.key));
  }
  lines.push_back(verify_line("73", kRfc8032[1].signature, kRfc8032[1].key));  // message bit flipped
  auto out = test::invoke_with_env(t / "data", {}, lines);
  // Stops here if a line is missing, since the replies are matched to the expected answers by
  // position alone.
  ASSERT_EQ(out.size(), lines.size());
  const char* expected[] = {"true", "true", "false", "false"};
  // Leaves out the last reply, which belongs to the changed message and does not fit the pattern
  // of four.
  for (size_t i = 0; i + 1 < out.size(); ++i)
    EXPECT_EQ(out[i], std::string(R"({"cmd":"verify_ed25519_signature","ok":)") + expected[i % 4] + "}") << i;
  EXPECT_EQ(out.back(), R"({"cmd":"verify_ed25519_signature","ok":false})");
}

// These errors are bare strings, not objects with a code and a message. An odd number of digits
// gives the short "bad hex", a wrong character in a pair the longer form. The two cases with "ä"
// differ in position: after 60 digits its two bytes form a pair of their own, after 61 a pair
// boundary falls inside the character, which gives the short form.
TEST(VerifyEd25519, MalformedInputsAnswerPlainStrings) {
  const std::string key = kRfc8032[0].key;
  const std::string sig = kRfc8032[0].signature;
  struct Case {
    std::string payload, signature, key, error;
  } cases[] = {
      {"", sig.substr(1), key, "bad hex"},
      {"", sig, key.substr(0, 62), "public key must be 32 bytes, got 31"},
      {"", sig.substr(0, 126), key, "signature must be 64 bytes, got 63"},
      {"zz", sig, key, "bad hex: invalid digit found in string"},
      {"", sig, key.substr(0, 60) + "ä", "bad hex: invalid digit found in string"},
      {"", sig, key.substr(0, 61) + "ä" + "0", "bad hex"},
      // Not a point of the curve (y = 2).
      {"", sig, "0200000000000000000000000000000000000000000000000000000000000000", "bad pubkey: "},
      // The key is checked before the signature and the payload.
      {"q", "q", "q", "bad hex"},
  };
  TempDir t;
  for (const auto& c : cases) {
    auto reply = invoke_one(t / "data", {}, verify_line(c.payload, c.signature, c.key));
    ASSERT_TRUE(reply.contains("error") && reply["error"].is_string()) << reply.dump();
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with(c.error)) << reply.dump();
    // "bad hex" is also the start of the longer message, so the prefix check cannot tell the two
    // apart and the whole text is compared. The detail after "bad pubkey: " is left open.
    if (c.error != "bad pubkey: ") {
      EXPECT_EQ(reply["error"], c.error);
    }
  }
}

// A plus sign is accepted as the first character of a pair, so "+7" is the byte 7. A minus sign in
// that place, or a plus in the second, is an error.
TEST(DecodeHex, PairsOfDigits) {
  EXPECT_EQ(decode_hex(""), std::string());
  EXPECT_EQ(decode_hex("00fFa0"), std::string("\x00\xff\xa0", 3));
  EXPECT_EQ(decode_hex("+7"), std::string("\x07"));
  EXPECT_EQ(decode_hex("-7").error(), "bad hex: invalid digit found in string");
  EXPECT_EQ(decode_hex("7+").error(), "bad hex: invalid digit found in string");
}

// A file of `size` bytes without writing them.
void sized_file(const fs::path& p, uint64_t size) {
  // Opening the stream creates the file or empties an existing one, and the resize then extends it
  // with zeros. The parent folders are created first because the stream would fail without them.
  fs::create_directories(p.parent_path());
  std::ofstream(p).close();
  fs::resize_file(p, size);
}

TEST(VersionProbe, EachFlagFlipsWhenItsFileAppears) {
  TempDir t;
  fs::path models = t / "modelle";
  std::map<std::string, std::string> env = {{"VX_MODELS_DIR", models.string()}};
  // Keeps the order in which the reply lists its flags, because the first 16 keys are compared by
  // position. The remaining two flags, paddleDet and paddleRec, also depend on the file size and
  // are handled separately.
  const std::pair<const char*, std::string> files[] = {
      {"nerOnnx", "ner/model.onnx"},
      {"nerVocab", "ner/vocab.txt"},
      {"nerOrtDll", "libonnxruntime.so.1"},
      {"ocrTextRec", "ocr/text-recognition" + std::string(models::kLineEngineModelExtension)},
      {"ocrTextDet", "ocr/text-detection" + std::string(models::kLineEngineModelExtension)},
      {"glinerModel", "gliner/model.onnx"},
      {"glinerTokenizer", "gliner/tokenizer.json"},
      {"gliner2Encoder", "gliner2/encoder.onnx"},
      {"gliner2SpanRep", "gliner2/span_rep.onnx"},
      {"gliner2CountPred", "gliner2/count_pred.onnx"},
      {"gliner2Scorer", "gliner2/scorer.onnx"},
      {"gliner2Tokenizer", "gliner2/tokenizer.json"},
      {"glinerPiiModel", "gliner_pii/model.onnx"},
      {"glinerPiiTokenizer", "gliner_pii/tokenizer.json"},
      {"xlmrPiiModel", "xlmr_pii/model.onnx"},
      {"xlmrPiiTokenizer", "xlmr_pii/tokenizer.json"},
  };
  // Starts the tool anew for each call, so the flags reflect the files present at that moment. The
  // fixed facts are checked each time along the way.
  auto probe = [&] {
    auto reply = invoke_one(t / "data", env, R"({"cmd":"version_probe"})");
    EXPECT_EQ(reply["ok"]["app"], "tarnwerk-desktop");
    EXPECT_EQ(reply["ok"]["target"], "x86_64");
    EXPECT_EQ(reply["ok"]["hasMupdf"], true);
    EXPECT_EQ(reply["ok"]["hasOcr"], true);
    EXPECT_EQ(reply["ok"]["hasNer"], true);
    return reply["ok"]["modelsPresent"];
  };

  // The build ships the OCR models (line engine and PP-OCR) and the runtime beside the
  // tool; they count from the start.
  auto shipped = [](const std::string& key) {
    return key == "ocrTextRec" || key == "ocrTextDet" || key == "paddleDet" || key == "paddleRec" ||
           key == "nerOrtDll";
  };
  // The models folder does not exist yet, so what is true here comes from the shipped files alone.
  auto none = probe();
  ASSERT_EQ(none.size(), 18u);
  size_t i = 0;
  for (auto it = none.begin(); it != none.end(); ++it, ++i) {
    EXPECT_EQ(it.value(), shipped(it.key())) << it.key();
    if (i < 16) {
      EXPECT_EQ(it.key(), files[i].first);
    }
  }

  // Half of the plain files appear, one of them as a folder; the sized ones at a wrong size.
  for (size_t k = 0; k < 16; k += 2) sized_file(models / files[k].second, 3);
  // Entry 6 is replaced by a folder of the same name, and its flag is still expected to be true.
  fs::remove(models / files[6].second);
  fs::create_directories(models / files[6].second);
  sized_file(models / "paddle/det.onnx", models::kPaddleDetBytes - 1);
  sized_file(models / "paddle/rec.onnx", models::kPaddleRecBytes + 1);
  auto half = probe();
  // Entries with an even index were created. Those with an odd one stay false unless they are
  // shipped, as ocrTextRec at index 3 is.
  for (size_t k = 0; k < 16; ++k)
    EXPECT_EQ(half[files[k].first], k % 2 == 0 || shipped(files[k].first)) << files[k].first;
  // Wrong-sized PP-OCR files in the models folder do not count; the shipped pair still does.
  EXPECT_EQ(half["paddleDet"], true);
  EXPECT_EQ(half["paddleRec"], true);

  // Adds the other half as empty files, which have to count as present too.
  for (size_t k = 1; k < 16; k += 2) sized_file(models / files[k].second, 0);
  fs::resize_file(models / "paddle/det.onnx", models::kPaddleDetBytes);
  fs::resize_file(models / "paddle/rec.onnx", models::kPaddleRecBytes);
  auto all = probe();
  for (auto it = all.begin(); it != all.end(); ++it) EXPECT_EQ(it.value(), true) << it.key();
}

// Changes one environment variable for the length of a scope and then restores it. The model path
// functions run inside the test process, so a change left behind would reach the tests that
// follow.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copies the old value at once, because the pointer from getenv may no longer be valid after
    // setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // The pointer is kept without a copy, so the name must outlive the object; the callers pass
  // literals.
  const char* name_;
  // Empty means that the variable was not set, which is different from being set to an empty
  // string. The destructor needs the difference to choose between unsetenv and setenv.
  std::optional<std::string> old_;
};

TEST(ModelPaths, ModelsDirectoryFromTheEnvironment) {
  {
    // An empty value counts as set: the result is an empty path, not the fallback to the data
    // folder.
    ScopedEnv m("VX_MODELS_DIR", "");
    EXPECT_EQ(models::models_dir(), fs::path(""));
  }
  {
    ScopedEnv m("VX_MODELS_DIR", std::nullopt);
    ScopedEnv x("XDG_DATA_HOME", "/srv/daten");
    EXPECT_EQ(models::models_dir(), fs::path("/srv/daten/de.tarnwerk.studio/models"));
  }
  {
    ScopedEnv m("VX_MODELS_DIR", "\xff\xfe");  // not Unicode: treated as unset
    ScopedEnv x("XDG_DATA_HOME", std::nullopt);
    ScopedEnv h("HOME", "/home/erika");
    EXPECT_EQ(models::models_dir(), fs::path("/home/erika/.local/share/de.tarnwerk.studio/models"));
  }
  {
    // With neither a data folder nor a home folder there is nothing to build a path from, so the
    // result is empty instead of a relative path.
    ScopedEnv m("VX_MODELS_DIR", std::nullopt);
    ScopedEnv x("XDG_DATA_HOME", std::nullopt);
    ScopedEnv h("HOME", std::nullopt);
    EXPECT_EQ(models::models_dir(), std::nullopt);
  }
}

TEST(ModelPaths, ResourcesFolderBesideTheProgram) {
  TempDir t;
  EXPECT_EQ(models::find_resources_dir(t.path()), std::nullopt);
  // "andere" is not the name of a model folder, so "resources/models" does not qualify yet and the
  // search goes on to "models" beside it.
  fs::create_directories(t / "resources" / "models" / "andere");
  fs::create_directories(t / "models" / "ner");
  EXPECT_EQ(models::find_resources_dir(t.path()), t / "models");
  // A file named like a model folder qualifies its candidate too.
  std::ofstream((t / "resources" / "gliner").string()).close();
  EXPECT_EQ(models::find_resources_dir(t.path()), t / "resources");
  // Each step adds a candidate that ranks higher while the earlier ones remain. The order is
  // therefore "resources/models", then "resources", then "models".
  fs::create_directories(t / "resources" / "models" / "paddle");
  EXPECT_EQ(models::find_resources_dir(t.path()), t / "resources" / "models");
}

TEST(ModelPaths, SizedLookupPassesOverWrongSizesAndFolders) {
  TempDir t;
  ScopedEnv m("VX_MODELS_DIR", (t / "modelle").string());
  sized_file(t / "modelle" / "paddle/det.onnx", models::kPaddleDetBytes - 1);
  // A folder where a file is expected: the plain lookup below accepts it because it exists, the
  // sized one does not.
  fs::create_directories(t / "modelle" / "paddle/rec.onnx");
  EXPECT_EQ(models::resolve_model_path("paddle/det.onnx"), t / "modelle" / "paddle/det.onnx");
  EXPECT_EQ(models::resolve_model_path("paddle/rec.onnx"), t / "modelle" / "paddle/rec.onnx");
  EXPECT_EQ(models::resolve_model_path_sized("paddle/det.onnx", models::kPaddleDetBytes), std::nullopt);
  EXPECT_EQ(models::resolve_model_path_sized("paddle/rec.onnx", models::kPaddleRecBytes), std::nullopt);
  // Asking for the size that the file really has finds it, so it was the size that ruled it out
  // above and not the path.
  EXPECT_EQ(models::resolve_model_path_sized("paddle/det.onnx", models::kPaddleDetBytes - 1),
            t / "modelle" / "paddle/det.onnx");
  EXPECT_EQ(models::resolve_model_path("fehlt.onnx"), std::nullopt);
}

}  // namespace
}  // namespace tw
