/*
 * Checks how a speed name is parsed, how many worker threads a profile gives, and what a profile
 * does to the process priority. The thread counts are computed from arguments alone, so the cases
 * don't depend on the machine. The current profile is state shared by the whole process, and the
 * priority is too, so one test restores the profile and the other works in child processes.
 */
#include "settings/speed.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vesk {
namespace speed_test {

// Trimming covers Unicode white space such as U+00A0 and U+3000. The literal before `full` is
// split because a hex escape would take the `f` as another digit.
TEST(ParseSpeed, AcceptsEveryNameInAnyCaseAndTrimmed) {
  struct Case {
    const char* text;
    Speed speed;
  } cases[] = {
      {"gentle", Speed::Gentle},     {"low", Speed::Gentle},          {"Low", Speed::Gentle},
      {"balanced", Speed::Balanced}, {"NORMAL", Speed::Balanced},     {"fast", Speed::Fast},
      {"  FULL  ", Speed::Fast},     {"\tfast\n", Speed::Fast},       {"\xC2\xA0" "full\xE3\x80\x80", Speed::Fast},
  };
  for (const Case& c : cases) {
    Result<Speed> got = parse_speed(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.speed) << c.text;
  }
}

TEST(ParseSpeed, RejectsOthersWithTheTrimmedLowerCasedText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"turbo", "unknown speed 'turbo' (gentle|balanced|fast)"},
      {"  Turbo ", "unknown speed 'turbo' (gentle|balanced|fast)"},
      {"", "unknown speed '' (gentle|balanced|fast)"},
      {"fast!", "unknown speed 'fast!' (gentle|balanced|fast)"},
      // Only ASCII letters are lowered.
      {"FÄST", "unknown speed 'fÄst' (gentle|balanced|fast)"},
      // An overlong encoding of a space is no UTF-8, and so no white space.
      {"\xC0\xA0" "fast", "unknown speed '\xC0\xA0" "fast' (gentle|balanced|fast)"},
      {"fast\xE0\x80\xA0", "unknown speed 'fast\xE0\x80\xA0' (gentle|balanced|fast)"},
  };
  for (const Case& c : cases) {
    Result<Speed> got = parse_speed(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error);
  }
}

// Gentle takes a quarter of the processors but at least one, Fast takes all up to 8, and Balanced
// stays at 6 from 8 processors on. With 12 processors that gives 3, 6 and 8.
TEST(WorkerThreads, ProfileShareOfTheProcessors) {
  struct Case {
    std::size_t n, gentle, balanced, fast;
  } cases[] = {
      {1, 1, 1, 1}, {2, 1, 1, 2}, {4, 1, 2, 4}, {8, 2, 6, 8}, {12, 3, 6, 8}, {16, 4, 6, 8}, {64, 16, 6, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worker_thread_count_for(Speed::Gentle, std::nullopt, c.n), c.gentle) << c.n;
    EXPECT_EQ(worker_thread_count_for(Speed::Balanced, std::nullopt, c.n), c.balanced) << c.n;
    EXPECT_EQ(worker_thread_count_for(Speed::Fast, std::nullopt, c.n), c.fast) << c.n;
  }
  // An unreadable processor count counts as 4.
  EXPECT_EQ(worker_thread_count_for(Speed::Balanced, std::nullopt, std::nullopt), 2u);
}

TEST(WorkerThreads, EnvironmentOverride) {
  // An override is bounded by neither the profile nor the processor count: 12 threads stand on 4
  // processors.
  EXPECT_EQ(worker_thread_count_for(Speed::Gentle, " 12 ", 4), 12u);
  EXPECT_EQ(worker_thread_count_for(Speed::Gentle, "+3", 4), 3u);
  EXPECT_EQ(worker_thread_count_for(Speed::Fast, "18446744073709551615", 4), SIZE_MAX);
  EXPECT_EQ(worker_thread_count_for(Speed::Gentle, "\xE3\x80\x80" "5\xC2\xA0", 4), 5u);
  for (const char* ignored : {"0", "-2", "3 cores", "", "+", "18446744073709551616", "0x10",
                              "\xC0\xA0" "5"}) {
    // Ignored values fall back to the profile's own count, 4 here. Reading just the leading digits
    // of `3 cores` would give 3 and fail.
    EXPECT_EQ(worker_thread_count_for(Speed::Fast, ignored, 4), 4u) << ignored;
  }
}

TEST(SpeedProfile, BalancedUntilSet) {
  EXPECT_EQ(speed_profile(), Speed::Balanced);
  set_speed_profile(Speed::Fast);
  EXPECT_EQ(speed_profile(), Speed::Fast);
  // Put the default back, since later tests in this process would otherwise see Fast.
  set_speed_profile(Speed::Balanced);
}

// Runs apply_process_priority in a child process and reports the child's nice value after it.
int nice_after(Speed speed) {
  // A child takes the change because an unprivileged process can't raise its priority again, which
  // would spoil the later cases.
  pid_t pid = fork();
  if (pid == 0) {
    apply_process_priority(speed);
    // -1 is a valid nice value, so only errno tells a failure from a result.
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    // An exit status holds 0 to 255, so 100 is added to keep negative values: nice -5 travels as
    // 95. A failed read arrives as 155, outside the nice range.
    _exit(errno != 0 ? 255 : nice + 100);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) - 100 : -1000;
}

TEST(SpeedProfile, OnlyFastKeepsTheStartingPriority) {
  errno = 0;
  int start = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  // From a start of 15, say, reaching the expected 10 would mean raising the priority, which
  // normally needs privilege.
  if (start > 10) GTEST_SKIP() << "already below normal priority";
  EXPECT_EQ(nice_after(Speed::Fast), start);
  EXPECT_EQ(nice_after(Speed::Balanced), 10);
  EXPECT_EQ(nice_after(Speed::Gentle), 10);
}

}  // namespace speed_test
}  // namespace vesk
