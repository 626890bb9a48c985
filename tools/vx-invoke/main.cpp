// vx-invoke: drives every command of the program without a window.
//
//   echo '{"cmd":"redact_ping","args":{}}' | VX_DATA_DIR=/tmp/d vx-invoke
#include <cstring>
#include <iostream>

#include "app/invoke.hpp"

int main(int argc, char** argv) {
  // The streams are used on their own: synchronised with C stdio, every request line of
  // several megabytes would be read one character at a time.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  tw::InvokeOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--concurrent") == 0) {
      options.concurrent = true;
    } else if (std::strcmp(argv[i], "--worker") == 0) {
      options.job_worker = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << "usage: vx-invoke [--concurrent] [--worker]\n"
                   "Reads {\"cmd\":NAME,\"args\":{...}} lines on standard input and prints one JSON line\n"
                   "per reply and per event. VX_DATA_DIR chooses the data folder. --worker runs the job\n"
                   "worker and watches the hot folders; at the end of input the tool waits until no job is\n"
                   "left to claim.\n";
      return 0;
    } else {
      std::cerr << "vx-invoke: unknown option " << argv[i] << "\n";
      return 2;
    }
  }
  return tw::run_invoke_tool(std::cin, std::cout, options);
}
