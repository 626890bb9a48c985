/*
 * Fetches an HTTPS resource into memory with libcurl, and takes URLs apart or rebuilds them with
 * curl's URL parser. http_get runs one blocking transfer, during which curl calls on_write and
 * on_progress; the two share a Transfer holding the body, the time of the last progress and the
 * reason for an abort. http_get looks at those reasons before curl's own result code, which would
 * show such an abort only in general terms.
 */
#include "update/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/format.hpp"

namespace tw::update {

namespace {

void global_init() {
  static std::once_flag once;
  // Global setup must not run twice at once in different threads; call_once makes later callers
  // wait for the first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, UrlDeleter>;

using Clock = std::chrono::steady_clock;

// Lives on the stack of http_get and borrows the options and the handle, so it is valid only for
// that one call.
struct Transfer {
  const HttpOptions* options = nullptr;
  CURL* curl = nullptr;
  std::string body;
  bool too_large = false;
  Clock::time_point last_progress = Clock::now();
  std::optional<std::chrono::milliseconds> stalled;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Tested before the append, so the body does not grow past max_bytes: with a limit of 100 and 90
  // bytes held, 10 more fit and 11 abort. A limit of 0 means none.
  if (t->options->max_bytes != 0 && t->body.size() + n > t->options->max_bytes) {
    t->too_large = true;
    // A return value other than n makes curl abort the transfer.
    return 0;
  }
  t->body.append(data, n);
  t->last_progress = Clock::now();
  if (t->options->on_chunk) {
    // curl reports -1 when the server announced no length; the callback then gets 0 as the total.
    curl_off_t announced = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    t->options->on_chunk(n, announced > 0 ? static_cast<uint64_t>(announced) : 0);
  }
  return n;
}

// curl calls this at least once a second, also while nothing arrives: the stall watch.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->options->stall_limit) return 0;
  // Idle time counts from the last body chunk, or from the start if none has come, so connecting
  // and waiting for headers count too.
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->last_progress);
  if (idle >= *t->options->stall_limit) {
    t->stalled = idle;
    // Any non-zero answer aborts the transfer.
    return 1;
  }
  return 0;
}

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  // Copied first, because curl allocated the text and curl_free releases it.
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

HttpResult http_get(const std::string& url, const HttpOptions& options) {
  global_init();
  HttpResult result;
  Curl curl(curl_easy_init());
  if (!curl) {
    result.error = HttpError{HttpFailure::Transport, "curl nicht verfügbar", {}};
    return result;
  }
  Transfer t;
  t.options = &options;
  t.curl = curl.get();
  char message[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are held to https as well; one that leads to plain http fails the transfer.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for timeouts, which matters in a program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (options.total_timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Tarnwerk-Updater");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this line on_progress would not run and no stall
  // would be noticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  t.last_progress = Clock::now();
  CURLcode rc = curl_easy_perform(c);
  // The callbacks' reasons come first: rc is also an error after an abort, and would turn a stall
  // or an oversized body into a Transport failure.
  if (t.stalled) {
    result.error = HttpError{HttpFailure::Stall, {}, *t.stalled};
    return result;
  }
  if (t.too_large) {
    result.error = HttpError{HttpFailure::TooLarge, format("Antwort größer als {} Bytes", options.max_bytes), {}};
    return result;
  }
  if (rc != CURLE_OK) {
    // The buffer starts empty, so an empty one means curl gave no detail and the general text for
    // the code is used.
    std::string text = message[0] != '\0' ? std::string(message) : std::string(curl_easy_strerror(rc));
    result.error = HttpError{HttpFailure::Transport, text, {}};
    return result;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // With redirects followed, this is the status of the last response. A body that came with an
  // error status is not handed on.
  if (status < 200 || status >= 300) {
    result.error = HttpError{HttpFailure::Status, format("HTTP {} von {}", status, url), {}};
    return result;
  }
  result.body = std::move(t.body);
  return result;
}

std::optional<UrlParts> parse_url(const std::string& url) {
  CurlUrl u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  parts.scheme = url_part(u.get(), CURLUPART_SCHEME).value_or("");
  parts.host = url_part(u.get(), CURLUPART_HOST).value_or("");
  // Without a port in the URL this stays empty, as curl is not asked to fill in the scheme's
  // default.
  parts.port = url_part(u.get(), CURLUPART_PORT);
  return parts;
}

std::string with_host_of(const std::string& url, const std::string& from) {
  auto source = parse_url(from);
  CurlUrl u(curl_url());
  if (!source || source->host.empty() || !u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  if (curl_url_set(u.get(), CURLUPART_HOST, source->host.c_str(), 0) != CURLUE_OK) return url;
  curl_url_set(u.get(), CURLUPART_PORT, source->port ? source->port->c_str() : nullptr, 0);
  return url_part(u.get(), CURLUPART_URL).value_or(url);
}

}  // namespace tw::update
