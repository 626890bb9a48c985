// The update client's HTTP: one libcurl GET over https only, with a request time-out, a
// size cap, a chunk callback and a stall limit. No redirects to another scheme, no
// proxies beyond the usual environment variables curl reads itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tw::update {

struct HttpOptions {
  // Bounds the whole request of a small file (the announcement).
  std::optional<std::chrono::milliseconds> total_timeout;
  std::chrono::milliseconds connect_timeout{20000};
  // A transfer that receives nothing for this long is aborted as a stall.
  std::optional<std::chrono::milliseconds> stall_limit;
  uint64_t max_bytes = 0;
  // A CA bundle in place of the system store (tests only).
  std::string ca_file;
  // Called for every received chunk with its size and the size the server announced (0
  // while unknown).
  std::function<void(uint64_t chunk, uint64_t announced)> on_chunk;
};

enum class HttpFailure { Transport, Status, TooLarge, Stall };

struct HttpError {
  HttpFailure kind = HttpFailure::Transport;
  std::string text;
  // For a stall: the time since the last chunk.
  std::chrono::milliseconds stalled_for{0};
};

struct HttpResult {
  std::string body;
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

// `url` with the host and port of `from` (no port when `from` has none); the URL as
// given when that fails.
std::string with_host_of(const std::string& url, const std::string& from);

}  // namespace tw::update
