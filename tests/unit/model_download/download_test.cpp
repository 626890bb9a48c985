// The model download against a loopback model server of the test's own (plain http,
// allowed for a loopback base given through VX_MODELS_BASE): catalogue and plan, the
// manifest fetch's refusals, a first and a second run, resumed partial files, faulty
// answers that must leave the installed model in use, a full disk, the machine policy
// and the installation's rollback.
#include <httplib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <csignal>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model_download/catalogue.hpp"
#include "model_download/download_run.hpp"
#include "model_download/fetch.hpp"
#include "model_download/install.hpp"
#include "models/generation.hpp"
#include "models/manifest.hpp"
#include "models/paths.hpp"
#include "support/model_store.hpp"
#include "support/test_support.hpp"

namespace tw::models {
namespace {

namespace fs = std::filesystem;
using test::ModelStore;
using test::ScopedEnv;
using test::TempDir;

// Tamper flips one byte and keeps the length, so only the hash check can catch it; Oversize
// changes the length and meets the size check. Slow and IgnoreRange still deliver the right bytes,
// so a run against them must succeed.
enum class Fault { None, Cut, Forbidden, NotFound, Tamper, Oversize, Slow, IgnoreRange };

// One request as the server saw it; range is empty when the client sent no Range header, which the
// tests read as a download from byte 0.
struct Logged {
  std::string path;
  std::string range;
};

// Serves "/latest/manifest.json", its signature and "/{version}/{file}" with byte ranges
// ("bytes=N-") and one fault per path.
class ModelServer {
 public:
  // The port is bound before the thread starts, so base() is valid as soon as the constructor
  // returns. The loop then waits up to 5 s (500 times 10 ms) for the listener, so that a test's
  // first request does not race the start.
  ModelServer() {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The join has to come before any member is destroyed: handle() runs on the server's threads and
  // uses the maps and the mutex, and destroying a joinable std::thread ends the process.
  ~ModelServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The key is the request path with its leading slash. A second put for the same path replaces
  // the body, which is how a new manifest takes the place of the old one under "/latest".
  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(body);
  }
  // A fault stays in force for every later request to the path until it is set to Fault::None; it
  // is not used up by one answer.
  void fault(const std::string& path, Fault f) {
    std::lock_guard lock(mu_);
    faults_[path] = f;
  }
  // Signs and serves a manifest of `files` and serves the files under the version.
  void publish(const test::TestSigningKey& key, const std::string& version,
               const std::map<std::string, std::string>& files) {
    // The files of earlier versions stay served, because each version has its own path prefix;
    // only the two "/latest" entries are replaced.
    nlohmann::ordered_json m = {{"schema", "1"}, {"manifest_version", version}, {"files", nlohmann::json::array()}};
    for (const auto& [rel, bytes] : files) {
      m["files"].push_back({{"path", rel}, {"sha256", test::sha256_hex(bytes)}, {"size", bytes.size()}});
      put("/" + version + "/" + rel, bytes);
    }
    // The text is dumped once, and the same bytes are served and signed. Dumping it a second time
    // with other spacing would break the signature.
    std::string text = m.dump(2);
    put("/latest/manifest.json", text);
    put("/latest/manifest.json.sig", key.sign_base64(text) + "\n");
  }
  // Hands over the log and leaves it empty, so calling it just before a run limits the next result
  // to that run's requests.
  std::vector<Logged> take_log() {
    std::lock_guard lock(mu_);
    return std::exchange(log_, {});
  }

 private:
  // The lock covers only the log and the lookups, and the body is copied out under it. A slow
  // answer therefore holds up neither other requests nor put(), and a later put() cannot change an
  // answer already under way.
  void handle(const httplib::Request& req, httplib::Response& res) {
    std::string body;
    Fault f = Fault::None;
    {
      std::lock_guard lock(mu_);
      // Logged before any fault is applied, so refused and unknown paths count in the tests'
      // request totals too.
      log_.push_back({req.path, req.get_header_value("Range")});
      if (auto it = faults_.find(req.path); it != faults_.end()) f = it->second;
      auto it = files_.find(req.path);
      if (it == files_.end() || f == Fault::NotFound) {
        res.status = 404;
        return;
      }
      body = it->second;
    }
    if (f == Fault::Forbidden) {
      res.status = 403;
      return;
    }
    // XOR with a non-zero mask is certain to change the byte, and it works on the local copy, so
    // the stored file is intact once the fault is lifted.
    if (f == Fault::Tamper && !body.empty()) body[body.size() / 2] ^= 0x5a;
    if (f == Fault::Oversize) body += std::string(100000, 'z');
    size_t from = 0;
    res.status = 200;
    std::string range = req.get_header_value("Range");
    if (!range.empty() && f != Fault::IgnoreRange) {
      // Skips the six characters of "bytes="; stoul then stops at the dash, so "bytes=1000-" gives
      // 1000. Only this open-ended form is understood.
      from = std::stoul(range.substr(6));
      // A range starting at or past the end has no bytes to send: "bytes=5000-" on a 5000-byte
      // file is answered with 416, not with an empty 206.
      if (from >= body.size()) {
        res.status = 416;
        return;
      }
      res.status = 206;
    }
    // The provider runs after handle() has returned, so it must own the bytes itself; a reference
    // to the local body would dangle.
    auto rest = std::make_shared<std::string>(body.substr(from));
    // Half of what remains, not half of the file: a fresh 40000-byte download is cut after 20000
    // bytes, and one resumed at 20000 after 10000 more.
    const size_t cut_at = f == Fault::Cut ? rest->size() / 2 : rest->size();
    const size_t piece = f == Fault::Slow ? 300 : 65536;
    // A chunked answer carries no Content-Length, so the client cannot learn the file's size from
    // the headers and has the signed manifest's size to go by.
    res.set_chunked_content_provider("application/octet-stream", [rest, cut_at, piece, f](size_t off,
                                                                                           httplib::DataSink& sink) {
      if (off >= cut_at) {
        if (cut_at < rest->size()) return false;  // the connection drops mid-body
        sink.done();
        return true;
      }
      if (f == Fault::Slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The last piece is shortened so that a body never runs past cut_at.
      size_t n = std::min(piece, cut_at - off);
      sink.write(rest->data() + off, n);
      return true;
    });
  }

  httplib::Server server_;
  // Written once before the thread starts and only read afterwards, so it needs no lock.
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::string> files_;  // guarded by mu_
  std::map<std::string, Fault> faults_;       // guarded by mu_
  std::vector<Logged> log_;                   // guarded by mu_
};

// The only file of the Llm group, which makes it the handy choice for tests that count requests:
// one run asks for the manifest, its signature and at most this file unless a download is resumed.
const std::string kLlm = "llm/llama-3.2-3b-q4_k_m.gguf";

// The pattern repeats every 251 bytes, and two different seeds differ at every position. A file
// pieced together from two versions, or resumed at a wrong offset, therefore does not hash like
// the real one.
std::string bytes_of(char seed, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i * 31 % 251));
  return s;
}

// The five files of the "ocr" group (with the runtime library), a few kilobytes each.
std::map<std::string, std::string> ocr_files(char seed) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  for (const auto& rel : required_model_files({ModelGroup::Ocr})) {
    // Seeds and sizes both step per file, giving 3000, 3700, 4400, 5100 and 5800 bytes, so swapped
    // files or sums that miss one show up. Callers that need two versions pick seeds at least five
    // apart ('a' and 'k') so that no content repeats.
    out[rel] = bytes_of(static_cast<char>(seed + i), 3000 + 700 * i);
    ++i;
  }
  return out;
}

// Every test gets its own store, server and base address, and runs the download worker inside the
// test process, so the process-wide generation counter and timeouts carry over from test to test.
class ModelDownload : public ::testing::Test {
 protected:
  ModelDownload() : store_(tmp_ / "models"), base_("VX_MODELS_BASE", server_.base()) {}

  // The false is the policy flag; true would refuse the run before any request. Progress events
  // are collected only when the caller passes a vector.
  std::expected<std::string, CommandError> run(std::vector<ModelGroup> groups,
                                               std::vector<ModelDownloadProgress>* events = nullptr) {
    return download_models_worker(groups, false, [events](const ModelDownloadProgress& p) {
      if (events) events->push_back(p);
    });
  }
  // The gate every model user passes: the installed file is proven by the stored pair.
  std::expected<fs::path, CommandError> gate(const std::string& rel) {
    // Dropping the cached manifest first makes the check use the pair now on disk; otherwise a
    // manifest remembered from an earlier step could vouch for the file.
    forget_cached_manifest();
    return read_verified_model(store_ / rel, rel);
  }

  // The order of these members matters: the store lies inside tmp_, and base_ takes its value from
  // the server's port, so the server must be built before it.
  TempDir tmp_;
  ModelStore store_;
  ModelServer server_;
  ScopedEnv base_;
};

TEST(ModelCatalogue, FileListsAndByteCounts) {
  struct Case {
    std::vector<ModelGroup> groups;
    size_t count;
    std::string first;
    std::string last;
  };
  const std::string rt(kOnnxRuntimeLibrary);
  // A group named twice counts once, and the runtime library that Ocr and Secure share is listed
  // once, at the very end: 5 OCR files plus 9 secure files minus the shared one make 13. Llm alone
  // does not bring the library in, so its first and last file are the same.
  const std::vector<Case> cases = {
      {{}, 20, "gliner/model.onnx", rt},
      {{ModelGroup::Llm}, 1, kLlm, kLlm},
      {{ModelGroup::Llm, ModelGroup::Llm}, 1, kLlm, kLlm},
      {{ModelGroup::Llm, ModelGroup::Ocr}, 6, kLlm, rt},
      {{ModelGroup::Ocr, ModelGroup::Ocr, ModelGroup::Secure}, 13, "paddle/det.onnx", rt},
  };
  for (const auto& c : cases) {
    auto files = required_model_files(c.groups);
    EXPECT_EQ(files.size(), c.count);
    EXPECT_EQ(files.front(), c.first);
    EXPECT_EQ(files.back(), c.last);
  }
  auto ocr_then_secure = required_model_files({ModelGroup::Ocr, ModelGroup::Ocr, ModelGroup::Secure});
  // Groups keep the order they were asked for: the four OCR files proper take places 0 to 3, the
  // library is held back for the end, and the secure group starts at 4.
  EXPECT_EQ(ocr_then_secure[4], "gliner/model.onnx");

  ModelManifest m;
  m.manifest_version = "m1";
  for (const auto& f : required_model_files({})) m.size_by_path[f] = 10;
  m.size_by_path[rt] = 1000;
  // A file the manifest does not list adds nothing to the sums instead of failing the plan. Secure
  // keeps 7 of its 8 own files, so 70 + 1000; the recommended sum is 110 + 1000, with the shared
  // library counted once although both groups need it.
  m.size_by_path.erase("gliner/gliner_config.json");
  auto plan = nlohmann::ordered_json::parse(model_download_plan_json(m));
  // The ordered parser keeps the keys as they were written, so this pins their order in the text
  // and not just their presence.
  std::vector<std::string> keys;
  for (auto it = plan.begin(); it != plan.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"manifestVersion", "secureBytes", "ocrBytes", "recommendedBytes"}));
  EXPECT_EQ(plan["secureBytes"], 7 * 10 + 1000);
  EXPECT_EQ(plan["ocrBytes"], 4 * 10 + 1000);
  EXPECT_EQ(plan["recommendedBytes"], 11 * 10 + 1000);
}

TEST(ModelInstall, CompanionNamesAndRollback) {
  EXPECT_EQ(partial_file_path("/m/gliner/model.onnx"), fs::path("/m/gliner/model.onnx.part"));
  EXPECT_EQ(rollback_file_path("/m/gliner/model.onnx"), fs::path("/m/gliner/model.onnx.rollback"));
  // A name without an extension gets ".model" before the suffix. ".hidden" falls under the same
  // rule, because std::filesystem treats a leading dot as part of the stem and not as the start of
  // an extension.
  EXPECT_EQ(partial_file_path("/m/ner/vocab"), fs::path("/m/ner/vocab.model.part"));
  EXPECT_EQ(partial_file_path("/m/.hidden"), fs::path("/m/.hidden.model.part"));

  TempDir t;
  const fs::path dest = t / "model.onnx";
  test::write_file(dest, "old");
  // A rollback file left by an interrupted installation must not stop the next one, and it has to
  // be gone once that one succeeds.
  test::write_file(rollback_file_path(dest), "leftover");
  test::write_file(partial_file_path(dest), "new");
  const std::string sha = test::sha256_hex("new");
  // The first hash and size are those of the downloaded file, the second pair is what the manifest
  // demands; the mismatch below shows the order.
  auto ok = install_model_file(sha, 3, sha, 3, partial_file_path(dest), dest, "model.onnx");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, "model.onnx: 3 bytes  sha256=" + sha.substr(0, 16) + "…  verified");
  EXPECT_EQ(test::read_file(dest), "new");
  EXPECT_FALSE(fs::exists(rollback_file_path(dest)));

  // The partial file vanished before its rename: the installed file comes back.
  auto failed = install_model_file(sha, 3, sha, 3, partial_file_path(dest), dest, "model.onnx");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().wire_code(), "file_not_found");
  EXPECT_EQ(test::read_file(dest), "new");
  EXPECT_FALSE(fs::exists(rollback_file_path(dest)));

  // A mismatch deletes the partial file and leaves the installed one alone.
  test::write_file(partial_file_path(dest), "bad");
  // Both sizes are 3, so the size check passes and the hash alone decides. The message names the
  // expected hash first, the reverse of the argument order.
  auto bad = install_model_file(test::sha256_hex("bad"), 3, sha, 3, partial_file_path(dest), dest, "model.onnx");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Integritätsprüfung fehlgeschlagen für model.onnx: SHA256 stimmt nicht mit dem "
                                   "signierten Manifest überein (erwartet " +
                                       sha.substr(0, 16) + "…, erhalten " + test::sha256_hex("bad").substr(0, 16) +
                                       "…). Datei NICHT gespeichert.");
  EXPECT_FALSE(fs::exists(partial_file_path(dest)));
  EXPECT_EQ(test::read_file(dest), "new");
}

TEST_F(ModelDownload, PlanAnswersTheServersSumsAndWritesNothing) {
  auto files = ocr_files('a');
  server_.publish(store_.key(), "v1", files);
  auto plan = model_download_plan(false);
  ASSERT_TRUE(plan) << plan.error().message();
  uint64_t ocr = 0;
  for (const auto& [rel, bytes] : files) ocr += bytes.size();
  // The manifest lists only the OCR group. The secure sum is then just the shared library, and the
  // recommended sum equals the OCR sum of 22000 bytes because the library is not added twice.
  EXPECT_EQ(*plan, "{\"manifestVersion\":\"v1\",\"secureBytes\":" + std::to_string(files.at(std::string(kOnnxRuntimeLibrary)).size()) +
                       ",\"ocrBytes\":" + std::to_string(ocr) + ",\"recommendedBytes\":" + std::to_string(ocr) + "}");
  // Asking for the plan must not store the new manifest: the installed files would then be judged
  // by hashes they were never downloaded for.
  EXPECT_FALSE(fs::exists(store_ / "manifest.json"));
}

TEST_F(ModelDownload, ManifestRefusals) {
  struct Case {
    std::string name;
    // Prepares the server just before the case runs; all cases share one server and one manifest
    // path, so they cannot be set up in advance.
    std::function<void()> serve;
    std::string code;
    // Left empty where only the error code is compared.
    std::string message;
  };
  const std::string manifest = R"({"schema":"1","manifest_version":"v1","files":[]})";
  auto serve = [&](const std::string& m, const std::string& sig) {
    server_.put("/latest/manifest.json", m);
    server_.put("/latest/manifest.json.sig", sig);
  };
  // The first case adds a single space, which leaves the JSON valid but not the signature. The 84
  // letters are well-formed base64 for 84 / 4 * 3 = 63 bytes, one short of an Ed25519 signature,
  // so the length is what gets refused.
  const std::vector<Case> cases = {
      {"changed after signing", [&] { serve(manifest + " ", store_.key().sign_base64(manifest)); }, "unknown",
       "Die digitale Signatur des Modelle-Manifests ist ungültig. Download aus Sicherheitsgründen abgebrochen "
       "(§203-Integrität)."},
      {"schema 2",
       [&] {
         // Signed correctly over its own text, so the signature passes and the refusal can only
         // come from the schema number.
         std::string m = R"({"schema":"2","manifest_version":"v1","files":[]})";
         serve(m, store_.key().sign_base64(m));
       },
       "unknown", "Models-Manifest: unbekannte Schema-Version '2'"},
      {"63-byte signature", [&] { serve(manifest, std::string(84, 'A')); }, "unknown",
       "manifest.sig: 64 Bytes erwartet, 63 erhalten"},
      {"403 on the signature",
       [&] {
         serve(manifest, store_.key().sign_base64(manifest));
         server_.fault("/latest/manifest.json.sig", Fault::Forbidden);
       },
       "permission_denied", "Modell-Download abgelehnt (401/403)."},
      {"oversized manifest", [&] { serve(std::string(kManifestMaxBytes + 1, ' '), "x"); }, "download_failed", ""},
      {"key off the curve",
       [&] {
         // Manifest and signature match each other here; only the public key is replaced, by 32
         // bytes of 0xff that do not encode a curve point.
         serve(manifest, store_.key().sign_base64(manifest));
         testing::set_manifest_public_key_hex(std::string(64, 'f'));
       },
       "unknown", "VX_MODELS_PUBKEY ungültig: kein gültiger Ed25519-Punkt"},
  };
  for (const auto& c : cases) {
    c.serve();
    auto r = run({ModelGroup::Llm});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().wire_code(), c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    EXPECT_FALSE(fs::exists(store_ / "manifest.json")) << c.name;
    // The fault and the replaced key both outlast the case that set them, so each round puts them
    // back; otherwise the next case would be refused for the previous one's reason.
    server_.fault("/latest/manifest.json.sig", Fault::None);
    testing::set_manifest_public_key_hex(store_.key().public_hex());
  }
  // A base made of slashes only cannot be requested at all.
  ScopedEnv empty("VX_MODELS_BASE", "///");
  auto r = run({ModelGroup::Llm});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().wire_code(), "download_failed");
}

TEST_F(ModelDownload, FirstRunInstallsSecondRunOnlyChecks) {
  auto files = ocr_files('a');
  server_.publish(store_.key(), "v1", files);
  fs::remove_all(store_.dir());  // a fresh machine: no models folder yet
  // The counter belongs to the process and other tests move it too, so only the difference from
  // this starting value means anything.
  const uint64_t generation = model_generation();
  std::vector<ModelDownloadProgress> events;
  auto first = run({ModelGroup::Ocr}, &events);
  ASSERT_TRUE(first) << first.error().message();
  // The run creates the missing folder itself, open to its owner only (mode 0700).
  EXPECT_EQ(fs::status(store_.dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  // Five files are installed but the counter moves by one: it steps per run, not per file.
  EXPECT_EQ(model_generation(), generation + 1);
  const auto order = required_model_files({ModelGroup::Ocr});
  std::string expected;
  for (const auto& rel : order) {
    expected += rel + ": " + std::to_string(files[rel].size()) + " bytes  sha256=" +
                test::sha256_hex(files[rel]).substr(0, 16) + "…  verified\n";
    EXPECT_TRUE(gate(rel)) << rel;
    EXPECT_FALSE(fs::exists(partial_file_path(store_ / rel))) << rel;
  }
  EXPECT_EQ(*first, expected + "\nManifest-Version: v1");

  // Twelve is one preparing event, one complete event and two for each of the five files; further
  // progress within a file may add more.
  ASSERT_GE(events.size(), 12u);
  EXPECT_EQ(model_download_progress_json(events.front()),
            "{\"phase\":\"preparing\",\"currentFile\":null,\"completedFiles\":0,\"totalFiles\":5,"
            "\"downloadedBytes\":0,\"totalBytes\":" +
                std::to_string(events.front().total_bytes) + "}");
  EXPECT_EQ(events.back().phase, "complete");
  EXPECT_EQ(events.back().completed_files, 5u);
  EXPECT_EQ(events.back().downloaded_bytes, events.back().total_bytes);
  EXPECT_EQ(events[1].phase, "downloading");
  EXPECT_EQ(events[1].current_file, order[0]);
  auto verifying_first = std::find_if(events.begin(), events.end(), [](auto& e) { return e.phase == "verifying"; });
  // A file counts as completed once its bytes are in, before its verification is reported.
  EXPECT_EQ(verifying_first->completed_files, 1u);

  server_.take_log();
  auto second = run({ModelGroup::Ocr});
  ASSERT_TRUE(second) << second.error().message();
  auto log = server_.take_log();
  // The manifest and its signature are fetched on every run; the installed files are checked by
  // hash on disk and not requested again.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/latest/manifest.json");
  EXPECT_EQ(log[1].path, "/latest/manifest.json.sig");
  EXPECT_EQ(second->substr(0, second->find('\n')), order[0] + ": bereits aktuell (SHA ok)");
  // A run that only confirms files still moves the counter by one.
  EXPECT_EQ(model_generation(), generation + 2);
}

TEST_F(ModelDownload, PartialFileResumesOrRestarts) {
  const std::string body = bytes_of('q', 5000);
  server_.publish(store_.key(), "v1", {{kLlm, body}});
  const fs::path part = partial_file_path(store_ / kLlm);
  struct Case {
    std::string name;
    Fault fault;
    std::string partial;
    std::string expected_range;
  };
  // In the second case the server ignores the range and sends the whole file with status 200. The
  // 1000 wrong bytes must be overwritten, since appending would give 6000 bytes with a wrong hash.
  // In the third, 6000 bytes cannot be the start of a 5000-byte file, so no range is asked for.
  const std::vector<Case> cases = {
      {"206 appends", Fault::None, body.substr(0, 1000), "bytes=1000-"},
      {"200 rewrites", Fault::IgnoreRange, std::string(1000, 'x'), "bytes=1000-"},
      {"longer than the file restarts", Fault::None, std::string(6000, 'x'), ""},
  };
  for (const auto& c : cases) {
    // Without the installed file gone, the run would find it up to date and never look at the
    // partial one.
    fs::remove(store_ / kLlm);
    fs::create_directories(part.parent_path());
    test::write_file(part, c.partial);
    server_.fault("/v1/" + kLlm, c.fault);
    server_.take_log();
    auto r = run({ModelGroup::Llm});
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    auto log = server_.take_log();
    // Manifest, signature and the file, in that order, which is why the range is read from entry
    // 2.
    ASSERT_EQ(log.size(), 3u) << c.name;
    EXPECT_EQ(log[2].range, c.expected_range) << c.name;
    EXPECT_EQ(test::read_file(store_ / kLlm), body) << c.name;
    EXPECT_TRUE(gate(kLlm)) << c.name;
  }
  // A complete partial file is installed without any request for it.
  fs::remove(store_ / kLlm);
  // All 5000 bytes are there already, so there is nothing left to ask for; a request from byte
  // 5000 would get a 416 from this server.
  test::write_file(part, body);
  server_.take_log();
  ASSERT_TRUE(run({ModelGroup::Llm}));
  EXPECT_EQ(server_.take_log().size(), 2u);
  EXPECT_EQ(test::read_file(store_ / kLlm), body);
}

TEST_F(ModelDownload, FaultyAnswersKeepTheInstalledModelInUse) {
  const std::string v1 = bytes_of('a', 40000);
  server_.publish(store_.key(), "v1", {{kLlm, v1}});
  ASSERT_TRUE(run({ModelGroup::Llm}));
  // The same length as the first version, so only the hash can tell an outdated installed file
  // from a current one.
  const std::string v2 = bytes_of('b', 40000);
  server_.publish(store_.key(), "v2", {{kLlm, v2}});
  const std::string sha2 = test::sha256_hex(v2);
  struct Case {
    Fault fault;
    std::string line;  // the failure line's start
  };
  const std::vector<Case> cases = {
      {Fault::Cut, kLlm + ": download " + server_.base() + "/v2/" + kLlm + ": "},
      {Fault::Forbidden, kLlm + ": Modell-Download abgelehnt (401/403)."},
      {Fault::NotFound, kLlm + ": Ein Modell wurde auf dem Server nicht gefunden (404)."},
      {Fault::Tamper, kLlm + ": Integritätsprüfung fehlgeschlagen für " + kLlm +
                          ": SHA256 stimmt nicht mit dem signierten Manifest überein (erwartet " + sha2.substr(0, 16)},
      {Fault::Oversize, kLlm + ": Größenprüfung fehlgeschlagen für " + kLlm + ": "},
  };
  for (const auto& c : cases) {
    // Each case starts from byte 0; the 20000 bytes left by the cut download would otherwise turn
    // the next case into a resumed one.
    fs::remove(partial_file_path(store_ / kLlm));
    server_.fault("/v2/" + kLlm, c.fault);
    auto r = run({ModelGroup::Llm});
    ASSERT_FALSE(r) << c.line;
    const std::string head = "Integritätsprüfungen fehlgeschlagen:\n";
    ASSERT_TRUE(r.error().message().starts_with(head + c.line)) << r.error().message();
    // Nothing stands under the heading of loaded files, hence the run of empty lines: the old
    // model is still in place, but it is not what this manifest asks for.
    EXPECT_TRUE(r.error().message().ends_with("\n\nErfolgreich geladen:\n\n\nManifest-Version: v2"));
    EXPECT_EQ(test::read_file(store_ / kLlm), v1);
    // The old bytes pass only if the stored manifest is still the first version's, so a failed run
    // must not have replaced the stored pair either.
    EXPECT_TRUE(gate(kLlm)) << c.line;
  }
  // The cut download's bytes wait for the next run, which asks for the rest.
  server_.fault("/v2/" + kLlm, Fault::Cut);
  ASSERT_FALSE(run({ModelGroup::Llm}));
  // Read from the disk and not assumed to be half the file; the next request must continue at
  // exactly this offset.
  const auto kept = fs::file_size(partial_file_path(store_ / kLlm));
  EXPECT_GT(kept, 0u);
  server_.fault("/v2/" + kLlm, Fault::None);
  server_.take_log();
  ASSERT_TRUE(run({ModelGroup::Llm}));
  EXPECT_EQ(server_.take_log().back().range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(test::read_file(store_ / kLlm), v2);
  EXPECT_TRUE(gate(kLlm));
}

TEST_F(ModelDownload, OneFailureInstallsNothingOfTheRun) {
  auto v1 = ocr_files('a');
  server_.publish(store_.key(), "v1", v1);
  ASSERT_TRUE(run({ModelGroup::Ocr}));
  auto v2 = ocr_files('k');
  server_.publish(store_.key(), "v2", v2);
  server_.fault("/v2/paddle/rec.onnx", Fault::NotFound);
  auto r = run({ModelGroup::Ocr});
  ASSERT_FALSE(r);
  // This covers the files whose new versions downloaded well, too: one missing file holds back the
  // installation of the whole group, so files of two versions are never mixed.
  for (const auto& [rel, bytes] : v1) {
    EXPECT_EQ(test::read_file(store_ / rel), bytes) << rel;
    EXPECT_TRUE(gate(rel)) << rel;
  }
  // The verified downloads wait as partial files; the next run installs them unasked.
  server_.fault("/v2/paddle/rec.onnx", Fault::None);
  server_.take_log();
  ASSERT_TRUE(run({ModelGroup::Ocr}));
  // Manifest, signature and the one file that was missing; the other four come from their partial
  // files.
  EXPECT_EQ(server_.take_log().size(), 3u);
  for (const auto& [rel, bytes] : v2) EXPECT_TRUE(gate(rel)) << rel;
}

// A failed run names as loaded only files that are in place: an intact installed file,
// never a verified download that the failure kept from being installed. Named groups
// fail with the report; the default groups (first-run set-up) answer with it.
TEST_F(ModelDownload, FailedRunReportsOnlyFilesInPlaceAsLoaded) {
  struct Case {
    std::string name;
    std::vector<ModelGroup> groups;
    bool answered_as_error;
  };
  const std::vector<Case> cases = {{"named groups", {ModelGroup::Ocr}, true}, {"default groups", {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto order = required_model_files(c.groups);
    // The case needs three roles: file 0 is unchanged, file 1 is missing on the server, and the
    // rest download well but must be held back.
    ASSERT_GE(order.size(), 3u);
    std::map<std::string, std::string> v1, v2;
    for (size_t i = 0; i < order.size(); ++i) {
      v1[order[i]] = bytes_of(static_cast<char>('a' + i), 2000 + 300 * i);
      // File 0 has the same bytes in both versions, so the second run finds it up to date without
      // a download.
      v2[order[i]] = i == 0 ? v1[order[i]] : bytes_of(static_cast<char>('A' + i), 2100 + 300 * i);
    }
    fs::remove_all(store_.dir());  // a fresh machine for each case
    // The group count (1 or 0) goes into the version, so the two cases use separate paths on the
    // shared server.
    server_.publish(store_.key(), "v1-" + std::to_string(c.groups.size()), v1);
    auto first = run(c.groups);
    // A value alone does not prove success here, because the default groups return a failure
    // report as a value too; the heading must be absent as well.
    ASSERT_TRUE(first && first->find("Integritätsprüfungen fehlgeschlagen") == std::string::npos);
    const std::string version = "v2-" + std::to_string(c.groups.size());
    server_.publish(store_.key(), version, v2);
    server_.fault("/" + version + "/" + order[1], Fault::NotFound);
    const uint64_t generation = model_generation();
    auto r = run(c.groups);
    ASSERT_EQ(r.has_value(), !c.answered_as_error);
    const std::string report = r ? *r : r.error().message();
    // Compared as a whole, so a held-back download listed as loaded would fail the test.
    EXPECT_EQ(report, "Integritätsprüfungen fehlgeschlagen:\n" + order[1] +
                          ": Ein Modell wurde auf dem Server nicht gefunden (404).\n\nErfolgreich geladen:\n" +
                          order[0] + ": bereits aktuell (SHA ok)\n\nManifest-Version: " + version);
    // The confirmed file counts as loaded; the others stay as they were.
    EXPECT_EQ(model_generation(), generation + 1);
    for (size_t i = 2; i < order.size(); ++i) EXPECT_EQ(test::read_file(store_ / order[i]), v1[order[i]]) << order[i];
    server_.fault("/" + version + "/" + order[1], Fault::None);
  }
}

TEST_F(ModelDownload, SlowFileKeepsResumingAndASecondRunIsRefused) {
  const std::string body = bytes_of('s', 6000);  // 20 pieces of 300 bytes, 100 ms apart
  server_.publish(store_.key(), "v1", {{kLlm, body}});
  server_.fault("/v1/" + kLlm, Fault::Slow);
  // At 20 pieces of 100 ms the file takes about 2 s, well past this 700 ms limit, so one request
  // cannot fetch it and the run has to carry on with ranged ones.
  testing::set_download_timeouts(std::nullopt, std::chrono::milliseconds(700));
  // Holds a placeholder error until the thread assigns the result; it may be read only after the
  // join.
  std::expected<std::string, CommandError> slow = std::unexpected(CommandError::msg("not run"));
  std::thread first([&] { slow = run({ModelGroup::Llm}); });
  // Gives the first run time to start; with about 2 s of data to fetch it is still busy when the
  // second one tries.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto second = run({ModelGroup::Llm});
  // The join and the timeout reset stand before the assertions, because a failing ASSERT leaves
  // the function at once: the thread would still be joinable, which ends the process, and later
  // tests would inherit the short timeout.
  first.join();
  testing::set_download_timeouts(std::nullopt, std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "Es läuft bereits ein Modell-Download. Bitte warten, bis er abgeschlossen ist, und dann erneut versuchen.");
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_EQ(test::read_file(store_ / kLlm), body);
  auto log = server_.take_log();
  size_t ranged = 0;
  for (const auto& l : log) ranged += !l.range.empty();
  EXPECT_GE(ranged, 1u);
}

TEST_F(ModelDownload, PolicyBlocksBeforeAnyRequest) {
  server_.publish(store_.key(), "v1", {{kLlm, "x"}});
  server_.take_log();
  // The true is the policy flag. The progress callback is empty, and the refusal has to work
  // without one.
  auto r = download_models_worker({}, true, {});
  auto plan = model_download_plan(true);
  ASSERT_FALSE(r);
  ASSERT_FALSE(plan);
  EXPECT_EQ(r.error().wire_code(), "permission_denied");
  EXPECT_EQ(r.error().message(),
            "Modell-Downloads sind auf diesem Rechner durch eine Richtlinie des Administrators gesperrt "
            "(BlockModelDownload).");
  EXPECT_TRUE(server_.take_log().empty());
}

// A disk that fills up mid-file: a small tmpfs where this test may mount one, else a
// file-size limit on this process. The partial file keeps what was written.
TEST_F(ModelDownload, FullDiskKeepsThePartialFile) {
  // More than three times the 64 KiB that either way of limiting the space allows, so the write
  // must fail partway.
  const std::string body = bytes_of('d', 200000);
  server_.publish(store_.key(), "v1", {{kLlm, body}});
  const fs::path mnt = store_ / "llm";
  fs::create_directories(mnt);
  // Mounting needs privileges that an ordinary test user lacks; the call then fails and the size
  // limit below takes over.
  const bool mounted = ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") == 0;
  struct rlimit old{};
  // Going past the file-size limit raises SIGXFSZ, which by default kills the process. When it is
  // ignored, the write fails with an error that the download can report.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  if (!mounted) {
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit is lowered; an unprivileged process could not raise a lowered hard limit
    // again afterwards.
    small.rlim_cur = 65536;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  auto r = run({ModelGroup::Llm});
  // Measured before the clean-up, since unmounting the tmpfs takes the partial file with it.
  uint64_t kept = fs::exists(partial_file_path(store_ / kLlm)) ? fs::file_size(partial_file_path(store_ / kLlm)) : 0;
  if (mounted) {
    ::umount2(mnt.c_str(), MNT_DETACH);
  } else {
    ::setrlimit(RLIMIT_FSIZE, &old);
  }
  // Limit, mount and signal handling are all put back before the first assertion, so a failure
  // here does not leave the rest of the test process restricted.
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(r);
  // The error names the saving step, so a full disk is not reported as a network fault.
  EXPECT_NE(r.error().message().find(kLlm + ": speichern " + kLlm + ": "), std::string::npos) << r.error().message();
  EXPECT_GT(kept, 0u);
  EXPECT_FALSE(fs::exists(store_ / kLlm));
}

// The commands through the headless tool: the policy refuses both before any request, a
// group name outside the catalogue is the dispatcher's argument error, and a run reaches
// the server and answers the manifest check's German error (this build's publisher key
// is not the test key, or there is none).
TEST_F(ModelDownload, CommandsThroughTheHeadlessTool) {
  server_.publish(store_.key(), "v1", {{kLlm, "x"}});
  server_.take_log();
  const std::vector<std::string> lines = {
      R"({"cmd":"model_download_plan","args":{}})",
      R"({"cmd":"download_models","args":{"groups":["llm"]}})",
      R"({"cmd":"download_models","args":{"groups":["bogus"]}})",
  };
  auto answers = [&](const fs::path& data, std::vector<std::string> extra = {}) {
    std::map<std::string, std::vector<nlohmann::json>> out;
    // The fixed lines go in front of the extra ones. Answers are grouped by command in the order
    // sent, so download_models holds the llm run at 0, the bogus group at 1 and a run from the
    // extra lines at 2.
    extra.insert(extra.begin(), lines.begin(), lines.end());
    for (const auto& l : test::run_invoke(data, extra)) {
      auto j = nlohmann::json::parse(l);
      if (j.contains("cmd")) out[j["cmd"]].push_back(j);
    }
    return out;
  };
  {
    // An ini file stands in for the machine's registry; VX_REG_MACHINE points the tool to it, and
    // the inner scope ends the policy before the second half.
    test::write_file(tmp_ / "registry.ini", "[SOFTWARE\\Policies\\Fennek\\Tarnwerk]\nBlockModelDownload=REG_DWORD:0x1\n");
    ScopedEnv policy("VX_REG_MACHINE", (tmp_ / "registry.ini").string());
    auto a = answers(tmp_ / "data1");
    ASSERT_EQ(a["model_download_plan"].size(), 1u);
    EXPECT_EQ(a["model_download_plan"][0]["error"]["code"], "permission_denied");
    ASSERT_EQ(a["download_models"].size(), 2u);
    EXPECT_EQ(a["download_models"][0]["error"]["code"], "permission_denied");
    EXPECT_TRUE(server_.take_log().empty());
  }
  // This file is never written, so no policy applies.
  ScopedEnv policy("VX_REG_MACHINE", (tmp_ / "none.ini").string());
  // The account is set only after the three fixed lines, so of the two refused runs just the last
  // one belongs to it and the audit list has a single entry.
  auto a = answers(tmp_ / "data2", {R"({"cmd":"set_current_user","args":{"userId":"u1"}})",
                                    R"({"cmd":"download_models","args":{"groups":["llm"]}})",
                                    R"({"cmd":"list_audit","args":{}})"});
  ASSERT_EQ(a["download_models"].size(), 3u);
  const std::string refused = a["download_models"][0]["error"]["message"];
  EXPECT_TRUE(refused == "VX_MODELS_PUBKEY: ungültiges Hex" ||
              refused.starts_with("Die digitale Signatur des Modelle-Manifests ist ungültig."))
      << refused;
  // An argument error is a plain string, unlike the object with code and message that the commands
  // themselves return.
  EXPECT_EQ(a["download_models"][1]["error"],
            "invalid args `groups` for command `download_models`: unknown variant `bogus`, expected one of `secure`, "
            "`ocr`, `compatibility`, `llm`");
  EXPECT_EQ(server_.take_log().size(), 6u);  // manifest and signature, for the plan and both runs
  // The signed-in account's audit entry of the refused run.
  ASSERT_EQ(a["list_audit"].size(), 1u);
  const auto& entries = a["list_audit"][0]["ok"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["action"], "model_download");
  // The detail is stored as JSON text and compared as such: nlohmann::json sorts its keys, giving
  // endpoint, error, ok without spaces.
  EXPECT_EQ(entries[0]["detail"], nlohmann::json({{"endpoint", server_.base()}, {"error", refused}, {"ok", false}}).dump());
  EXPECT_FALSE(fs::exists(store_ / kLlm));
}

// A whole installation from the program's own entry point: the headless tool (with the
// tests' publisher key) fetches, downloads, verifies and installs the group, with its
// progress events, and the installed files pass the gate afterwards.
TEST_F(ModelDownload, InstallsThroughTheHeadlessTool) {
  auto files = ocr_files('h');
  server_.publish(store_.key(), "v7", files);
  fs::remove_all(store_.dir());
  auto out = test::invoke_with_test_key(tmp_ / "data", {R"({"cmd":"download_models","args":{"groups":["ocr"]}})"},
                                        "", nullptr, true);
  size_t progress = 0;
  std::string answer;
  // Events and the final answer arrive as separate JSON objects in one list, so each is sorted by
  // the key it carries, and none may be an error.
  for (const auto& j : out) {
    if (j.contains("event")) progress += j["event"] == "model-download-progress";
    if (j.contains("ok")) answer = j["ok"];
    EXPECT_FALSE(j.contains("error")) << j.dump();
  }
  EXPECT_GE(progress, 12u);
  EXPECT_TRUE(answer.ends_with("\nManifest-Version: v7")) << answer;
  // The gate runs in the test's own process on what the tool wrote, so the stored manifest pair
  // and the files must hold up without anything the tool kept in memory.
  for (const auto& rel : required_model_files({ModelGroup::Ocr})) EXPECT_TRUE(gate(rel)) << rel;
}

}  // namespace
}  // namespace tw::models
