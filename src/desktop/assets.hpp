// Serving the compiled-in front end: lookup with the single-page fall-backs, Brotli
// decompression, and the per-response style nonce of HTML pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::desktop {

struct ServedAsset {
  std::string bytes;
  std::string content_type;
  // Set for HTML: the policy with this response's nonce, to send as the
  // Content-Security-Policy header.
  std::optional<std::string> csp;
  // "br" when `bytes` are the stored Brotli stream, to be sent as they are.
  std::optional<std::string> content_encoding;
};

// Every path that names no asset serves the entry page, so the front end routes by its
// URL fragment. Fails only when the table itself is broken. With `brotli_accepted` an
// asset other than an HTML page is answered in its stored compressed form.
std::optional<ServedAsset> serve_asset(std::string_view request_path, bool brotli_accepted = false);

// A fresh random nonce (base64 of 16 random bytes).
std::string new_style_nonce();

}  // namespace tw::desktop
