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

namespace vesk {
namespace {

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

// Pages of address space the process holds now.
long mapped_pages() {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages;
}

// Caps the address space just above what the process holds, so that no thread stack fits, and
// ends the process with 0 when Background then does the work on the calling thread, 1 when on a
// thread of its own, 3 when no cap could be set.
[[noreturn]] void work_without_room_for_a_thread() {
  const long pages = mapped_pages();
  if (pages == 0) ::_exit(3);
  const rlim_t cap =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (2u << 20);
  const rlimit limit{cap, cap};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
  const std::thread::id caller = std::this_thread::get_id();
  Background work([caller] { return std::this_thread::get_id() == caller; });
  ::_exit(work.get() ? 0 : 1);
}

TEST(Background, WithoutRoomForAThreadTheWorkIsDoneInGet) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
#endif
  // A fresh copy of the test program: a forked one would inherit the stacks of the threads that
  // earlier tests ended, which the C library keeps and hands to the next thread without mapping.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Whatever the child writes is fine: only its status counts.
  EXPECT_EXIT(work_without_room_for_a_thread(), ::testing::ExitedWithCode(0), ::testing::_);
}

}  // namespace
}  // namespace vesk
