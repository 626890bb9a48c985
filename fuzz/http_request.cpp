// A request to the local HTTP interface after the server library split it: the head
// checks (route, host, key, length) and, for a request that passes them, the body's work.
#include <charconv>

#include "api_server/request.hpp"
#include "pdf_seeds.hpp"

namespace {
// Splits raw bytes into a request head and a body by hand, runs the head through the interface's
// check, and passes the body on only when that check gives no reply and the route is Detect or
// Redact. The seeds carry this same key in their Authorization line; if the two differed, they
// would end at the head check and the body code would hardly be reached.
constexpr std::string_view kKey = "k3y";
}

std::vector<std::string> tw::fuzz::seeds() {
  const std::string pdf = make_pdf({"BT /F1 11 Tf 72 760 Td (Frau Anna Muster, IBAN DE89 3704 0044 0532 0130 00) Tj ET"});
  std::string b64;
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < pdf.size(); i += 3) {
    // Base64 by hand: three bytes fill 24 bits, which are cut into four 6-bit indexes. The bytes
    // %PD are 0x255044, giving 9, 21, 1, 4 and so "JVBE".
    uint32_t n = static_cast<uint8_t>(pdf[i]) << 16;
    if (i + 1 < pdf.size()) n |= static_cast<uint8_t>(pdf[i + 1]) << 8;
    if (i + 2 < pdf.size()) n |= static_cast<uint8_t>(pdf[i + 2]);
    b64 += kAlphabet[(n >> 18) & 63];
    b64 += kAlphabet[(n >> 12) & 63];
    // A last group of two bytes ends in one '=', a group of one byte in two.
    b64 += i + 1 < pdf.size() ? kAlphabet[(n >> 6) & 63] : '=';
    b64 += i + 2 < pdf.size() ? kAlphabet[n & 63] : '=';
  }
  // Content-Length is taken from the body itself, so the unmutated seeds declare their true
  // length.
  auto request = [](std::string_view target, const std::string& body) {
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nAuthorization: Bearer k3y\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  return {request("/api/v1/detect", "{\"pdf\":\"" + b64 + "\",\"types\":[\"iban\",\"name\"]}"),
          request("/api/v1/redact", "{\"pdf\":\"" + b64 + "\",\"pages\":[{\"pageNumber\":1,\"rects\":[{\"x\":70,"
                                    "\"y\":70,\"width\":100,\"height\":14}]}]}"),
          "GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = tw::fuzz::as_text(data, size);
  auto head_end = in.find("\r\n\r\n");
  std::string_view head_text = in.substr(0, head_end);
  // Without a blank line the whole input is head and the body is empty. The body is an owned
  // string because it is moved into the handler later.
  std::string body(head_end == std::string_view::npos ? std::string_view{} : in.substr(head_end + 4));
  tw::api::RequestHead head;
  auto line_end = head_text.find("\r\n");
  std::string_view request_line = head_text.substr(0, line_end);
  auto sp1 = request_line.find(' ');
  if (sp1 == std::string_view::npos) return 0;
  auto sp2 = request_line.find(' ', sp1 + 1);
  head.method = request_line.substr(0, sp1);
  // In "GET /api/v1/health HTTP/1.1" the spaces are at 3 and 18, so 14 characters are taken.
  // Without a second space the target runs to the end of the line.
  head.target = request_line.substr(sp1 + 1, sp2 == std::string_view::npos ? sp2 : sp2 - sp1 - 1);
  // Each pass first drops the line just handled, so a field without a colon can simply continue.
  // The last field leaves line_end at npos, which ends the loop after it was read.
  while (line_end != std::string_view::npos) {
    head_text.remove_prefix(line_end + 2);
    line_end = head_text.find("\r\n");
    std::string_view field = head_text.substr(0, line_end);
    auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = field.substr(0, colon), value = field.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (name == "Host") head.host = value;
    // The first Authorization line wins, whereas a repeated Host overwrites the earlier one. Names
    // are compared with exact case.
    if (name == "Authorization" && !head.authorization) head.authorization = value;
    if (name == "Content-Length") {
      uint64_t n = 0;
      // Leading digits are enough, so "12abc" gives 12; a value with no digits or one too large
      // for 64 bits leaves the length unset.
      if (std::from_chars(value.data(), value.data() + value.size(), n).ec == std::errc()) head.content_length = n;
    }
  }
  auto decision = tw::api::api_check_head(head, kKey);
  if (!decision.reply && (decision.route == tw::api::ApiRoute::Detect || decision.route == tw::api::ApiRoute::Redact))
    (void)tw::api::api_handle_body(decision.route, std::move(body), nullptr);
  return 0;
}
