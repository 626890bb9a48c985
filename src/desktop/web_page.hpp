// Web pages the front end may open in the system browser (a download page, a guide).
// The page names the address; only plain https addresses are handed to the desktop, so
// nothing the page says can start a program through another URI scheme.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::desktop {

// The "url" of the shell request's arguments when it is an https address without blanks
// or control characters, else none.
std::optional<std::string> web_page_address(std::string_view args_json);

}  // namespace tw::desktop
