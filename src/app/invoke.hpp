// The headless command tool: JSON lines in, JSON lines out.
//
// Each input line is {"cmd": name, "args": {...}} with optional "id" (echoed), and for
// byte-body commands "bodyB64" and "headers". Each reply is one line
// {"id"?, "cmd", "ok": value} or {"id"?, "cmd", "error": value}; every event is one line
// {"event": name, "payload": value}. The same dispatcher and cores as the window serve.
#pragma once

#include <expected>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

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

// One input line taken apart. `args` is the arguments' JSON text ("{}" when absent).
struct InvokeRequest {
  std::string cmd;
  std::string args = "{}";
  std::optional<std::string> id_json;
  std::optional<std::string> body_b64;
  std::map<std::string, std::string> headers;
};

// Consumes `line` (the arguments are moved out of it); the error is the decoder's text.
std::expected<InvokeRequest, std::string> parse_invoke_request(std::string& line);

// Runs the start-up steps, then the loop until end of input. Answers the exit code.
int run_invoke_tool(std::istream& in, std::ostream& out, const InvokeOptions& options);

}  // namespace tw
