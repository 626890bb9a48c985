// Running a helper program (Ghostscript) as a child: no shell, the arguments as a
// vector, no standard input, standard output and standard error read at the same time
// (so a chatty child cannot block on a full pipe), and a time limit after which the
// child and everything it started are killed.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace tw::pdfa {

struct ChildResult {
  int exit_code = -1;  // -1 when the child was ended by a signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Starts `program` (a path, or a bare name looked up on PATH) with `args`. Fails only
// when the child cannot be started, with the system's error text. Output beyond
// `max_output` bytes per stream is read and dropped.
std::expected<ChildResult, std::string> run_child(const std::string& program, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds time_limit,
                                                  size_t max_output = 1 << 20);

}  // namespace tw::pdfa
