// ChildProcess with small shell and Python children: what the child is given, the bounded waits,
// and that every way of ending leaves no process or descriptor behind.
#include "base/child_process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/process.h"

namespace vesk {
namespace child_process_test {

using Clock = ChildProcess::Clock;
using std::chrono::milliseconds;

ChildProcess shell(const std::string& script) {
  Result<ChildProcess> child = ChildProcess::start("/bin/sh", {"sh", "-c", script});
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : ChildProcess();
}

// Everything the child sends until it closes its end, within `limit`.
std::string receive_all(ChildProcess& child, milliseconds limit = milliseconds(10'000)) {
  const Clock::time_point end = Clock::now() + limit;
  std::string got;
  char buffer[4096];
  for (ptrdiff_t n; (n = child.receive(buffer, sizeof buffer, end)) > 0;) got.append(buffer, size_t(n));
  return got;
}

TEST(ChildProcess, TalksThroughItsSocketAndIsGivenNothingElse) {
  // A descriptor this process leaves open across exec is not the child's.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ChildProcess child = shell(
      "read line; echo \"got $line\"; ls /proc/$$/fd | tr '\\n' ' '; echo; "
      "readlink /proc/$$/fd/2");
  ::close(leaked);
  const std::string request = "hello\n";
  ASSERT_EQ(child.send(request.data(), request.size(), Clock::now() + milliseconds(5000)),
            ChildProcess::Sent::kDone);
  const std::string got = receive_all(child);
#ifdef __SANITIZE_ADDRESS__
  const std::string error_stream = "";
#else
  const std::string error_stream = "/dev/null\n";
#endif
  EXPECT_EQ(got.substr(0, got.find('\n', got.find('\n') + 1) + 1), "got hello\n0 1 2 \n") << got;
  if (!error_stream.empty()) {
    EXPECT_TRUE(got.ends_with(error_stream)) << got;
  }
  EXPECT_EQ(child.end(milliseconds(5000)).describe(), " (exit status 0)");
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, EndsTellHowTheChildEnded) {
  struct Case {
    std::string script;
    milliseconds grace;
    ChildProcess::Ended::How how;
    int code;
    std::string described;
  };
  const Case cases[] = {
      {"exit 3", milliseconds(5000), ChildProcess::Ended::kExited, 3, " (exit status 3)"},
      {"kill -9 $$", milliseconds(5000), ChildProcess::Ended::kSignal, 9, " (signal 9)"},
      {"exec sleep 600", milliseconds(0), ChildProcess::Ended::kKilled, 0, ""},
      {"exec sleep 600", milliseconds(100), ChildProcess::Ended::kKilled, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::set<pid_t> before = test_support::child_processes();
    ChildProcess child = shell(c.script);
    ASSERT_TRUE(child.running());
    const ChildProcess::Ended ended = child.end(c.grace);
    EXPECT_EQ(ended.how, c.how);
    EXPECT_EQ(ended.code, c.code);
    EXPECT_EQ(ended.describe(), c.described);
    EXPECT_EQ(test_support::child_processes(), before);
    EXPECT_EQ(child.end().how, ChildProcess::Ended::kKilled);  // nothing left to end
  }
}

TEST(ChildProcess, TheOwnerKillsAndReapsWhatItHolds) {
  const std::set<pid_t> before = test_support::child_processes();
  pid_t pid = -1;
  {
    ChildProcess child = shell("exec sleep 600");
    pid = child.pid();
    ASSERT_GT(pid, 0);
    ChildProcess moved = std::move(child);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(moved.pid(), pid);
    ChildProcess other = shell("exec sleep 600");
    const pid_t replaced = other.pid();
    other = std::move(moved);  // ends the child `other` held
    EXPECT_EQ(::kill(replaced, 0), -1);
    EXPECT_EQ(other.pid(), pid);
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(test_support::child_processes(), before);
}

TEST(ChildProcess, WaitsEndAtTheirTime) {
  ChildProcess silent = shell("exec sleep 600");
  EXPECT_TRUE(silent.idle());
  char buffer[16];
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(silent.receive(buffer, sizeof buffer, start + milliseconds(100)), -1);
  // It never reads: sending more than the socket holds ends at the time given.
  const std::string big(8 << 20, 'x');
  EXPECT_EQ(silent.send(big.data(), big.size(), Clock::now() + milliseconds(100)),
            ChildProcess::Sent::kTimeUp);
  EXPECT_LT(Clock::now() - start, milliseconds(5000));

  // A child that speaks before it has read the whole request stops the send.
  ChildProcess talker = shell("echo refused; exec sleep 600");
  EXPECT_EQ(talker.send(big.data(), big.size(), Clock::now() + milliseconds(10'000)),
            ChildProcess::Sent::kStopped);
  EXPECT_FALSE(talker.idle());
  // One that closed its end.
  ChildProcess gone = shell("exec 0<&- 1>&-; exec sleep 600");
  EXPECT_EQ(gone.receive(buffer, sizeof buffer, Clock::now() + milliseconds(10'000)), 0);
  EXPECT_FALSE(gone.idle());
}

TEST(ChildProcess, AMissingProgramIsTheStartError) {
  Result<ChildProcess> missing = ChildProcess::start("/nonexistent/reader", {"reader"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::string("cannot start /nonexistent/reader: ") + std::strerror(ENOENT));
}

// A child that asks to die with the thread that started it outlives the thread that asked for
// it: children are started by a thread that lasts as long as the process.
TEST(ChildProcess, OutlivesTheThreadThatAskedForIt) {
  ChildProcess child;
  std::string ready;
  std::thread([&] {
    Result<ChildProcess> started = ChildProcess::start(
        "/usr/bin/python3",
        {"python3", "-c",
         "import ctypes, signal, sys, time\n"
         "ctypes.CDLL(None).prctl(1, signal.SIGKILL)\n"
         "sys.stdout.write('ready'); sys.stdout.flush(); time.sleep(600)\n"});
    ASSERT_TRUE(started) << started.error();
    child = std::move(*started);
    char buffer[16];
    const ptrdiff_t n = child.receive(buffer, sizeof buffer, Clock::now() + milliseconds(30'000));
    if (n > 0) ready.assign(buffer, size_t(n));
  }).join();
  ASSERT_EQ(ready, "ready");
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(child.idle());
  EXPECT_EQ(child.end().how, ChildProcess::Ended::kKilled);
}

// Moves the address-space cap down and up again, as a reader does from one request to the next,
// and ends the process with 0 when each move took and the hard limit is untouched.
[[noreturn]] void move_the_address_space_cap() {
  rlimit before{}, after{};
  if (::getrlimit(RLIMIT_AS, &before) != 0) ::_exit(2);
  const bool moved = limit_address_space(uint64_t{64} << 40) &&
                     limit_address_space(uint64_t{32} << 40) &&
                     limit_address_space(uint64_t{48} << 40) && ::getrlimit(RLIMIT_AS, &after) == 0;
  ::_exit(moved && after.rlim_cur == (rlim_t{48} << 40) && after.rlim_max == before.rlim_max ? 0 : 1);
}

// Frames come whole and in order however the child's writes cut them; one that does not fit
// breaks the answer, and a child that closes its end is gone.
bool small_frame_fits(uint8_t kind, uint32_t length) { return (kind == 1 || kind == 2) && length <= 16; }

TEST(FrameReceiver, HandsOutWholeFramesInOrder) {
  ChildProcess child = shell(
      "printf '\\001\\003\\000\\000\\000abc\\001\\000\\000\\000\\000'; sleep 0.1; "
      "printf '\\002\\002\\000'; sleep 0.1; printf '\\000\\000hi'; "
      "printf '\\001\\377\\377\\000\\000'; exec sleep 600");
  FrameReceiver frames(child, small_frame_fits);
  const Clock::time_point end = Clock::now() + milliseconds(10'000);
  uint8_t kind = 0;
  std::string_view body;
  ASSERT_EQ(frames.next(end, &kind, &body), FrameReceiver::Got::kFrame);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(body, "abc");
  EXPECT_FALSE(frames.done());  // the next frame came with it
  ASSERT_EQ(frames.next(end, &kind, &body), FrameReceiver::Got::kFrame);
  EXPECT_EQ(body, "");
  ASSERT_EQ(frames.next(end, &kind, &body), FrameReceiver::Got::kFrame);  // cut in three writes
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(body, "hi");
  EXPECT_EQ(frames.next(end, &kind, &body), FrameReceiver::Got::kBroken);  // 65,535 bytes
  EXPECT_EQ(helper_failure(child, true, end, "the helper"), "the helper sent a malformed answer");
  EXPECT_FALSE(child.running());

  // Ten thousand frames, cut wherever the socket's reads fall.
  child = shell("i=0; while [ $i -lt 10000 ]; do printf '\\001\\001\\000\\000\\000'$((i % 10)); "
                "i=$((i + 1)); done; exit 3");
  FrameReceiver many(child, small_frame_fits);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(many.next(end, &kind, &body), FrameReceiver::Got::kFrame) << i;
    ASSERT_EQ(body, std::to_string(i % 10)) << i;
  }
  EXPECT_EQ(many.next(end, &kind, &body), FrameReceiver::Got::kGone);
  EXPECT_EQ(helper_failure(child, false, end, "the helper"),
            "the helper ended without an answer (exit status 3)");
}

TEST(ChildProcess, TheAddressSpaceCapMovesEitherWay) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "no cap is set in the address sanitizer's build";
#endif
  // In a fresh copy of the test program, so that the cap ends with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(move_the_address_space_cap(), ::testing::ExitedWithCode(0), ::testing::_);
}

// Starts as a reader does and ends the process with 0 when a parent that is not this process's
// own, or no number, is refused with standard output untouched, and this process's own parent
// gets a close-on-exec descriptor of what standard output was, with standard output then on
// /dev/null and no core file allowed.
[[noreturn]] void start_as_a_reader() {
  struct stat out_before{}, out_after{}, answers_at{}, null{};
  if (::fstat(STDOUT_FILENO, &out_before) != 0 || ::stat("/dev/null", &null) != 0) ::_exit(2);
  const auto same = [](const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  };
  for (const char* refused : {"", "12x", "0", " "}) {
    if (start_as_child(refused) != -1) ::_exit(3);
  }
  if (::fstat(STDOUT_FILENO, &out_after) != 0 || !same(out_before, out_after)) ::_exit(4);
  const int answers = start_as_child(std::to_string(::getppid()).c_str());
  if (answers <= STDERR_FILENO || (::fcntl(answers, F_GETFD) & FD_CLOEXEC) == 0) ::_exit(5);
  if (::fstat(answers, &answers_at) != 0 || !same(answers_at, out_before)) ::_exit(6);
  if (::fstat(STDOUT_FILENO, &out_after) != 0 || !same(out_after, null)) ::_exit(7);
  rlimit core{};
  if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) ::_exit(8);
  ::_exit(0);
}

TEST(ChildProcess, AReaderStartsWithItsParentAndAnswersOffStandardOutput) {
  // In a fresh copy of the test program, whose parent is this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_as_a_reader(), ::testing::ExitedWithCode(0), ::testing::_);
}

}  // namespace child_process_test
}  // namespace vesk
