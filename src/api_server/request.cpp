/*
 * Decides what one request gets back, in two steps. api_check_head works on the header fields
 * alone and either sets a reply or leaves it unset, meaning that the body is wanted;
 * api_handle_body then decodes that body, runs detection or redaction and wraps the outcome as
 * JSON. No state is kept between calls, and the head check must come first, because
 * api_handle_body looks at neither host nor key.
 */
#include "api_server/request.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>

#include "api_server/records.hpp"
#include "api_server/routes.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace tw::api {
namespace {

std::array<unsigned char, SHA256_DIGEST_LENGTH> digest(std::string_view s) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
  return d;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

ApiRoute route_of(std::string_view method, std::string_view target) {
  if (method == "GET" && target == "/api/v1/health") return ApiRoute::Health;
  if (method == "POST" && target == "/api/v1/detect") return ApiRoute::Detect;
  if (method == "POST" && target == "/api/v1/redact") return ApiRoute::Redact;
  return ApiRoute::NotFound;
}

ApiReply api_json_response(uint16_t status, std::string json_body) { return {status, std::move(json_body)}; }

ApiReply api_error_reply(uint16_t status, std::string_view text) {
  std::string body;
  body.reserve(128);
  body += "{\"error\":";
  json::write_string(body, text);
  body += '}';
  return api_json_response(status, std::move(body));
}

bool bearer_matches(std::optional<std::string_view> authorization, std::string_view key) {
  std::string token;
  bool has_token = false;
  if (authorization) {
    std::string value = text::trim_white_space(*authorization);
    if (value.size() >= 7 && (value.starts_with("Bearer ") || value.starts_with("bearer "))) {
      token = value.substr(7);
      has_token = true;
    }
  }
  auto a = digest(token);
  auto b = digest(key);
  bool same = CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
  // Without a token the digest is that of the empty string, which would equal the digest of an
  // empty key; the two extra conditions refuse that case.
  return same && has_token && !key.empty();
}

bool loopback_host(std::optional<std::string_view> host) {
  // HTTP/1.0 clients may leave it out; browsers always send it.
  if (!host) return true;
  // Splits the field into name and port part: "localhost:8080" gives "localhost" and ":8080",
  // while "[::1]:80" keeps the brackets in its name. An unbracketed "::1" is cut at its first
  // colon and refused, as the rest is no port number.
  std::string_view h = *host;
  std::string_view name = h;
  if (h.starts_with('[')) {
    auto close = h.find(']');
    if (close == std::string_view::npos) return false;
    name = h.substr(0, close + 1);
    h.remove_prefix(close + 1);
  } else {
    auto colon = h.find(':');
    name = h.substr(0, colon);
    h = colon == std::string_view::npos ? std::string_view{} : h.substr(colon);
  }
  if (!h.empty()) {
    // A colon plus one to five digits, so a bare "localhost:" is refused.
    if (h.front() != ':' || h.size() < 2 || h.size() > 6) return false;
    for (char c : h.substr(1))
      if (c < '0' || c > '9') return false;
  }
  return name == "127.0.0.1" || name == "[::1]" || ascii_iequals(name, "localhost");
}

HeadDecision api_check_head(const RequestHead& head, std::string_view key) {
  HeadDecision d;
  d.route = route_of(head.method, head.target);
  // The host comes first, so even the keyless health route answers a foreign host name with 403.
  // The key comes before the 404, so a caller without it gets 401 for unknown and working routes
  // alike.
  if (!loopback_host(head.host)) {
    d.reply = api_error_reply(403, "forbidden host");
    return d;
  }
  if (d.route == ApiRoute::Health) {
    d.reply = api_json_response(200, "{\"status\":\"ok\"}");
    return d;
  }
  if (!bearer_matches(head.authorization, key)) {
    d.reply = api_error_reply(401, "unauthorized");
    return d;
  }
  if (d.route == ApiRoute::NotFound) {
    d.reply = api_error_reply(404, "not found");
    return d;
  }
  // A body of exactly kApiBodyLimit bytes passes. Without a content_length there is nothing to
  // compare here, and whoever reads the body has to count.
  if (head.content_length && *head.content_length > kApiBodyLimit) d.reply = api_error_reply(413, "body too large");
  return d;
}

ApiReply api_handle_body(ApiRoute route, std::string body, ProgressSink* progress) {
  if (route == ApiRoute::Detect) {
    auto request = decode_detect_request(body);
    body = {};
    if (!request) return api_error_reply(400, "bad body: " + request.error());
    auto pdf = decode_base64(request->pdf_b64);
    request->pdf_b64 = {};
    if (!pdf) return api_error_reply(400, "bad base64: " + pdf.error());
    auto result = api_detect(*pdf, std::move(request->options));
    if (!result) return api_error_reply(500, result.error());
    return api_json_response(200, detect_reply_json(*result));
  }
  if (route == ApiRoute::Redact) {
    auto request = decode_redact_request(body);
    body = {};
    if (!request) return api_error_reply(400, "bad body: " + request.error());
    // The base64 text goes on undecoded, as api_redact decodes it itself.
    auto result = api_redact(*request, progress);
    if (!result) return api_error_reply(500, result.error());
    return api_json_response(200, redact_reply_json(*result));
  }
  return api_error_reply(404, "not found");
}

}  // namespace tw::api
