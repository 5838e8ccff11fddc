// The process entry as a whole: which stream, which status.
#include <gtest/gtest.h>

#include "support/process.h"

namespace vesk::cli {
namespace {

using vesk::test_support::ChildSetup;
using vesk::test_support::ProcessResult;
using vesk::test_support::run_process;

TEST(Entry, StreamsAndStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool stdout_has_text, stderr_has_text;
  } cases[] = {
      {{}, 2, false, true},
      {{"--help"}, 0, true, false},
      {{"-h"}, 0, true, false},
      {{"help", "models"}, 0, true, false},
      {{"--version"}, 0, true, false},
      {{"models"}, 2, false, true},
      {{"--speed", "turbo", "doctor"}, 2, false, true},
      {{"classify", "--compact", "--compact"}, 2, false, true},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE("vesk" + line);
    ProcessResult r = run_process(VESK_BINARY, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(!r.out.empty(), c.stdout_has_text);
    EXPECT_EQ(!r.err.empty(), c.stderr_has_text);
  }
  EXPECT_EQ(run_process(VESK_BINARY, {"--version"}).out, "vesk 0.1.0\n");
  EXPECT_EQ(run_process(VESK_BINARY, {"--help"}).out, run_process(VESK_BINARY, {"help"}).out);
}

TEST(Entry, FailedStandardOutputWriteEndsWithStatus1) {
  ChildSetup to_full_device;
  to_full_device.stdout_file = "/dev/full";
  ProcessResult r = run_process(VESK_BINARY, {"--help"}, "", {}, to_full_device);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
}

}  // namespace
}  // namespace vesk::cli
