// The process entry as a whole: which stream, which status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "cli/e2e_test_support.h"
#include "models/http_server_fixture.h"
#include "models/manifest.h"
#include "support/process.h"

namespace vesk::cli {
namespace main_test {

using vesk::test_support::ChildSetup;
using vesk::test_support::ProcessResult;
using vesk::test_support::run_process;
namespace fs = std::filesystem;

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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"models", "path"}, {"taxonomy"}}) {
    SCOPED_TRACE(args[0]);
    ProcessResult r = run_process(VESK_BINARY, args, "", {}, to_full_device);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: write standard output: " + std::string(std::strerror(ENOSPC)) + "\n");
  }
}

// A reader that stops early (`vesk … | head -1`) is no failure worth a message: every command that
// writes standard output ends with status 1 and an empty standard error.
TEST(Entry, StandardOutputWithoutReaderEndsQuietlyWithStatus1) {
  e2e::Home home;
  const fs::path manifest = home.path() / "manifest.json";
  e2e::write_file(manifest, "{\"items\": []}");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;  // the command's own notices
  } cases[] = {
      {{"--help"}, "", ""},
      {{"--version"}, "", ""},
      {{"models", "path"}, "", ""},
      {{"taxonomy"}, "", ""},
      {{"classify", "--no-ml", "--compact", "--text", "x"}, "", ""},
      {{"classify", "--no-ml", "--serve"}, "{\"text\":\"x\"}\n", ""},
      {{"eval", "--no-ml", manifest.string()}, "", "\n"},  // the end of its progress line
  };
  ChildSetup unread;
  unread.stdout_unread = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args.back() : ""));
    ProcessResult r = run_process(VESK_BINARY, c.args, c.input, home.env(), unread);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// Started with standard streams closed, the program must not hand one of their numbers to a file it
// opens: the download's progress lines would be written into the model being downloaded.
TEST(Entry, ClosedStandardStreamsNeverCarryAFileTheProgramOpens) {
  e2e::TempDir root;
  const fs::path hosted = root.path() / "kelvo-vesk" / "v1";
  fs::create_directories(hosted);
  std::string model(1'000'000, '\0');
  for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 31 + (i >> 9));
  e2e::write_file(hosted / "eng.traineddata", model);
  vesk::test_support::HttpServer server(root.path());
  ASSERT_TRUE(server.ok()) << "test server did not start";

  for (const char* redirections : {"2>&-", ">&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(redirections);
    e2e::Home home;
    // Everything present but one file of the second OCR engine, which the server holds.
    fs::create_directories(home.models());
    e2e::write_file(home.models() / "libonnxruntime.so", std::string(1'000'001, 'x'));
    for (const vesk::models::ModelSpec* spec : vesk::models::core_set()) {
      for (const vesk::models::ModelFile& f : spec->files) {
        if (std::string_view(f.name) == "eng.traineddata") continue;
        e2e::write_file(home.models() / f.name, std::string(f.min_size, 'x'));
      }
    }
    const std::string script = std::string("exec \"$0\" models download ") + redirections;
    ProcessResult r = home.run_with(
        "/bin/sh", {"-c", script, VESK_BINARY}, "",
        {{"VESK_MODEL_HOST", server.base()}, {"http_proxy", ""}, {"HTTP_PROXY", ""},
         {"ALL_PROXY", ""}, {"all_proxy", ""}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(e2e::read_whole_file(home.models() / "eng.traineddata") == model)
        << "the model file was written to by something else";
  }
}

}  // namespace main_test
}  // namespace vesk::cli
