// Helpers of the shell suite: the headless tool with chosen environment variables.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/test_support.hpp"

namespace tw::test {

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs vx-invoke with `env` added (VX_DATA_DIR is always set) and answers its lines.
// `prefix` runs in the shell before the tool starts (limits, traps).
inline std::vector<std::string> invoke_with_env(const std::filesystem::path& data_dir,
                                                const std::map<std::string, std::string>& env,
                                                const std::vector<std::string>& lines, const std::string& prefix = "") {
  TempDir tmp;
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  write_file(tmp / "in.jsonl", input);
  std::string cmd = prefix + " env VX_DATA_DIR=" + shell_quote(data_dir.string());
  for (const auto& [k, v] : env) cmd += " " + k + "=" + shell_quote(v);
  cmd += " " + shell_quote((binary_dir() / "tools" / "vx-invoke").string()) + " < " +
         shell_quote((tmp / "in.jsonl").string()) + " 2>/dev/null";
  std::string out = run_command("sh -c " + shell_quote(cmd));
  std::vector<std::string> result;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    result.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// One command through the tool: the parsed reply line.
inline json::Value invoke_one(const std::filesystem::path& data_dir, const std::map<std::string, std::string>& env,
                              const std::string& line) {
  auto lines = invoke_with_env(data_dir, env, {line});
  if (lines.size() != 1) return json::Value();
  auto v = json::parse(lines[0]);
  return v ? *v : json::Value();
}

}  // namespace tw::test
