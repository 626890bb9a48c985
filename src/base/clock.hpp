// Time stamps and record ids shared by every subsystem.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tw {

// Whole milliseconds since the Unix epoch, truncated; 0 for a clock before 1970.
int64_t now_ms();
// The same rule for a given time point (testable edge cases).
int64_t unix_ms(std::chrono::system_clock::time_point t);

// 48 lowercase hex digits: nanoseconds since the epoch (32 digits) followed by one
// process-wide counter (16 digits) that every caller shares.
std::string new_record_id();
std::string record_id_from(std::chrono::system_clock::time_point t, uint64_t counter);

}  // namespace tw
