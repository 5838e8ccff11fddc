/*
 * Holds the process-wide speed setting and turns it into a niceness and a worker thread count. The
 * count comes from the environment value when that is usable, and otherwise from the processors in
 * the affinity mask, shared out by speed. worker_thread_count gathers these inputs and
 * worker_thread_count_for decides from them alone.
 */
#include "settings/speed.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "base/unicode.h"

namespace vesk {
namespace {

std::atomic<Speed> g_speed{Speed::Balanced};

}  // namespace

Result<Speed> parse_speed(std::string_view text) {
  const std::string word = unicode::ascii_lower(unicode::trim(text));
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
  // The call also fails on a machine whose kernel mask is larger than cpu_set_t. The absent count
  // then becomes 4 in worker_thread_count_for.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

std::size_t worker_thread_count_for(Speed speed, std::optional<std::string_view> env_threads,
                                    std::optional<std::size_t> processors) {
  if (env_threads) {
    std::string_view v = unicode::trim(*env_threads);
    // One leading plus sign is accepted, so "+8" means 8; "++8" fails the digit test.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    bool digits = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      std::uint64_t value = 0;
      bool overflow = false;
      for (char c : v) {
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently: value * 10 + d
        // fits exactly when value is at most (UINT64_MAX - d) / 10.
        if (value > (UINT64_MAX - d) / 10) {
          overflow = true;
          break;
        }
        value = value * 10 + d;
      }
      // An explicit count is returned as it is, without the caps below. Zero or an overflowing
      // number falls through to the processor rule.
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
      // Leaves two processors free: 4 gives 2, and 8 or more gives 6. The test for n < 2 keeps the
      // unsigned subtraction from wrapping to a huge count.
      count = std::min<std::size_t>(n < 2 ? 0 : n - 2, 6);
      break;
    case Speed::Fast:
      count = std::min<std::size_t>(n, 8);
      break;
  }
  // Raises a share of 0 to 1, as for Gentle on 3 processors. The upper limit is kept at 1 or more
  // because std::clamp requires it not to be below the lower one.
  return std::clamp<std::size_t>(count, 1, std::max<std::size_t>(n, 1));
}

std::size_t worker_thread_count(Speed speed) {
  std::optional<std::string_view> env;
  if (const char* value = std::getenv("VESK_THREADS")) env = value;
  return worker_thread_count_for(speed, env, available_processors());
}

}  // namespace vesk
