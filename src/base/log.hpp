// Tagged diagnostics with a level filter from the environment.
//
// Lines are English and start with a bracketed tag ("[ocr]", "[detect] ", "[redact]").
// VX_LOG chooses the lowest level written: "error", "warn", "info" (default), "debug",
// "trace" or "off". The program writes them to standard output; tools that use standard
// output for data (the headless invoke tool) switch the sink to standard error.
#pragma once

#include <string_view>

#include "base/format.hpp"

namespace tw::log {

enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

enum class Sink { Stdout, Stderr };

void set_sink(Sink sink);
bool enabled(Level level);
void write(Level level, std::string_view line);

// The program's own start-up and key lines go to standard error regardless of the
// filter ("[startup] ...", "[api-key] ...").
void write_stderr(std::string_view line);

template <class... A>
void error(std::string_view pattern, const A&... a) {
  if (enabled(Level::Error)) write(Level::Error, tw::format(pattern, a...));
}
template <class... A>
void warn(std::string_view pattern, const A&... a) {
  if (enabled(Level::Warn)) write(Level::Warn, tw::format(pattern, a...));
}
template <class... A>
void info(std::string_view pattern, const A&... a) {
  if (enabled(Level::Info)) write(Level::Info, tw::format(pattern, a...));
}
template <class... A>
void debug(std::string_view pattern, const A&... a) {
  if (enabled(Level::Debug)) write(Level::Debug, tw::format(pattern, a...));
}

}  // namespace tw::log
