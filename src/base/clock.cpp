/*
 * Turns clock readings into millisecond stamps and fixed-width record ids; a process-wide atomic
 * counter tells apart ids made at the same instant.
 */
#include "base/clock.hpp"

#include <atomic>
#include <cstdio>

namespace tw {
namespace {
std::atomic<uint64_t> g_record_counter{0};
}

int64_t unix_ms(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns < 0) return 0;
  return ns / 1'000'000;
}

int64_t now_ms() { return unix_ms(std::chrono::system_clock::now()); }

std::string record_id_from(std::chrono::system_clock::time_point t, uint64_t counter) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  unsigned __int128 n = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
  char buf[49];
  static const char* hex = "0123456789abcdef";
  // Fills from the right, four bits at a time: 0x2f puts f at index 31, 2 at index 30 and zeros
  // before them, so ids sort as text by time.
  for (int i = 31; i >= 0; --i) {
    buf[i] = hex[static_cast<unsigned>(n & 0xF)];
    n >>= 4;
  }
  std::snprintf(buf + 32, 17, "%016llx", static_cast<unsigned long long>(counter));
  return std::string(buf, 48);
}

std::string new_record_id() {
  uint64_t c = g_record_counter.fetch_add(1);
  return record_id_from(std::chrono::system_clock::now(), c);
}

}  // namespace tw
