// Names fixed at build time that several subsystems must agree on.
#pragma once

namespace tw {

// Reverse-domain identifier: credential-store service name, per-user data folders,
// deep-link scheme.
inline constexpr const char* kAppIdentifier = "de.tarnwerk.studio";
inline constexpr const char* kProgramName = "tarnwerk-desktop";
inline constexpr const char* kDatabaseFileName = "tarnwerk.db";

}  // namespace tw
