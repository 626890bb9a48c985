/*
 * Writes diagnostic lines to standard output or standard error, whichever sink is set. The level
 * check in enabled() is separate from write(), which prints whatever it is given, so callers
 * filter first. One mutex covers both streams, and each line is flushed before it is released, so
 * lines from different threads do not mix.
 */
#include "base/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace tw::log {
namespace {

std::atomic<Sink> g_sink{Sink::Stdout};
std::mutex g_write_mutex;

int filter_level() {
  // Read once, on first use; later changes to the variable have no effect.
  static const int level = [] {
    const char* v = std::getenv("VX_LOG");
    if (!v || !*v) return static_cast<int>(Level::Info);
    std::string s(v);
    // -1 lies below Error (0), so enabled() refuses every level.
    if (s == "off") return -1;
    if (s == "error") return 0;
    if (s == "warn") return 1;
    if (s == "info") return 2;
    if (s == "debug") return 3;
    if (s == "trace") return 4;
    return static_cast<int>(Level::Info);
  }();
  return level;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}

}  // namespace

void set_sink(Sink sink) { g_sink.store(sink); }

bool enabled(Level level) { return static_cast<int>(level) <= filter_level(); }

void write(Level level, std::string_view line) {
  std::lock_guard lock(g_write_mutex);
  FILE* f = g_sink.load() == Sink::Stdout ? stdout : stderr;
  // The explicit length is needed because a string_view need not end in a null byte.
  std::fprintf(f, "%-5s %.*s\n", level_name(level), static_cast<int>(line.size()), line.data());
  std::fflush(f);
}

void write_stderr(std::string_view line) {
  std::lock_guard lock(g_write_mutex);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace tw::log
