// The headless command tool: JSON lines in, JSON lines out.
//
// Each input line is {"cmd": name, "args": {...}} with optional "id" (echoed), and for
// byte-body commands "bodyB64" and "headers". Each reply is one line
// {"id"?, "cmd", "ok": value} or {"id"?, "cmd", "error": value}; every event is one line
// {"event": name, "payload": value}. The same dispatcher and cores as the window serve.
#pragma once

#include <iosfwd>

namespace tw {

struct InvokeOptions {
  // Without it each line's reply is awaited before the next line is read, so output
  // order is deterministic; with it task commands overlap (e.g. to cancel one).
  bool concurrent = false;
  // Runs the job worker as the program does; its notifications become event lines
  // {"event":"notification","payload":{"title","body"}}. At the end of input the tool
  // waits until the account has no job left to claim, then ends.
  bool job_worker = false;
};

// Runs the start-up steps, then the loop until end of input. Answers the exit code.
int run_invoke_tool(std::istream& in, std::ostream& out, const InvokeOptions& options);

}  // namespace tw
