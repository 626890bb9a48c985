/*
 * Turns the JSON bodies of the detection and redaction routes into request structs and converts
 * PDF bytes to and from base64. Each body goes through json::decode_text to the matching Decode
 * specialisation, whose field list drives read_struct; pdf_b64 stays text there and is decoded by
 * a separate decode_base64 call. Decoder and encoder share kAlphabet, the decoder through a lookup
 * table built from it at compile time.
 */
#include "api_server/records.hpp"

#include <array>

namespace tw::json {

void Decode<api::DetectRequest>::read(Reader& r, api::DetectRequest& v) {
  using R = api::DetectRequest;
  static constexpr Field<R> kFields[] = {
      field<&R::pdf_b64>("pdfB64"),
      field<&R::options>("options", Presence::Optional),
  };
  read_struct(r, v, "DetectRequest", kFields);
}

void Decode<api::RedactApiRequest>::read(Reader& r, api::RedactApiRequest& v) {
  using R = api::RedactApiRequest;
  // Presence::Optional goes with the std::optional members, which can still tell that nothing was
  // given; Presence::Defaulted goes with plain members whose starting value, false or an empty
  // vector, stands in.
  static constexpr Field<R> kFields[] = {
      field<&R::pdf_b64>("pdfB64"),
      field<&R::pages>("pages", Presence::Defaulted),
      field<&R::ocr_pages>("ocrPages", Presence::Defaulted),
      field<&R::anonymize>("anonymize", Presence::Defaulted),
      field<&R::style>("style", Presence::Optional),
      field<&R::watermark>("watermark", Presence::Optional),
      field<&R::password>("password", Presence::Optional),
      field<&R::resiscan>("resiscan", Presence::Defaulted),
  };
  read_struct(r, v, "RedactApiRequest", kFields);
}

}  // namespace tw::json

namespace tw::api {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  // Zero is the value of 'A', so a symbol outside the alphabet needs a negative mark, which is why
  // the entries are signed.
  for (auto& x : t) x = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::expected<DetectRequest, std::string> decode_detect_request(std::string_view body) {
  return json::decode_text<DetectRequest>(body);
}

std::expected<RedactApiRequest, std::string> decode_redact_request(std::string_view body) {
  return json::decode_text<RedactApiRequest>(body);
}

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  // The data symbols end at the first "="; only padding may follow.
  size_t data_len = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      data_len = i;
      break;
    }
    if (kTable[c] < 0) return std::unexpected(format("Invalid symbol {}, offset {}.", c, i));
  }
  for (size_t i = data_len; i < text.size(); ++i) {
    if (text[i] != '=') return std::unexpected(format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[i]), i));
  }
  // One symbol past a group of four carries 6 bits, too few for a byte. "A===" has data_len 1 and
  // is reported with length 4, since the message counts the padding too.
  if (data_len % 4 == 1) return std::unexpected(format("Invalid input length: {}", text.size()));
  size_t pad = text.size() - data_len;
  size_t needed = data_len % 4 == 0 ? 0 : 4 - data_len % 4;
  if (pad != needed) return std::unexpected(std::string("Invalid padding"));

  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    // For "QUI=" the values 16, 20, 8 give byte 65 after the second symbol with 4 bits kept, then
    // 66 after the third with 2 zero bits kept. Older bits may shift out of acc, as at most 12 are
    // pending.
    acc = (acc << 6) | static_cast<uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Bits left over in the last symbol must be zero, so each text has one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    size_t last = data_len - 1;
    return std::unexpected(format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Absent bytes stay zero, so the unused low bits of the last symbol are zero, as decode_base64
    // demands: byte 65 alone becomes "QQ==".
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace tw::api
