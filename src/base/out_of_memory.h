// Allocation failures as errors.
//
// Work whose memory use is decided from outside (a model, a tokenizer or a cache file being
// loaded) runs under out_of_memory_as_error, so that a memory cap (RLIMIT_AS) ends that stage or
// command with an error instead of ending the process with an escaped std::bad_alloc. Stateless;
// usable from any thread.
#pragma once

#include <new>
#include <utility>

#include "base/result.h"

namespace vesk {

// Runs `work`, a callable returning a Result or a Status, and returns its outcome; a failed
// allocation inside it becomes the error "out of memory" (the memory held by the work is freed
// by then, so making that error needs none).
template <class F>
auto out_of_memory_as_error(F&& work) -> decltype(std::forward<F>(work)()) {
  try {
    return std::forward<F>(work)();
  } catch (const std::bad_alloc&) {
    return Err("out of memory");
  }
}

}  // namespace vesk
