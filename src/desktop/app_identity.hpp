// The fixed description of the program that the window needs before anything runs:
// identity, main window and the front end's content-security policy.
#pragma once

#include <string>
#include <string_view>

namespace tw::desktop {

inline constexpr std::string_view kProductName = "Tarnwerk Studio";
inline constexpr std::string_view kVersion = "0.8.27";
inline constexpr std::string_view kPackageDescription = "Tarnwerk Studio — 100% local §203 StGB PDF redaction";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Tarnwerk Studio";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 600;

// The scheme the window serves the front end on; registered as secure and CORS-enabled
// so that module scripts load.
inline constexpr std::string_view kAssetScheme = "tarnwerk";
inline constexpr std::string_view kEntryUrl = "tarnwerk://localhost/index.html";

// The maker's service hosts allowed in connect-src.
inline constexpr std::string_view kServiceAppOrigin = "https://app.tarnwerk.de";
inline constexpr std::string_view kServiceMainOrigin = "https://tarnwerk.de";

// The policy sent with an HTML response; `style_nonce` is that response's fresh nonce.
std::string content_security_policy(std::string_view style_nonce);

}  // namespace tw::desktop
