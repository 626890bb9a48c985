/*
 * Accepts only an https address of 9 to 2048 bytes, without spaces or control characters, from the
 * page's JSON arguments.
 */
#include "desktop/web_page.hpp"

#include "base/json.hpp"

namespace tw::desktop {

std::optional<std::string> web_page_address(std::string_view args_json) {
  auto v = json::Value::parse(args_json, nullptr, false);
  if (!v.is_object() || !v.contains("url") || !v["url"].is_string()) return std::nullopt;
  std::string url = v["url"].get<std::string>();
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || url.size() > 2048 || !url.starts_with(kScheme)) return std::nullopt;
  // Unsigned, so that bytes from 0x80 up do not compare as negative and get refused.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  return url;
}

}  // namespace tw::desktop
