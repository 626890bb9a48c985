// The program's one HTTP client: a libcurl GET over https (plain http only to a loopback
// host, and only when the caller allows it), with time-outs, a size cap, an optional
// request header, a chunk callback, a stall limit and an optional streaming sink. The
// update check and the model download both go through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::net {

struct HttpOptions {
  // Bounds the whole request: connection, redirects and the body.
  std::optional<std::chrono::milliseconds> total_timeout;
  std::chrono::milliseconds connect_timeout{20000};
  // A transfer that receives nothing for this long is aborted as a stall.
  std::optional<std::chrono::milliseconds> stall_limit;
  // The body may not exceed this many bytes (0: no cap); more is a TooLarge failure.
  uint64_t max_bytes = 0;
  long max_redirects = 5;
  // A CA bundle in place of the system store (tests only).
  std::string ca_file;
  std::string user_agent = "Tarnwerk";
  // Extra request headers, each "Name: value".
  std::vector<std::string> headers;
  // False: no proxy at all, whatever the environment says.
  bool use_proxy = true;
  // Plain http is accepted only for a loopback host and only when this is set (a
  // developer's or a test's own server); redirects always stay on https.
  bool allow_loopback_http = false;
  // Called for every received chunk with its size and the size the server announced (0
  // while unknown).
  std::function<void(uint64_t chunk, uint64_t announced)> on_chunk;
  // When set, body pieces of a 2xx answer go here instead of into the result; answering
  // false aborts the transfer as a Sink failure.
  std::function<bool(std::string_view piece)> sink;
  // Called once with the status of a 2xx answer before its first body piece; false
  // aborts as a Sink failure. Not called for an answer without a body.
  std::function<bool(long status)> on_start;
  // The largest piece curl hands over at once (0: curl's default).
  long buffer_size = 0;
};

enum class HttpFailure { Transport, Timeout, Status, TooLarge, Stall, Sink };

struct HttpError {
  HttpFailure kind = HttpFailure::Transport;
  std::string text;
  // For a stall: the time since the last chunk.
  std::chrono::milliseconds stalled_for{0};
};

struct HttpResult {
  // The final answer's status; 0 when none arrived.
  long status = 0;
  std::string body;
  // Body bytes taken from the server (kept or handed to the sink).
  uint64_t received = 0;
  std::optional<HttpError> error;
};

HttpResult http_get(const std::string& url, const HttpOptions& options);

// URL parts by the URL standard as curl reads them; absent when the text does not parse.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::optional<std::string> port;
};
std::optional<UrlParts> parse_url(const std::string& url);

// "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// `url` with the host and port of `from` (no port when `from` has none); the URL as
// given when that fails.
std::string with_host_of(const std::string& url, const std::string& from);

}  // namespace tw::net
