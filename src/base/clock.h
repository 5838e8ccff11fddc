// Time: a monotonic stopwatch for stage durations and the wall-clock time of a record.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vesk {

// Measures whole milliseconds, truncated, on the monotonic clock.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  uint64_t elapsed_ms() const;

 private:
  std::chrono::steady_clock::time_point start_;
};

// A UTC time in RFC 3339 form: "2026-12-14T18:44:03Z", or with the non-zero sub-second part to
// nanoseconds with trailing zeros removed ("2026-12-14T18:44:03.1234Z"). `seconds` and `nanos`
// count from the Unix epoch. Empty when the year falls outside 0..9999.
std::string format_rfc3339_utc(int64_t seconds, uint32_t nanos);

// The current time in that form.
std::string now_rfc3339_utc();

}  // namespace vesk
