// Running test code in a child process whose address space is capped, for checks that a step
// fails cleanly, or stays small, when memory runs out. Not for the address sanitizer's build,
// whose shadow memory needs more address space than any such cap leaves.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>

namespace vesk::test_support {

// The virtual memory this process has mapped, in bytes (0 when it cannot be read).
inline uint64_t mapped_bytes() {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `fn` in a forked copy of this process whose address space is capped at what it has mapped
// plus `headroom` bytes. True when `fn` returned true there; false when it returned false, threw,
// died, or the cap could not be set.
inline bool passes_under_address_cap(uint64_t headroom, const std::function<bool()>& fn) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const rlim_t room = mapped_bytes() + headroom;
    const rlimit lim{room, room};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(2);
    bool passed = false;
    try {
      passed = fn();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(passed ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vesk::test_support
