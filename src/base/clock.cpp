/*
 * Turns clock readings into whole milliseconds or RFC 3339 UTC text. Wall time is split into
 * seconds and nanoseconds, the seconds into a day number and second of day, and the day number
 * into a civil date. No state is shared between calls.
 */
#include "base/clock.h"

#include <cstdio>

namespace vesk {

uint64_t Stopwatch::elapsed_ms() const {
  auto d = std::chrono::steady_clock::now() - start_;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

namespace {

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts days from 0000-03-01 instead, so that a leap day falls at the end of its year. Day 0
  // becomes 719468: era 4, year 1969 counted from March, day 306 of it, which the last lines turn
  // into 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

std::string format_rfc3339_utc(int64_t seconds, uint32_t nanos) {
  // Keep the day arithmetic far from overflow; such times are out of range anyway.
  if (seconds < -62167219200 || seconds > 253402300799 || nanos >= 1000000000u) return "";
  // Rounds down, not toward zero, so secs stays within 0..86399: -1 gives day -1 and second 86399,
  // 23:59:59 on 1969-12-31.
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t secs = seconds - days * 86400;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  if (y < 0 || y > 9999) return "";
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(y), m, d,
                        static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                        static_cast<int>(secs % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (nanos != 0) {
    char frac[16];
    // Padding to nine digits keeps leading zeros: 5000000 becomes "005000000", then ".005".
    std::snprintf(frac, sizeof frac, "%09u", nanos);
    std::string f(frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += 'Z';
  return out;
}

std::string now_rfc3339_utc() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs);
  return format_rfc3339_utc(secs.count(), static_cast<uint32_t>(nanos.count()));
}

}  // namespace vesk
