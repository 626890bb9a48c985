// One request of the local HTTP interface, independent of the HTTP server: the route
// from the method and the raw target, the checks that run on the header alone (Host,
// key, route, size) before a byte of the body is read, and the work on the whole body.
// Every outcome is a JSON reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {
class ProgressSink;
}

namespace tw::api {

enum class ApiRoute { Health, Detect, Redact, NotFound };

// Exact method and exact target bytes: no query, no trailing slash, no other case.
ApiRoute route_of(std::string_view method, std::string_view target);

// A body above this is refused with 413 before it is read (Content-Length) or as soon
// as it grows past it (chunked): a PDF of about 75 MB still fits as base64.
inline constexpr size_t kApiBodyLimit = 100u * 1024 * 1024;

struct ApiReply {
  uint16_t status = 200;
  std::string body;  // compact JSON; sent with "Content-Type: application/json"
};

ApiReply api_json_response(uint16_t status, std::string json_body);
ApiReply api_error_reply(uint16_t status, std::string_view text);

// The value of the first Authorization field against the key: "Bearer " or "bearer "
// and then exactly the key. Compared on SHA-256 digests in constant time, so neither
// the content nor the length of the key shows in the timing.
bool bearer_matches(std::optional<std::string_view> authorization, std::string_view key);

// Host names a browser on this machine sends for the loopback address; anything else
// is a page that rebound its own name to 127.0.0.1.
bool loopback_host(std::optional<std::string_view> host);

struct RequestHead {
  std::string_view method;
  std::string_view target;                       // as sent, undecoded
  std::optional<std::string_view> host;
  std::optional<std::string_view> authorization;  // the first such field
  std::optional<uint64_t> content_length;
};

struct HeadDecision {
  ApiRoute route = ApiRoute::NotFound;
  std::optional<ApiReply> reply;  // set: answer now, leave the body unread
};

HeadDecision api_check_head(const RequestHead& head, std::string_view key);

// The work on the whole body of a Detect or Redact request that passed the head checks.
ApiReply api_handle_body(ApiRoute route, std::string body, ProgressSink* progress);

}  // namespace tw::api
