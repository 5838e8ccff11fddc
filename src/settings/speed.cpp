#include "settings/speed.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

namespace vesk {
namespace {

std::atomic<Speed> g_speed{Speed::Balanced};

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence starting at `s[i]` and its code point; a byte that does not start
// a well-formed sequence counts as one non-space unit.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t* out) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    *out = 0xFFFD;
    return 1;
  }
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) {
      *out = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  *out = c;
  return len;
}

// Trims Unicode white space from both ends.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    std::size_t n = decode_at(s, begin, &c);
    if (!is_white_space(c)) break;
    begin += n;
  }
  // Scan forward, remembering where the last non-space character ends.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    char32_t c;
    std::size_t n = decode_at(s, i, &c);
    i += n;
    if (!is_white_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

Result<Speed> parse_speed(std::string_view text) {
  std::string word(trim_white_space(text));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "gentle" || word == "low") return Speed::Gentle;
  if (word == "balanced" || word == "normal") return Speed::Balanced;
  if (word == "fast" || word == "full") return Speed::Fast;
  return Err("unknown speed '" + word + "' (gentle|balanced|fast)");
}

void set_speed_profile(Speed speed) { g_speed.store(speed); }

Speed speed_profile() { return g_speed.load(); }

void apply_process_priority(Speed speed) {
  if (speed == Speed::Fast) return;
  // Nice values are per thread on Linux and inherited by threads created later.
  (void)setpriority(PRIO_PROCESS, 0, 10);
}

std::optional<std::size_t> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

std::size_t worker_thread_count_for(Speed speed, std::optional<std::string_view> env_threads,
                                    std::optional<std::size_t> processors) {
  if (env_threads) {
    std::string_view v = trim_white_space(*env_threads);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    bool digits = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      std::uint64_t value = 0;
      bool overflow = false;
      for (char c : v) {
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) {
          overflow = true;
          break;
        }
        value = value * 10 + d;
      }
      if (!overflow && value != 0) return static_cast<std::size_t>(value);
    }
  }
  std::size_t n = processors.value_or(4);
  std::size_t count = 0;
  switch (speed) {
    case Speed::Gentle:
      count = n / 4;
      break;
    case Speed::Balanced:
      count = std::min<std::size_t>(n < 2 ? 0 : n - 2, 6);
      break;
    case Speed::Fast:
      count = std::min<std::size_t>(n, 8);
      break;
  }
  return std::clamp<std::size_t>(count, 1, std::max<std::size_t>(n, 1));
}

std::size_t worker_thread_count(Speed speed) {
  std::optional<std::string_view> env;
  if (const char* value = std::getenv("VESK_THREADS")) env = value;
  return worker_thread_count_for(speed, env, available_processors());
}

}  // namespace vesk
