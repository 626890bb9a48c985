/*
 * Runs one blocking GET through libcurl and turns its outcome into a result or a classified error.
 * `http_get` first checks the address with the URL helpers, then sets up a handle whose two
 * callbacks share a `Transfer` on its stack. The write callback takes the body and the progress
 * callback watches for silence; either can stop the transfer and leaves its reason in that struct.
 * After curl returns, those reasons are read before curl's own code, which cannot tell them apart.
 */
#include "net/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/format.hpp"

namespace tw::net {

namespace {

// curl's global set-up must finish before handles are used; `call_once` makes threads arriving
// together wait for it.
void global_init() {
  static std::once_flag once;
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

// State of one request, reached by both callbacks through a raw pointer. It borrows the options
// and the handle, so both must outlive the transfer.
struct Transfer {
  const HttpOptions* options = nullptr;
  CURL* curl = nullptr;
  std::string body;
  uint64_t received = 0;
  bool status_checked = false;
  bool started = false;
  bool bad_status = false;
  bool too_large = false;
  bool sink_failed = false;
  Clock::time_point last_progress = Clock::now();
  std::optional<std::chrono::milliseconds> stalled;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The body of an error answer is never kept nor handed on.
  if (!t->status_checked) {
    t->status_checked = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->bad_status = status < 200 || status >= 300;
  }
  // Taking fewer bytes than offered makes curl abort with a write error; the flag set before tells
  // `http_get` why.
  if (t->bad_status) return 0;
  if (!t->started) {
    t->started = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (t->options->on_start && !t->options->on_start(status)) {
      t->sink_failed = true;
      return 0;
    }
  }
  // Tested before the piece is passed on, so the piece that breaks the cap is dropped whole. With
  // a cap of 100 and 90 received, 10 more bytes fit and 20 abort, leaving `received` at 90.
  if (t->options->max_bytes != 0 && t->received + n > t->options->max_bytes) {
    t->too_large = true;
    return 0;
  }
  if (t->options->sink) {
    if (!t->options->sink(std::string_view(data, n))) {
      t->sink_failed = true;
      return 0;
    }
  } else {
    t->body.append(data, n);
  }
  t->received += n;
  // Read after the sink has returned, so time spent writing does not count as a stall.
  t->last_progress = Clock::now();
  if (t->options->on_chunk) {
    curl_off_t announced = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // curl reports -1 for an unknown length, which is passed on as 0.
    t->options->on_chunk(n, announced > 0 ? static_cast<uint64_t>(announced) : 0);
  }
  return n;
}

// curl calls this at least once a second, also while nothing arrives: the stall watch.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->options->stall_limit) return 0;
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->last_progress);
  if (idle >= *t->options->stall_limit) {
    // A result other than zero makes curl abort; the measured idle time doubles as the flag for
    // it.
    t->stalled = idle;
    return 1;
  }
  return 0;
}

// curl allocates the text, so it is copied and released with `curl_free`. A part the URL lacks
// yields nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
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
  auto parts = parse_url(url);
  const bool plain_http = parts && parts->scheme == "http";
  // Decided before any connection is opened: https passes, http needs both the option and a
  // loopback host.
  if (!parts || (parts->scheme != "https" && !plain_http) ||
      (plain_http && !(options.allow_loopback_http && is_loopback_host(parts->host)))) {
    result.error = HttpError{HttpFailure::Transport, format("Adresse nicht erlaubt: {}", url), {}};
    return result;
  }
  Transfer t;
  t.options = &options;
  t.curl = curl.get();
  char message[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain_http ? "http" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
  if (!options.use_proxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (options.buffer_size > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, options.buffer_size);
  // curl keeps a pointer to this list instead of copying it, so `header_list` holds it until after
  // the transfer.
  struct curl_slist* headers = nullptr;
  for (const auto& h : options.headers) headers = curl_slist_append(headers, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // Keeps curl from using signals for time-outs, which would affect the whole process when threads
  // are in use.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (options.total_timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // The stall clock starts here and is reset only by body data, so connecting and waiting for the
  // answer count as idle time.
  t.last_progress = Clock::now();
  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  result.received = t.received;
  if (t.bad_status) {
    result.error = HttpError{HttpFailure::Status, format("HTTP {} von {}", result.status, url), {}};
    return result;
  }
  if (t.sink_failed) {
    result.error = HttpError{HttpFailure::Sink, "Schreiben fehlgeschlagen", {}};
    return result;
  }
  if (t.stalled) {
    result.error = HttpError{HttpFailure::Stall, {}, *t.stalled};
    return result;
  }
  if (t.too_large) {
    result.error = HttpError{HttpFailure::TooLarge, format("Antwort größer als {} Bytes", options.max_bytes), {}};
    return result;
  }
  if (rc != CURLE_OK) {
    std::string text = message[0] != '\0' ? std::string(message) : std::string(curl_easy_strerror(rc));
    auto kind = rc == CURLE_OPERATION_TIMEDOUT ? HttpFailure::Timeout : HttpFailure::Transport;
    result.error = HttpError{kind, text, {}};
    return result;
  }
  // An answer without a body never reaches `on_write`, and curl itself counts an empty 404 as
  // success, so the status is tested again.
  if (result.status < 200 || result.status >= 300) {
    result.error = HttpError{HttpFailure::Status, format("HTTP {} von {}", result.status, url), {}};
    return result;
  }
  // Reached only on success; a failed transfer returns no partial body. With a sink the body is
  // empty.
  result.body = std::move(t.body);
  return result;
}

// The port is present only when the URL spells it out; a scheme's default is not filled in. Text
// without a scheme does not parse.
std::optional<UrlParts> parse_url(const std::string& url) {
  CurlUrl u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  parts.scheme = url_part(u.get(), CURLUPART_SCHEME).value_or("");
  parts.host = url_part(u.get(), CURLUPART_HOST).value_or("");
  parts.port = url_part(u.get(), CURLUPART_PORT);
  return parts;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char ch : host) {
    if (ch == '.') ++dots;
    else if (ch < '0' || ch > '9') return false;
  }
  return dots == 3;
}

// Scheme, path and query stay those of `url`.
std::string with_host_of(const std::string& url, const std::string& from) {
  auto source = parse_url(from);
  CurlUrl u(curl_url());
  if (!source || source->host.empty() || !u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  if (curl_url_set(u.get(), CURLUPART_HOST, source->host.c_str(), 0) != CURLUE_OK) return url;
  // A null pointer clears the port, so one written in `url` does not survive next to the new host.
  curl_url_set(u.get(), CURLUPART_PORT, source->port ? source->port->c_str() : nullptr, 0);
  return url_part(u.get(), CURLUPART_URL).value_or(url);
}

}  // namespace tw::net
