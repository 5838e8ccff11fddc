// Work on a second thread: its value, its exceptions and the join.
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace vesk
