// The start of the headless tool as a user meets it: what it writes to standard error.
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tw::test {
namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Without a session bus the credential store cannot be read at any start. That is noted
// once for the data folder in its debug log, never on standard error.
TEST(Startup, UnreadableCredentialStoreIsNotedOnceInTheDebugLog) {
  TempDir dir;
  const auto data = dir / "data";
  const std::string start = "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY VX_DATA_DIR='" +
                            data.string() + "' '" + (binary_dir() / "tools" / "vx-invoke").string() +
                            "' < /dev/null 2>&1 >/dev/null";
  for (int i = 0; i < 2; ++i) {
    int status = 0;
    const std::string said = run_command(start, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said.find("[startup]"), std::string::npos) << said;
  }
  const std::string log = read_file(data / "debug.log");
  EXPECT_EQ(occurrences(log, "[startup] api_server_key migration: keychain unreadable"), 1u) << log;
}

}  // namespace
}  // namespace tw::test
