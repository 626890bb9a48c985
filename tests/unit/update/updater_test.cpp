// The update check and download against loopback TLS servers with a certificate of this
// test's own: signed and tampered announcements and installers, the failover to a second
// host ("localhost" beside "127.0.0.1"), a stalled download and the staged file.
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "update/updater.hpp"

namespace tw::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Encodes with padding in the standard alphabet. sodium_base64_encoded_len counts the terminating
// NUL too: the 64 bytes of a signature give 88 characters and a buffer of 89, the 32 bytes of a
// public key 44 and 45.
std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL. Left in, it would travel as a real character inside the JSON string and the
  // served .sig body, because std::string does not stop at a zero byte.
  out.resize(out.size() - 1);
  return out;
}

// Every instance makes a fresh key pair, so a second Signer plays the stranger whose signatures do
// not match the public key in the config.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Signer() {
    // sodium_init answers 0 on the first call and 1 once the library is set up, so both must pass;
    // a negative value means it cannot be used. It has to come before the key pair is made.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // The signature is detached from the bytes it covers, which lets a test sign one content and
  // serve another.
  std::string sign(std::string_view bytes) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
    return b64(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
  }
  std::string public_key() const { return b64(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk)); }
};

// One HTTPS server on 127.0.0.1 serving fixed bodies; "/slow" answers after a pause.
class TlsServer {
 public:
  TlsServer(const fs::path& cert, const fs::path& key) : server_(cert.c_str(), key.c_str()) {
    // The pattern matches any path, and the lookup uses the whole request path, so keys in files_
    // begin with a slash. An unknown path answers 404, which the failover tests rely on.
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      {
        // Handlers run on the server's own threads while the test calls put(). The body is copied
        // under the lock and the lock is released before the pause below, so a slow answer does
        // not hold up other requests.
        std::lock_guard lock(mutex_);
        auto it = files_.find(req.path);
        if (it == files_.end()) {
          res.status = 404;
          return;
        }
        body = it->second;
      }
      // The pause comes before the response is sent, so the client sees no byte for 2.5 s: longer
      // than the 1 s stall limit in config(), shorter than its 5 s request timeout.
      if (req.path.starts_with("/slow")) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      res.set_content(body, "application/octet-stream");
    });
    // The system picks a free port. Binding here rather than in the thread makes port() valid once
    // the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits up to about 5 s (500 times 10 ms) for the server loop, so that neither the first
    // request nor the stop() in the destructor comes before it runs.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~TlsServer() {
    // stop() ends listen_after_bind(), and only then can join() return. Destroying a thread that
    // is still joinable would terminate the process.
    server_.stop();
    thread_.join();
  }
  void put(const std::string& path, std::string body) {
    // Replaces an earlier body of the same path, so a test can change what is served between two
    // calls of the updater.
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  int port() const { return port_; }

 private:
  httplib::SSLServer server_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  int port_ = 0;
  std::thread thread_;
};

// Keeps copies in call order, so tests can compare the first, the last and the number of entries.
struct Recorder : UpdateReporter {
  std::vector<std::pair<std::string, json>> audits;
  std::vector<json> events;
  void audit(std::string_view action, const json& detail) override { audits.emplace_back(std::string(action), detail); }
  void progress(const json& payload) override { events.push_back(payload); }
};

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Shared by the whole suite, so that the certificate is made once and not for each test.
    dir_ = new test::TempDir();
    int status = 0;
    test::run_command("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                          (dir_->path() / "key.pem").string() + " -out " + (dir_->path() / "cert.pem").string() +
                          " 2>/dev/null",
                      &status);
    ASSERT_EQ(status, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    primary_ = std::make_unique<TlsServer>(dir_->path() / "cert.pem", dir_->path() / "key.pem");
    failover_ = std::make_unique<TlsServer>(dir_->path() / "cert.pem", dir_->path() / "key.pem");
  }

  std::string primary_url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(primary_->port()) + path; }
  std::string failover_url(const std::string& path) const { return "https://localhost:" + std::to_string(failover_->port()) + path; }

  // An announcement of `version` on `server`, whose installer lies at `installer_url`
  // and is signed as `signed_bytes`.
  void announce(TlsServer& server, const std::string& version, const std::string& installer_url, const std::string& signed_bytes) {
    // The installer's signature covers `signed_bytes`, whatever is later put at the URL. That is
    // how a test announces a good installer and serves a tampered one.
    json a = {{"version", version}, {"notes", "Fehlerbehebungen\nSchneller"}, {"url", installer_url}, {"signature", signer_.sign(signed_bytes)}};
    // Serialized once: the signature must cover exactly the bytes that are served.
    std::string body = a.dump();
    server.put("/latest.json", body);
    server.put("/latest.json.sig", signer_.sign(body));
  }

  UpdaterConfig config(json endpoints) const {
    UpdaterConfig c;
    c.endpoints = std::move(endpoints);
    c.pubkey = signer_.public_key();
    // The certificate is self-signed, so it serves as its own authority.
    c.ca_file = (dir_->path() / "cert.pem").string();
    c.request_timeout = std::chrono::milliseconds(5000);
    // Well below the request timeout, so a silent server trips this limit first.
    c.stall_limit = std::chrono::milliseconds(1000);
    c.current_version = "0.8.27";
    c.data_dir = data_.path();
    return c;
  }

  static test::TempDir* dir_;
  test::TempDir data_;
  Signer signer_;
  std::unique_ptr<TlsServer> primary_;
  std::unique_ptr<TlsServer> failover_;
  const std::string installer_ = std::string(300000, 'I') + "installer";
};

test::TempDir* UpdaterTest::dir_ = nullptr;

TEST_F(UpdaterTest, CheckAnswersCurrentOrAnnouncedVersionAndAudits) {
  announce(*primary_, "0.8.27", primary_url("/setup.exe"), installer_);
  Recorder r;
  auto same = check_for_updates(config(json::array({primary_url("/latest.json")})), r);
  ASSERT_TRUE(same) << same.error();
  // An equal version is no update, and its notes are left out of the answer although the
  // announcement carries some.
  EXPECT_FALSE(same->available);
  EXPECT_EQ(same->version, "0.8.27");
  EXPECT_EQ(same->current_version, "0.8.27");
  EXPECT_EQ(same->notes, "");
  ASSERT_EQ(r.audits.size(), 1u);
  EXPECT_EQ(r.audits[0].second, json({{"available", false}, {"current", "0.8.27"}}));

  // Newer by number although smaller as text: 10 is above 8, but the character 1 sorts before 8.
  // The recorder is kept, so this check's audit entry is the second one.
  announce(*primary_, "0.10.0", primary_url("/setup.exe"), installer_);
  auto newer = check_for_updates(config(json::array({primary_url("/latest.json")})), r);
  ASSERT_TRUE(newer) << newer.error();
  EXPECT_TRUE(newer->available);
  EXPECT_EQ(newer->version, "0.10.0");
  EXPECT_EQ(newer->notes, "Fehlerbehebungen\nSchneller");
  EXPECT_EQ(r.audits[1].second, json({{"available", true}, {"current", "0.8.27"}, {"version", "0.10.0"}}));
}

TEST_F(UpdaterTest, CheckRefusesAnnouncementsThatAreNotOurs) {
  Recorder r;
  announce(*primary_, "0.9.0", primary_url("/setup.exe"), installer_);
  // Signed with another key and over other bytes, while the announcement itself stays well formed.
  primary_->put("/latest.json.sig", Signer().sign("other"));
  auto forged = check_for_updates(config(json::array({primary_url("/latest.json")})), r);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), "Update-Prüfung fehlgeschlagen (Netzwerk?): Signatur der Ankündigung ungültig");

  // A server whose certificate is not trusted is not asked at all.
  auto untrusted = config(json::array({primary_url("/latest.json")}));
  untrusted.ca_file.clear();
  EXPECT_FALSE(check_for_updates(untrusted, r));

  auto no_key = config(json::array({primary_url("/latest.json")}));
  no_key.pubkey = "kein schlüssel";
  auto refused = check_for_updates(no_key, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Updater nicht initialisiert: öffentlicher Schlüssel ungültig");
  // None of the three refused checks above leaves an audit entry.
  EXPECT_TRUE(r.audits.empty());
}

TEST_F(UpdaterTest, VerifiedDownloadIsStagedPrivatelyAndTheInstallStepNamesIt) {
  announce(*primary_, "0.9.0", primary_url("/Tarnwerk_0.9.0_setup.exe"), installer_);
  primary_->put("/Tarnwerk_0.9.0_setup.exe", installer_);
  Recorder r;
  auto done = download_and_install_update(config(json::array({primary_url("/latest.json"), failover_url("/latest.json")})), r);
  // Even the good case ends in an error here, because the Windows installer cannot be started.
  // Success shows in the error text, the staged bytes and the file mode.
  ASSERT_FALSE(done);
  fs::path staged = data_.path() / "updates" / "Tarnwerk_0.9.0_setup.exe";
  EXPECT_EQ(done.error(), "Update-Installation fehlgeschlagen: Das Windows-Installationsprogramm kann auf diesem System nicht "
                          "gestartet werden; die geprüfte Datei liegt unter " + staged.string());
  EXPECT_EQ(test::read_file(staged), installer_);
  struct stat st {};
  ASSERT_EQ(::stat(staged.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds; what remains must let the owner
  // alone read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(r.audits.size(), 2u);
  EXPECT_EQ(r.audits[0].second, json({{"from", "0.8.27"}, {"phase", "started"}, {"to", "0.9.0"}}));
  EXPECT_EQ(r.audits[1].second["phase"], "failed");
  // The primary delivered a valid file, so no failover is named although one was configured.
  EXPECT_TRUE(r.audits[1].second["failover"].is_null());
  ASSERT_GE(r.events.size(), 2u);
  // The first event comes before the size is known, hence total 0; the last one has both numbers
  // at 300009, the length of installer_.
  EXPECT_EQ(r.events.front(), json({{"downloaded", 0}, {"phase", "download"}, {"total", 0}}));
  EXPECT_EQ(r.events.back(), json({{"downloaded", installer_.size()}, {"phase", "download"}, {"total", installer_.size()}}));
}

TEST_F(UpdaterTest, TamperedPrimaryDownloadFallsOverToTheOtherHost) {
  std::string tampered = installer_;
  // One changed byte keeps the length the same, so the size gives nothing away and the signature
  // has to catch it.
  tampered[10] = 'X';
  announce(*primary_, "0.9.0", primary_url("/setup.exe"), installer_);
  primary_->put("/setup.exe", tampered);
  // The failover announces its installer under the primary's address; the host and
  // port are taken from the failover endpoint.
  announce(*failover_, "0.9.0", primary_url("/setup.exe"), installer_);
  failover_->put("/setup.exe", installer_);
  Recorder r;
  auto done = download_and_install_update(config(json::array({primary_url("/latest.json"), failover_url("/latest.json")})), r);
  ASSERT_FALSE(done);
  // This prefix belongs to the install step, which shows that the download from the failover
  // passed its checks.
  EXPECT_TRUE(done.error().starts_with("Update-Installation fehlgeschlagen: ")) << done.error();
  EXPECT_EQ(r.audits.back().second["failover"], "localhost");
  EXPECT_EQ(test::read_file(data_.path() / "updates" / "setup.exe"), installer_);
  // The count goes on from the refused primary download.
  EXPECT_EQ(r.events.back()["downloaded"], 2 * installer_.size());

  // Now neither host has a good file. The message gives the primary's reason first, then the
  // failover's.
  failover_->put("/setup.exe", tampered);
  Recorder both;
  auto refused = download_and_install_update(config(json::array({primary_url("/latest.json"), failover_url("/latest.json")})), both);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Update-Download fehlgeschlagen (primär + Failover localhost): Signatur des Installationsprogramms "
                             "ungültig / Signatur des Installationsprogramms ungültig");
  EXPECT_EQ(both.audits.back().second["error"],
            "Signatur des Installationsprogramms ungültig; failover localhost: Signatur des Installationsprogramms ungültig");
}

TEST_F(UpdaterTest, FailoverEndpointsThatCannotServe) {
  // The announcement is valid but its installer was not put on the server, so the primary download
  // ends in a 404 and the failover comes into play.
  announce(*primary_, "0.9.0", primary_url("/missing.exe"), installer_);
  Recorder http;
  auto plain = download_and_install_update(
      config(json::array({primary_url("/latest.json"), "http://localhost:" + std::to_string(failover_->port()) + "/latest.json"})), http);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with("Failover-Endpoint ungültig: ")) << plain.error();
  // This refusal leaves the "started" entry without a "failed" one after it.
  ASSERT_EQ(http.audits.size(), 1u);
  EXPECT_EQ(http.audits[0].second["phase"], "started");

  // The failover host has no announcement, so its own check meets the 404.
  Recorder silent;
  auto nothing = download_and_install_update(config(json::array({primary_url("/latest.json"), failover_url("/latest.json")})), silent);
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().starts_with("Update-Download fehlgeschlagen; Failover-Prüfung ebenfalls erfolglos: HTTP 404"))
      << nothing.error();
  EXPECT_TRUE(fs::is_empty(data_.path()) || !fs::exists(data_.path() / "updates"));
}

TEST_F(UpdaterTest, StalledDownloadIsAbortedAndNamesTheHostWithoutFailover) {
  announce(*primary_, "0.9.0", primary_url("/slow.exe"), installer_);
  primary_->put("/slow.exe", installer_);
  Recorder r;
  auto done = download_and_install_update(config(json::array({primary_url("/latest.json")})), r);
  ASSERT_FALSE(done);
  // The time in the message may lie between 1.0 and 2.9 s, since the stall is noticed some time
  // after the 1 s limit. With a single endpoint the message names the host in place of a failover.
  EXPECT_TRUE(std::regex_match(done.error(), std::regex(R"(Update-Download fehlgeschlagen \(127\.0\.0\.1\): Download nach [12]\.\ds ohne Fortschritt abgebrochen)")))
      << done.error();
  EXPECT_EQ(r.audits.back().second["phase"], "failed");
}

TEST(UpdaterRules, EndpointsFailoverAndVersions) {
  // The number, the ftp address, the repeated entry and the text without a scheme drop out; the
  // other two keep their order.
  auto list = configured_update_endpoints(json::array({"https://a.example/u.json", 7, "ftp://a.example/u.json",
                                                       "https://a.example/u.json", "http://b.example/u.json", "kein url"}));
  EXPECT_EQ(list, (std::vector<std::string>{"https://a.example/u.json", "http://b.example/u.json"}));
  // Picks the first endpoint whose host differs from the one given; two paths on the same host are
  // no failover.
  EXPECT_EQ(pick_failover_endpoint(list, "a.example"), "http://b.example/u.json");
  EXPECT_EQ(pick_failover_endpoint(list, "c.example"), "https://a.example/u.json");
  EXPECT_EQ(pick_failover_endpoint({"https://a.example/x", "https://a.example/y"}, "a.example"), std::nullopt);
  struct Case {
    const char* a;
    const char* b;
    // Empty when one of the versions cannot be read as numbers.
    std::optional<int> order;
  };
  // Parts compare as numbers, so 10 beats 9; missing parts count as zero, so 1.0 equals 1.0.0; a
  // leading v is ignored.
  for (auto c : {Case{"0.10.0", "0.9.9", 1}, Case{"1.0", "1.0.0", 0}, Case{"v2.0.1", "2.0.2", -1}, Case{"1.x", "1.0", std::nullopt},
                 Case{"", "1.0", std::nullopt}})
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
}

}  // namespace
}  // namespace tw::update
