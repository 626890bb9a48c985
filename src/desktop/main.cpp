// tarnwerk-desktop: the window, or with --test-bridge the same front end over loopback
// HTTP for tests. A second launch hands its command line to the running instance.
#include <sodium.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "desktop/test_bridge.hpp"
#include "desktop/window.hpp"
#include "platform/single_instance.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool bridge = false;
  bool automation = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--test-bridge") bridge = true;
    else if (args[i] == "--automation") automation = true;
  }
  if (sodium_init() < 0) {
    tw::log::write_stderr("[startup] libsodium could not be initialised");
    return 1;
  }
  // A driver's launch (--automation) and the test bridge want a program of their own,
  // not a hand-over to a window that happens to run.
  if (!bridge && !automation) {
    if (auto path = tw::platform::instance_socket_path()) {
      char cwd[4096];
      tw::platform::HandOver h{args, getcwd(cwd, sizeof(cwd)) ? cwd : ""};
      if (tw::platform::send_to_running_instance(*path, h)) return 0;
    }
  }
  if (bridge) return tw::desktop::run_test_bridge(args);
  return tw::desktop::run_window({args, automation});
}
