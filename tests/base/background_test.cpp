// Work on a second thread: its value, its exceptions and the join.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/background.h"
#include "base/result.h"
#include "support/memory_cap.h"

namespace vesk {
namespace background_test {

TEST(Background, HandsOverTheValueMadeOnAnotherThread) {
  const std::thread::id caller = std::this_thread::get_id();
  Background work([caller] { return std::this_thread::get_id() != caller; });
  EXPECT_TRUE(work.get());

  // A move-only value, carried through a move of the pending work.
  Background<std::unique_ptr<std::string>> first(
      [] { return std::make_unique<std::string>("tokenizer"); });
  Background<std::unique_ptr<std::string>> moved(std::move(first));
  EXPECT_EQ(*moved.get(), "tokenizer");

  Background<Result<int>> failed([]() -> Result<int> { return Err("no such file"); });
  Result<int> r = failed.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such file");
}

TEST(Background, ExceptionsReachTheCaller) {
  Background<int> no_memory([]() -> int { throw std::bad_alloc(); });
  EXPECT_THROW(no_memory.get(), std::bad_alloc);
  Background<int> other([]() -> int { throw std::length_error("too long"); });
  EXPECT_THROW(other.get(), std::length_error);
}

TEST(Background, WorkNeverAskedForIsWaitedForAndDropped) {
  std::atomic<bool> done{false};
  {
    Background<int> ignored([&done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done.store(true);
      return 1;
    });
  }
  EXPECT_TRUE(done.load()) << "the thread outlived its owner";
  // Nor does an exception of work nobody asks for escape.
  { Background<int> thrown([]() -> int { throw std::runtime_error("dropped"); }); }
}

// Caps the process's address space (RLIMIT_AS) or data (RLIMIT_DATA) at 1 GiB above what it
// holds, room enough for a thread, and ends the process with 0 when Background then does the work
// on the calling thread, 1 when on a thread of its own, 3 when no cap could be set.
[[noreturn]] void work_under_a_cap(int resource) {
  const uint64_t mapped = test_support::mapped_bytes();
  if (mapped == 0) ::_exit(3);
  const rlim_t cap = mapped + (rlim_t{1} << 30);
  const rlimit limit{cap, cap};
  if (::setrlimit(resource, &limit) != 0) ::_exit(3);
  const std::thread::id caller = std::this_thread::get_id();
  Background work([caller] { return std::this_thread::get_id() == caller; });
  ::_exit(work.get() ? 0 : 1);
}

// Under a memory cap a second thread would change which step runs out of memory first: the work
// waits for get().
TEST(Background, UnderAMemoryCapTheWorkIsDoneInGet) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
#endif
  // Each in a fresh copy of the test program, so that the cap ends with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Whatever the child writes is fine: only its status counts.
  EXPECT_EXIT(work_under_a_cap(RLIMIT_AS), ::testing::ExitedWithCode(0), ::testing::_);
  EXPECT_EXIT(work_under_a_cap(RLIMIT_DATA), ::testing::ExitedWithCode(0), ::testing::_);
}

}  // namespace background_test
}  // namespace vesk
