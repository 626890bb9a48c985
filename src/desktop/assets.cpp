/*
 * Answers a request path with bytes ready to send: query and fragment are cut off, the rest is
 * matched against the asset table through a chain of fall-backs, and the entry is passed on as its
 * stored Brotli stream or unpacked. HTML is unpacked in either case, since a fresh nonce has to be
 * written into its text and repeated in the policy returned beside it. A missing entry or a failed
 * unpacking gives nullopt.
 */
#include "desktop/assets.hpp"

#include <brotli/decode.h>
#include <sodium.h>

#include "base/format.hpp"
#include "base/log.hpp"
#include "desktop/app_identity.hpp"
#include "desktop/asset_table.hpp"

namespace tw::desktop {
namespace {

constexpr std::string_view kNoncePlaceholder = "__TW_STYLE_NONCE__";

std::optional<std::string> decompress(const AssetEntry& e) {
  auto in = compressed_bytes(e);
  std::string out(e.size, '\0');
  // Goes in as the buffer's capacity and comes back as the count of bytes written, so a stream
  // shorter than the table's size is refused as well as one that does not fit.
  size_t out_size = out.size();
  if (BrotliDecoderDecompress(in.size(), in.data(), &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != e.size)
    return std::nullopt;
  return out;
}

// For "/about" this tries "/about", "/about.html", "/about/index.html" and last "/index.html". The
// result is null only when the entry page is missing too.
const AssetEntry* lookup_with_fallbacks(std::string_view path) {
  if (const AssetEntry* e = find_asset(path)) return e;
  std::string html = std::string(path) + ".html";
  if (const AssetEntry* e = find_asset(html)) {
    log::info("Asset `{}` not found; fallback to {}", path, html);
    return e;
  }
  std::string index = std::string(path);
  if (index.empty() || index.back() != '/') index += '/';
  index += "index.html";
  if (const AssetEntry* e = find_asset(index)) {
    log::info("Asset `{}` not found; fallback to {}", path, index);
    return e;
  }
  log::info("Asset `{}` not found; fallback to index.html", path);
  return find_asset("/index.html");
}

}  // namespace

std::string content_security_policy(std::string_view style_nonce) {
  return format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-{}'; img-src 'self' data:; "
      "font-src 'self'; connect-src 'self' ipc: http://ipc.localhost {} {}; worker-src 'self' blob:; "
      "object-src 'none'; frame-src 'none'; media-src 'none'; base-uri 'none'; form-action 'none'",
      style_nonce, kServiceAppOrigin, kServiceMainOrigin);
}

std::string new_style_nonce() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof(raw));
  // 16 bytes become 24 base64 characters; the macro also counts the terminating NUL, which ends
  // the string built on return.
  char b64[sodium_base64_ENCODED_LEN(sizeof(raw), sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof(b64), raw, sizeof(raw), sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

std::optional<ServedAsset> serve_asset(std::string_view request_path, bool brotli_accepted) {
  std::string_view path = request_path;
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (path.empty()) path = "/";
  const AssetEntry* e = lookup_with_fallbacks(path);
  if (!e) return std::nullopt;
  // HTML pages get this response's nonce, so only they are unpacked.
  if (brotli_accepted && !e->content_type.starts_with("text/html")) {
    auto in = compressed_bytes(*e);
    return ServedAsset{std::string(reinterpret_cast<const char*>(in.data()), in.size()), std::string(e->content_type),
                       std::nullopt, std::string("br")};
  }
  auto bytes = decompress(*e);
  if (!bytes) {
    log::error("[assets] {} does not decompress", e->path);
    return std::nullopt;
  }
  ServedAsset out{std::move(*bytes), std::string(e->content_type), std::nullopt, std::nullopt};
  if (e->content_type.starts_with("text/html")) {
    std::string nonce = new_style_nonce();
    // The search resumes behind the nonce just written, so inserted text is not scanned again and
    // every placeholder gets the same value.
    for (size_t at = out.bytes.find(kNoncePlaceholder); at != std::string::npos;
         at = out.bytes.find(kNoncePlaceholder, at + nonce.size()))
      out.bytes.replace(at, kNoncePlaceholder.size(), nonce);
    out.csp = content_security_policy(nonce);
  }
  return out;
}

}  // namespace tw::desktop
