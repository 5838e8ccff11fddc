// The speed profile: how hard the program may work the machine.
//
// The global `--speed` option is parsed by parse_speed, stored once per process by
// set_speed_profile before the command runs, and applied to the process's scheduling priority by
// apply_process_priority. The labeler's model sessions later size their worker pools with
// worker_thread_count(speed_profile()).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace vesk {

// Ordered: Gentle < Balanced < Fast. `Balanced` is the default.
enum class Speed { Gentle, Balanced, Fast };

// Reads one command-line value. Unicode white space around it is ignored and ASCII letters are
// taken in any case: "gentle"/"low", "balanced"/"normal", "fast"/"full". Anything else gives
// "unknown speed '{}' (gentle|balanced|fast)" with the trimmed, lower-cased text.
Result<Speed> parse_speed(std::string_view text);

// Stores the process-wide speed setting (replacing any earlier value). Called once at start-up,
// before any worker thread exists.
void set_speed_profile(Speed speed);

// The stored speed setting; `balanced` until set_speed_profile is called.
Speed speed_profile();

// For gentle and balanced, lowers the scheduling priority of the calling thread (the main thread,
// before any other thread starts, so every later thread inherits it) to below normal. For fast it
// does nothing. A refusal by the system is ignored.
void apply_process_priority(Speed speed);

// Worker threads for one model session (at least 1): the value of VESK_THREADS when it holds a
// positive whole number, otherwise a share of the processors available to the process that
// depends on the speed.
std::size_t worker_thread_count(Speed speed);

// The rule behind worker_thread_count, with its inputs made explicit: `env_threads` is the value
// of VESK_THREADS (absent when unset or not valid text) and `processors` the processor count
// (absent when it cannot be read, which counts as 4).
std::size_t worker_thread_count_for(Speed speed, std::optional<std::string_view> env_threads,
                                    std::optional<std::size_t> processors);

// Processors available to this process (its CPU affinity mask), absent when unreadable.
std::optional<std::size_t> available_processors();

}  // namespace vesk
