// The desktop window: GTK 3 with a WebKitGTK web view on the compiled-in front end.
#pragma once

#include <string>
#include <vector>

namespace tw::desktop {

struct WindowOptions {
  std::vector<std::string> args;  // the program's argv
  // Lets WebKitWebDriver drive the window.
  bool automation = false;
};

// Runs the start-up, opens the window and runs the event loop. Answers the exit code.
int run_window(const WindowOptions& options);

}  // namespace tw::desktop
