/*
 * Fetches an announcement, checks its Ed25519 signature over the raw bytes and, when it names a
 * newer version, downloads the installer, checks that too and stages it on disk. Both public entry
 * points build a Facility from the configured endpoints: the update check stops at the
 * announcement, while the installation repeats that check itself and carries on from there. When
 * the download fails, a second Facility bound to one endpoint on another host runs check and
 * download again with the same Counters. Failures travel as display texts in std::expected, and
 * outcomes go to the reporter as audit entries and progress values.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>

#include "base/format.hpp"
#include "base/log.hpp"
#include "net/http.hpp"

namespace tw::update {

using net::http_get;
using net::HttpFailure;
using net::HttpOptions;
using net::parse_url;
using net::with_host_of;

namespace {

constexpr uint64_t kMaxAnnouncementBytes = 1 << 20;
// A detached Ed25519 signature is 64 bytes, or 88 characters of base64, so this leaves room for
// line breaks around it.
constexpr uint64_t kMaxSignatureBytes = 4096;
// Far above any installer of this program; a larger answer is not ours.
constexpr uint64_t kMaxInstallerBytes = 1ull << 30;

// An instance that leaves check_one has a non-missing version, url and signature, and its version
// has parsed as dotted numbers. The notes stay empty when the field is missing or not a string.
struct Announcement {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;
};

// Accepts the standard alphabet with padding and skips spaces, tabs and line breaks, so a
// signature file ending in a newline still decodes. With no end pointer passed, libsodium also
// fails on text left over after the base64, which gives nullopt here.
std::optional<std::string> base64_decode(std::string_view text) {
  // Base64 decodes to fewer bytes than it has characters, so the text's own length is enough room;
  // the real length is cut to afterwards.
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n\t",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

bool signature_valid(std::string_view bytes, std::string_view signature_b64, const std::string& key) {
  auto sig = base64_decode(signature_b64);
  // The verify call reads a fixed 64 bytes from the signature pointer, so the length has to be
  // checked before it. The key's length is a precondition that build() establishes.
  if (!sig || sig->size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// Gives one decimal place: 20000 ms becomes "20.0s" and 1540 ms becomes "1.5s".
std::string stall_text(std::chrono::milliseconds elapsed) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1fs", static_cast<double>(elapsed.count()) / 1000.0);
  return format("Download nach {} ohne Fortschritt abgebrochen", seconds);
}

// The shared counters of one installation attempt: the failover download goes on
// counting from what the primary received.
struct Counters {
  std::atomic<uint64_t> downloaded{0};
  // Holds the size announced last, not a sum over both downloads. If the primary stops after 3000
  // of 10000 bytes and the failover sends 10000, downloaded ends at 13000 against a total of
  // 10000, so downloaded may exceed total.
  std::atomic<uint64_t> total{0};
};

nlohmann::json download_progress(uint64_t downloaded, uint64_t total) {
  return {{"downloaded", downloaded}, {"phase", "download"}, {"total", total}};
}

// What the shell's updater facility does elsewhere: fetch and verify the announcement,
// download and verify the installer, and start it.
class Facility {
 public:
  // The one place that decodes the key, so a Facility exists only with a key of the right length.
  // sodium_init returns 1 when the library is already initialised, which is why just negative
  // values count as failure and a second Facility can be built.
  static std::expected<Facility, std::string> build(const UpdaterConfig& config, std::vector<std::string> endpoints) {
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium nicht verfügbar"));
    auto key = base64_decode(config.pubkey);
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES)
      return std::unexpected(std::string("öffentlicher Schlüssel ungültig"));
    return Facility(config, std::move(endpoints), std::move(*key));
  }

  // The facility accepts https endpoints only.
  static std::expected<Facility, std::string> with_endpoint(const UpdaterConfig& config, const std::string& url) {
    // build() does not look at schemes, and configured_update_endpoints lets http through, so an
    // http entry picked for the failover is turned away here.
    auto parts = parse_url(url);
    if (!parts || parts->scheme != "https") return std::unexpected(format("nur https-Endpunkte erlaubt: {}", url));
    return build(config, {url});
  }

  // Asks the endpoints in their configured order and stops at the first verified answer. "No newer
  // version" is such an answer: it is an expected holding an empty optional, so it ends the loop
  // as well. Errors move on to the next endpoint and are logged; the caller sees the last one, or
  // the initial text when the list is empty.
  std::expected<std::optional<Announcement>, std::string> check() const {
    std::string last = "kein Update-Endpunkt konfiguriert";
    for (const auto& endpoint : endpoints_) {
      auto found = check_one(endpoint);
      if (found) return found;
      last = found.error();
      log::warn("[update] {}: {}", endpoint, last);
    }
    return std::unexpected(last);
  }

  // Holds the whole installer in memory and hands the bytes out only after their signature has
  // held, so callers may treat a returned value as verified. The reporter is called from inside
  // the transfer, once per chunk.
  std::expected<std::string, std::string> download(const Announcement& a, Counters& counters, UpdateReporter& reporter) const {
    HttpOptions o = options(kMaxInstallerBytes);
    // A large installer on a slow line may well take longer than the request time-out, so the
    // overall limit is dropped and the stall limit ends a dead transfer instead.
    o.total_timeout.reset();
    o.stall_limit = config_.stall_limit;
    o.on_chunk = [&](uint64_t n, uint64_t announced) {
      // fetch_add returns the value before the addition, so n is added again to get the count
      // including this chunk.
      uint64_t running = counters.downloaded.fetch_add(n) + n;
      // Zero means the size is not known yet; skipping it keeps a total learned earlier from
      // falling back to 0.
      if (announced > 0) counters.total.store(announced);
      reporter.progress(download_progress(running, counters.total.load()));
    };
    auto r = http_get(a.url, o);
    if (r.error) {
      if (r.error->kind == HttpFailure::Stall) return std::unexpected(stall_text(r.error->stalled_for));
      return std::unexpected(r.error->text);
    }
    if (!signature_valid(r.body, a.signature, key_))
      return std::unexpected(std::string("Signatur des Installationsprogramms ungültig"));
    return std::move(r.body);
  }

 private:
  Facility(const UpdaterConfig& config, std::vector<std::string> endpoints, std::string key)
      : config_(config), endpoints_(std::move(endpoints)), key_(std::move(key)) {}

  // The common base for the three kinds of request; download() then replaces the overall time-out.
  HttpOptions options(uint64_t max_bytes) const {
    HttpOptions o;
    o.total_timeout = config_.request_timeout;
    o.connect_timeout = config_.request_timeout;
    o.max_bytes = max_bytes;
    o.ca_file = config_.ca_file;
    o.user_agent = "Tarnwerk-Updater";
    return o;
  }

  // An error means this endpoint gave no usable answer, and an empty optional means it answered
  // properly but has nothing newer. check() relies on that difference to decide whether to go on.
  std::expected<std::optional<Announcement>, std::string> check_one(const std::string& endpoint) const {
    auto body = http_get(endpoint, options(kMaxAnnouncementBytes));
    if (body.error) return std::unexpected(body.error->text);
    auto sig = http_get(endpoint + ".sig", options(kMaxSignatureBytes));
    if (sig.error) return std::unexpected(format("Signatur der Ankündigung: {}", sig.error->text));
    // The signature covers the exact bytes received, so it is checked on the raw body before
    // parsing; text that was parsed and written out again would no longer match.
    if (!signature_valid(body.body, sig.body, key_)) return std::unexpected(std::string("Signatur der Ankündigung ungültig"));
    // With exceptions switched off, malformed JSON gives a discarded value, for which is_object()
    // is false, so it ends in the same error as a missing field.
    nlohmann::json j = nlohmann::json::parse(body.body, nullptr, false);
    if (!j.is_object() || !j.contains("version") || !j["version"].is_string() || !j.contains("url") ||
        !j["url"].is_string() || !j.contains("signature") || !j["signature"].is_string())
      return std::unexpected(std::string("Ankündigung unvollständig"));
    Announcement a;
    a.version = j["version"].get<std::string>();
    a.url = j["url"].get<std::string>();
    a.signature = j["signature"].get<std::string>();
    if (j.contains("notes") && j["notes"].is_string()) a.notes = j["notes"].get<std::string>();
    auto order = compare_versions(a.version, config_.current_version);
    if (!order) return std::unexpected(format("ungültige Versionsangabe: {}", a.version));
    // An equal or older version is no update: an announced 1.4 against a running 1.4.0 compares as
    // 0 and stops here.
    if (*order <= 0) return std::optional<Announcement>{};
    return std::optional<Announcement>{std::move(a)};
  }

  UpdaterConfig config_;
  std::vector<std::string> endpoints_;
  std::string key_;
};

// Gives an empty text when the URL does not parse. As a failed host, that matches no endpoint, so
// pick_failover_endpoint returns the first one with a host.
std::string host_of(const std::string& url) {
  auto parts = parse_url(url);
  return parts ? parts->host : std::string();
}

// The last path component, reduced to a safe file name.
std::string staged_name(const Announcement& a) {
  // Query and fragment are cut before the last slash is sought, since they may contain slashes
  // themselves. A path ending in "/a/setup%201.exe?x=1/2" thus yields "setup%201.exe", and the
  // filter below drops the percent sign to leave "setup201.exe".
  std::string path = a.url.substr(0, a.url.find_first_of("?#"));
  std::string name = path.substr(path.find_last_of('/') + 1);
  std::string safe;
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')
      safe.push_back(c);
  while (!safe.empty() && safe.front() == '.') safe.erase(safe.begin());
  // Reached when the URL ends in a slash or nothing but dots and dropped characters remains. The
  // version has passed compare_versions, so it adds just digits, dots and perhaps a leading v to
  // the name.
  if (safe.empty()) safe = format("tarnwerk-{}-setup.bin", a.version);
  return safe;
}

// The verified installer, readable by its owner only, written under a temporary name and
// renamed, so no half file ever carries the final name.
std::expected<std::filesystem::path, std::string> stage_installer(const std::filesystem::path& data_dir,
                                                                  const Announcement& a, std::string_view bytes) {
  if (data_dir.empty()) return std::unexpected(std::string("Datenverzeichnis nicht gefunden"));
  auto dir = data_dir / "updates";
  // Creates this one level only, so the data folder must exist already. A folder left by an
  // earlier update is fine.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(format("{}: {}", dir.string(), std::strerror(errno)));
  struct stat st {};
  // lstat does not follow links, so a symbolic link named "updates" is refused even when it points
  // to a folder.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(format("{}: kein Ordner", dir.string()));
  auto target = dir / staged_name(a);
  // Two 32-bit numbers as eight hex digits apiece, plus the terminating zero, make 17.
  char random[17];
  std::snprintf(random, sizeof random, "%08x%08x", randombytes_random(), randombytes_random());
  // The temporary file lies in the same folder as the target because rename cannot cross file
  // systems.
  auto temp = dir / format(".{}.{}.part", target.filename().string(), random);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(format("{}: {}", temp.string(), std::strerror(errno)));
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop continues from the count done so far; a
  // call interrupted by a signal is repeated.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close and unlink may overwrite errno, so it is saved before the clean-up.
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(format("{}: {}", temp.string(), std::strerror(err)));
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that the final name is not given to contents the
  // disk has yet to receive. close runs even when the flush failed, to release the descriptor.
  bool synced = ::fsync(fd) == 0;
  bool closed = ::close(fd) == 0;
  if (!synced || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(format("{}: {}", target.string(), std::strerror(err)));
  }
  return target;
}

// The installation step. The installer is a Windows program; this platform cannot start
// it, so the step fails and says where the verified file lies.
std::expected<void, std::string> install(const UpdaterConfig& config, const Announcement& a, std::string_view bytes) {
  // The bytes must already be verified, as nothing here checks them again. Both exits are errors,
  // one for a failed staging and one naming the staged file.
  auto staged = stage_installer(config.data_dir, a, bytes);
  if (!staged) return std::unexpected(format("geprüfte Datei konnte nicht abgelegt werden: {}", staged.error()));
  return std::unexpected(format(
      "Das Windows-Installationsprogramm kann auf diesem System nicht gestartet werden; die geprüfte Datei liegt unter {}",
      staged->string()));
}

// A JSON null in the audit entry records that the primary download was the one used.
nlohmann::json failover_value(const std::optional<std::string>& host) {
  return host ? nlohmann::json(*host) : nlohmann::json(nullptr);
}

}  // namespace

std::vector<std::string> configured_update_endpoints(const nlohmann::json& endpoints) {
  std::vector<std::string> out;
  if (!endpoints.is_array()) return out;
  for (const auto& e : endpoints) {
    if (!e.is_string()) continue;
    auto text = e.get<std::string>();
    auto parts = parse_url(text);
    if (!parts || (parts->scheme != "https" && parts->scheme != "http")) {
      log::warn("ignoring invalid updater endpoint {}", text);
      continue;
    }
    // Repeats are found by exact text, so two spellings of one address both stay. The order kept
    // here is the order in which check() asks and the failover is picked.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

// The failed host is that of the installer's URL, which need not be an endpoint's host. With
// endpoints on hosts a, a and b and failed host a, the third is returned; with failed host c, the
// first.
std::optional<std::string> pick_failover_endpoint(const std::vector<std::string>& endpoints, std::string_view failed_host) {
  for (const auto& e : endpoints) {
    auto parts = parse_url(e);
    if (!parts || parts->host.empty()) continue;
    if (parts->host != failed_host) return e;
  }
  return std::nullopt;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v) -> std::optional<std::vector<uint64_t>> {
    if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
    std::vector<uint64_t> parts;
    size_t start = 0;
    while (true) {
      size_t dot = v.find('.', start);
      auto piece = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      // An empty piece rejects "", "1." and "1..2". Nine digits at most keep the value far from
      // overflowing, and a suffix as in "1.2.0-beta" fails at the digit test below.
      if (piece.empty() || piece.size() > 9) return std::nullopt;
      uint64_t n = 0;
      for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      parts.push_back(n);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return parts;
  };
  auto x = split(a);
  auto y = split(b);
  if (!x || !y) return std::nullopt;
  size_t n = std::max(x->size(), y->size());
  // Missing places count as zero, so 1.4 and 1.4.0 are equal; without the padding the shorter
  // vector would compare as less.
  x->resize(n, 0);
  y->resize(n, 0);
  // Vectors compare place by place as numbers: 1.9 becomes (1, 9) and 1.10 becomes (1, 10), so
  // 1.10 is newer, where a text comparison would say otherwise.
  if (*x < *y) return -1;
  if (*x > *y) return 1;
  return 0;
}

std::expected<UpdateCheckResult, std::string> check_for_updates(const UpdaterConfig& config, UpdateReporter& reporter) {
  auto facility = Facility::build(config, configured_update_endpoints(config.endpoints));
  if (!facility) return std::unexpected(format("Updater nicht initialisiert: {}", facility.error()));
  const std::string& version = config.current_version;
  auto found = facility->check();
  if (!found) return std::unexpected(format("Update-Prüfung fehlgeschlagen (Netzwerk?): {}", found.error()));
  // The outer expected has a value at this point; this tests the optional inside it, which is
  // empty when nothing newer was announced.
  if (!*found) {
    reporter.audit("update_check", {{"available", false}, {"current", version}});
    return UpdateCheckResult{false, version, version, ""};
  }
  const Announcement& a = **found;
  reporter.audit("update_check", {{"available", true}, {"current", version}, {"version", a.version}});
  return UpdateCheckResult{true, a.version, version, a.notes};
}

std::expected<void, std::string> download_and_install_update(const UpdaterConfig& config, UpdateReporter& reporter) {
  auto endpoints = configured_update_endpoints(config.endpoints);
  auto primary = Facility::build(config, endpoints);
  if (!primary) return std::unexpected(format("Updater nicht initialisiert: {}", primary.error()));
  // The announcement is fetched and verified afresh, so the installation does not depend on an
  // earlier check_for_updates call.
  auto found = primary->check();
  if (!found) return std::unexpected(format("Update-Prüfung: {}", found.error()));
  if (!*found) return std::unexpected(std::string("Kein Update verfügbar."));
  const Announcement announced = **found;
  const std::string& from = config.current_version;
  const std::string& to = announced.version;
  // Records a failure before the installation step. It captures references into config and
  // announced, both of which outlive it.
  auto failed = [&](nlohmann::json error) {
    reporter.audit("update_install", {{"error", std::move(error)}, {"from", from}, {"phase", "failed"}, {"to", to}});
  };

  reporter.audit("update_install", {{"from", from}, {"phase", "started"}, {"to", to}});
  Counters counters;
  reporter.progress(download_progress(0, 0));

  std::optional<std::string> failover_host;
  Announcement used = announced;
  auto bytes = primary->download(announced, counters, reporter);
  if (!bytes) {
    const std::string e1 = bytes.error();
    const std::string h = host_of(announced.url);
    auto f = pick_failover_endpoint(endpoints, h);
    if (!f) {
      failed(e1);
      return std::unexpected(format("Update-Download fehlgeschlagen ({}): {}", h, e1));
    }
    auto second = Facility::with_endpoint(config, *f);
    if (!second) return std::unexpected(format("Failover-Endpoint ungültig: {}", second.error()));
    auto again = second->check();
    // A failover that answers but offers nothing newer leaves nothing to download, so it is
    // treated like a failed check.
    if (!again || !*again) {
      failed(format("{}; failover check fehlgeschlagen", e1));
      return std::unexpected(format("Update-Download fehlgeschlagen; Failover-Prüfung ebenfalls erfolglos: {}", e1));
    }
    const std::string fh = host_of(*f);
    used = **again;
    // The failover's announcement may still name the host that just failed, so the installer is
    // fetched from the failover's host under the same path. The signature covers the installer's
    // bytes and not its address, so the swap does not affect its check.
    used.url = with_host_of(used.url, *f);
    bytes = second->download(used, counters, reporter);
    if (!bytes) {
      failed(format("{}; failover {}: {}", e1, fh, bytes.error()));
      return std::unexpected(format("Update-Download fehlgeschlagen (primär + Failover {}): {} / {}", fh, e1, bytes.error()));
    }
    // Set after the second download has succeeded, so a value here means the bytes came from the
    // failover.
    failover_host = fh;
  }

  // The announcement passed on has to be the one the bytes belong to, since the staged file's name
  // is derived from it.
  auto installed = install(config, used, *bytes);
  if (!installed) {
    reporter.audit("update_install", {{"error", installed.error()},
                                      {"failover", failover_value(failover_host)},
                                      {"from", from},
                                      {"phase", "failed"},
                                      {"to", to}});
    return std::unexpected(format("Update-Installation fehlgeschlagen: {}", installed.error()));
  }
  reporter.audit("update_install", {{"failover", failover_value(failover_host)}, {"from", from}, {"phase", "installed"}, {"to", to}});
  reporter.progress({{"phase", "installing"}});
  return {};
}

}  // namespace tw::update
