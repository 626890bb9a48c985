// The model-store gate: model paths, the signed manifest and the verified reads, with
// the refusal texts the user sees.
#include "models/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "models/paths.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw::models {
namespace {

namespace fs = std::filesystem;
using tw::test::ModelStore;
using tw::test::TempDir;

// Exercises the model-store gate against a throwaway models directory. The table test builds a
// valid signed store, applies one change and compares the result of gate() with the expected text,
// where an empty string means the file was accepted. The other tests cover path rules, files
// outside the directory, the cached manifest and the profiling line. The manifest is loaded
// without a store argument and stays cached after a success, so the order of writing, forgetting
// and reading matters in them.
constexpr const char* kModel = "xlmr_pii/model.onnx";
const std::string kBytes = "synthetic model bytes\n";

// Expected whenever no usable manifest could be loaded: absent, unsigned, wrongly signed, or
// signed but with an unaccepted schema or JSON form. The user sees the same text for all of these.
std::string no_manifest(const std::string& rel) {
  return "§203-Integritätsprüfung " + rel +
         ": kein signiertes Manifest vorhanden — Laden abgebrochen. Bitte Modell neu herunterladen.";
}
// Unlike no_manifest, this means the manifest did load and verify, but has no entry under exactly
// this path.
std::string not_listed(const std::string& rel) {
  return "§203-Integritätsprüfung " + rel +
         ": Datei steht nicht im signierten Manifest — Laden abgebrochen. Bitte Modell neu herunterladen.";
}
std::string tampered(const std::string& rel) {
  return "§203-Integritätsprüfung fehlgeschlagen für " + rel +
         ": die Datei wurde nach dem Download verändert (SHA256 stimmt nicht mit dem signierten Manifest überein). "
         "Laden abgebrochen — bitte Modell neu herunterladen.";
}

// "" for a pass, otherwise the refusal text.
std::string gate(const ModelStore& store, const std::string& rel = kModel) {
  // Both readers run on the same file, so each case also proves that the path and bytes variants
  // agree on acceptance and on the refusal text. The checks are EXPECT because the ASSERT macros
  // need a function returning void.
  auto r = read_verified_model(store / rel, rel);
  auto b = read_verified_model_bytes(store / rel, rel);
  EXPECT_EQ(r.has_value(), b.has_value());
  if (r) {
    EXPECT_EQ(*r, store / rel);
    EXPECT_EQ(*b, tw::test::read_file(store / rel));
    return "";
  }
  EXPECT_EQ(r.error().variant(), CommandError::Variant::Msg);
  EXPECT_EQ(r.error().message(), b.error().message());
  return r.error().message();
}

std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  // A missing pattern fails the test. Otherwise a change in the manifest layout would leave the
  // text unmodified, and a case could run against a valid manifest unnoticed.
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(ModelPaths, OnlyPlainRelativePathsAndComponentWiseInside) {
  // A ".." component is refused wherever it stands, and so is a backslash. Two dots within a name,
  // as in "a..b/c", are allowed because the check goes by component.
  for (const char* bad : {"", "..", "../x", "a/../b", "a/..", "/etc/passwd", "a\\b", "..\\x"}) {
    EXPECT_FALSE(is_model_relative_path(bad)) << bad;
  }
  for (const char* good : {"xlmr_pii/model.onnx", "libonnxruntime.so.1", "a..b/c", "./x"}) {
    EXPECT_TRUE(is_model_relative_path(good)) << good;
  }
  EXPECT_TRUE(path_is_inside("/m/models", "/m/models/a.onnx"));
  EXPECT_TRUE(path_is_inside("/m/models/", "/m/models/x/a.onnx"));
  // "/m/models2" begins with the text "/m/models" but is a different component, so a plain string
  // prefix test would wrongly accept it.
  EXPECT_FALSE(path_is_inside("/m/models", "/m/models2/a.onnx"));
  EXPECT_FALSE(path_is_inside("/m/models", "/m"));
  EXPECT_TRUE(path_is_inside("", "x/a.onnx"));
  EXPECT_FALSE(path_is_inside("", "/x/a.onnx"));

  // A file that exists outside the models directory is never reached by a model path.
  TempDir t;
  ModelStore store(t / "models");
  tw::test::write_file(t / "secret", "x");
  EXPECT_FALSE(resolve_model_path("../secret"));
  EXPECT_FALSE(resolve_model_path((t / "secret").string()));
  // The file really is 1 byte long, so the refusal comes from the path and not from a size
  // mismatch.
  EXPECT_FALSE(resolve_model_path_sized("../secret", 1));
  store.put(kModel, kBytes);
  EXPECT_EQ(resolve_model_path(kModel), store / kModel);
}

TEST(ModelManifest, GateTable) {
  struct Case {
    const char* name;
    // Changes the store after the valid manifest was written.
    std::function<void(ModelStore&)> change;
    // A function of the path, so that the refusal helpers above can be entered in the table
    // directly.
    std::function<std::string(const std::string&)> expected;
  };
  auto pass = [](const std::string&) { return std::string(); };
  // The signature lengths follow from base64: 84 letters are 21 groups of 3 bytes, so 63, and 88
  // characters ending in one "=" give 65. A 64-byte signature needs 88 characters ending in "==".
  const Case cases[] = {
      {"valid", [](ModelStore&) {}, pass},
      {"no manifest",
       [](ModelStore& s) {
         fs::remove(s / "manifest.json");
         fs::remove(s / "manifest.json.sig");
       },
       no_manifest},
      {"manifest without signature", [](ModelStore& s) { fs::remove(s / "manifest.json.sig"); }, no_manifest},
      {"signature of 63 bytes",
       [](ModelStore& s) { tw::test::write_file(s / "manifest.json.sig", std::string(84, 'A')); }, no_manifest},
      {"signature of 65 bytes",
       [](ModelStore& s) { tw::test::write_file(s / "manifest.json.sig", std::string(87, 'A') + "="); }, no_manifest},
      {"signature with a trailing line feed",
       [](ModelStore& s) { s.write_manifest(s.manifest_text(), std::nullopt, "\n"); }, pass},
      {"signature with blanks around it",
       [](ModelStore& s) {
         s.write_manifest(s.manifest_text());
         tw::test::write_file(s / "manifest.json.sig", "  " + tw::test::read_file(s / "manifest.json.sig") + " \r\n");
       },
       pass},
      {"re-indented manifest",
       [](ModelStore& s) {
         // The second argument is the text that gets signed. Only whitespace differs from the
         // written file, which shows that the signature covers the exact bytes and not the parsed
         // JSON.
         std::string signed_text = s.manifest_text();
         s.write_manifest(replace_once(signed_text, "\n  \"schema\"", "\n    \"schema\""), signed_text);
       },
       no_manifest},
      {"schema \"1.0\"",
       [](ModelStore& s) {
         // With one argument the changed text itself is signed, so the signature holds and the
         // refusal comes from the schema value, which must be exactly the string "1".
         s.write_manifest(replace_once(s.manifest_text(), "\"schema\": \"1\"", "\"schema\": \"1.0\""));
       },
       no_manifest},
      {"schema \" 1\"",
       [](ModelStore& s) {
         s.write_manifest(replace_once(s.manifest_text(), "\"schema\": \"1\"", "\"schema\": \" 1\""));
       },
       no_manifest},
      {"schema as the number 1",
       [](ModelStore& s) { s.write_manifest(replace_once(s.manifest_text(), "\"schema\": \"1\"", "\"schema\": 1")); },
       no_manifest},
      {"byte-order mark, signed with the rest",
       [](ModelStore& s) { s.write_manifest("\xEF\xBB\xBF" + s.manifest_text()); }, no_manifest},
      {"duplicate key",
       [](ModelStore& s) {
         // Both values are equal, yet the repeated key alone makes the manifest unusable.
         s.write_manifest(
             replace_once(s.manifest_text(), "\"schema\": \"1\",", "\"schema\": \"1\", \"schema\": \"1\","));
       },
       no_manifest},
      {"upper-case hash",
       [](ModelStore& s) {
         std::string h = tw::test::sha256_hex(kBytes);
         std::string upper;
         for (char c : h) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
         // The hash has the same value, but the comparison is case-sensitive. The manifest still
         // loads, hence the tampered text.
         s.write_manifest(replace_once(s.manifest_text(), h, upper));
       },
       tampered},
      {"one flipped byte of the model",
       [](ModelStore& s) {
         std::string b = kBytes;
         // Turns the "t" at index 3 into "u". The length stays at 22 bytes, so only the hash can
         // reveal the change.
         b[3] = static_cast<char>(b[3] ^ 0x01);
         tw::test::write_file(s / kModel, b);
       },
       tampered},
      {"wrong size alone",
       [](ModelStore& s) {
         // The size changes from 22 to 7 and the gate still passes: it decides by hash, not by the
         // listed size.
         s.write_manifest(replace_once(s.manifest_text(), "\"size\": " + std::to_string(kBytes.size()), "\"size\": 7"));
       },
       pass},
      {"backslash path in the manifest",
       [](ModelStore& s) {
         // Four backslashes here are two in the JSON and one after parsing. The path is not
         // normalised, so the lookup with "/" finds no entry.
         s.write_manifest(replace_once(s.manifest_text(), "xlmr_pii/model.onnx", "xlmr_pii\\\\model.onnx"));
       },
       not_listed},
      {"later duplicate entry decides",
       [](ModelStore& s) {
         std::string h = tw::test::sha256_hex(kBytes);
         // Appends a second entry for the same path before the closing bracket of the array. Its
         // all-zero hash replaces the correct one from the first entry.
         std::string text = replace_once(s.manifest_text(), "\n  ]",
                                         ",\n    {\"path\": \"xlmr_pii/model.onnx\", \"sha256\": \"" +
                                             std::string(64, '0') + "\", \"size\": 1}\n  ]");
         s.write_manifest(text);
       },
       tampered},
      {"listed file missing", [](ModelStore& s) { fs::remove(s / kModel); },
       [](const std::string& rel) {
         return "§203-Integritätsprüfung " + rel + ": Datei nicht lesbar (No such file or directory (os error 2)).";
       }},
      {"listed path is a folder",
       [](ModelStore& s) {
         fs::remove(s / kModel);
         // The listed path now exists but cannot be read as a file, and the system error appears
         // without the "Datei nicht lesbar" wording of the missing file.
         fs::create_directories(s / kModel);
       },
       [](const std::string& rel) { return "§203-Integritätsprüfung " + rel + ": Is a directory (os error 21)"; }},
  };
  for (const auto& c : cases) {
    TempDir t;
    ModelStore store(t / "models");
    store.put(kModel, kBytes);
    store.put_unlisted("xlmr_pii/tokenizer.json", "{}");
    store.sign();
    // Must come after sign(), because the changes edit or remove files that signing has written,
    // and before gate(), because a successful load would be cached.
    c.change(store);
    EXPECT_EQ(gate(store), c.expected(kModel)) << c.name;
    if (std::string(c.name) == "valid") {
      EXPECT_EQ(gate(store, "xlmr_pii/tokenizer.json"), not_listed("xlmr_pii/tokenizer.json"));
      auto m = load_signed_manifest();
      ASSERT_TRUE(m);
      EXPECT_EQ(m->manifest_version, "test-1");
      EXPECT_EQ(m->size_by_path.at(kModel), kBytes.size());
    }
  }
}

TEST(ModelManifest, FilesOutsideTheModelsDirectory) {
  TempDir t;
  ModelStore store(t / "models");
  tw::test::write_file(t / "models2.onnx", "beside");
  fs::create_directories(t / "models2");
  tw::test::write_file(t / "models2" / "a.onnx", "beside");
  // No manifest: outside files pass unchecked (the sibling folder is outside too).
  EXPECT_TRUE(read_verified_model(t / "models2" / "a.onnx", "a.onnx"));
  EXPECT_EQ(read_verified_model_bytes(t / "models2" / "a.onnx", "a.onnx").value(), "beside");
  // With a manifest that lists the path, an outside copy is hashed like any other.
  store.put("a.onnx", "published");
  // From here on the path argument selects the manifest entry, while the bytes come from the
  // outside file: "beside" does not match the hash of "published".
  store.sign();
  EXPECT_EQ(read_verified_model(t / "models2" / "a.onnx", "a.onnx").error().message(), tampered("a.onnx"));
  // An unlisted name passes for a file outside the directory even with a manifest loaded; inside,
  // the same situation gives not_listed.
  EXPECT_TRUE(read_verified_model(t / "models2.onnx", "other.onnx"));
}

TEST(ModelManifest, CacheLifecycleAndKey) {
  TempDir t;
  ModelStore store(t / "models");
  store.put(kModel, kBytes);
  std::string text = store.manifest_text();
  // A failed load is not remembered: the files placed afterwards verify at once.
  EXPECT_EQ(gate(store), no_manifest(kModel));
  // Written straight to disk instead of through sign(), so the pass below has to come from the
  // gate trying the load again.
  tw::test::write_file(store / "manifest.json", text);
  tw::test::write_file(store / "manifest.json.sig", store.key().sign_base64(text));
  EXPECT_EQ(gate(store), "");
  // A loaded manifest stays until it is forgotten (an installation does that).
  tw::test::write_file(store / "manifest.json", "{}");
  EXPECT_EQ(gate(store), "");
  forget_cached_manifest();
  // The signature on disk still belongs to the old text, so "{}" fails as soon as the manifest is
  // read afresh.
  EXPECT_EQ(gate(store), no_manifest(kModel));

  // Without the test key the program's own key applies, and the test signature fails.
  tw::test::write_file(store / "manifest.json", text);
  // 64 characters, of which only the two "z" are not hex digits, so decoding fails on the digits.
  // The manifest and signature on disk match again, which leaves the key as the sole reason for
  // the refusal.
  testing::set_manifest_public_key_hex("zz" + std::string(62, '0'));
  forget_cached_manifest();
  EXPECT_EQ(decode_manifest_public_key().error().message(), "VX_MODELS_PUBKEY: ungültiges Hex");
  EXPECT_EQ(gate(store), no_manifest(kModel));
  testing::set_manifest_public_key_hex(store.key().public_hex());
  forget_cached_manifest();
  // Passes with unchanged files once the store's key is back.
  EXPECT_EQ(gate(store), "");
}

TEST(ModelManifest, ProfileLineEvenForARefusal) {
  TempDir t;
  ModelStore store(t / "models");
  store.put_unlisted(kModel, kBytes);
  tw::test::ScopedEnv profile("VX_PROFILE", "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(gate(store), no_manifest(kModel));
  std::string err = ::testing::internal::GetCapturedStderr();
  // Only the start and end are compared: the measured time varies, and gate() calls two readers,
  // so more than one line may be captured.
  EXPECT_TRUE(err.starts_with("[prof] verify xlmr_pii/model.onnx ")) << err;
  EXPECT_TRUE(err.ends_with(" ms\n")) << err;
}

}  // namespace
}  // namespace tw::models
