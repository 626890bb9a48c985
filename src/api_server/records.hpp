// The bodies of the detection and redaction routes, their strict JSON decoding, and the
// strict standard base64 that carries the PDFs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decode.hpp"
#include "detect/options.hpp"
#include "redact/redact_request.hpp"

namespace tw::api {

struct DetectRequest {
  std::string pdf_b64;
  std::optional<detect::DetectOptions> options;
};

struct RedactApiRequest {
  std::string pdf_b64;
  std::vector<RedactPage> pages;
  std::vector<uint32_t> ocr_pages;
  bool anonymize = false;
  std::optional<std::string> style;
  std::optional<std::string> watermark;
  std::optional<std::string> password;
  bool resiscan = false;
};

// One whole body; the failure is the reader's message with line and column.
std::expected<DetectRequest, std::string> decode_detect_request(std::string_view body);
std::expected<RedactApiRequest, std::string> decode_redact_request(std::string_view body);

// Standard alphabet, exact "=" padding, zero bits after the last symbol, nothing else.
// Messages: "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
std::expected<std::string, std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace tw::api

namespace tw::json {

template <>
struct Decode<api::DetectRequest> {
  static void read(Reader& r, api::DetectRequest& v);
};
template <>
struct Decode<api::RedactApiRequest> {
  static void read(Reader& r, api::RedactApiRequest& v);
};

}  // namespace tw::json
