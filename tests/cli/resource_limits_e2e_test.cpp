// The program under resource limits that a user or a service manager may set (`prlimit`): a
// process limit too low for the runtime's worker threads, and address-space caps that leave no
// room for the worker threads or for a tokenizer. The commands must end with their results, a
// stage's warning or the command's error, never hang or abort. Every run is bounded by
// `timeout`, so a hang fails its test instead of stopping the suite.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "cli/e2e_test_support.h"
#include "onnx/onnx_test_support.h"
#include "labeler/labeler_test_support.h"
#include "support/text_model_cache.h"

namespace vesk::e2e {
namespace resource_limits_e2e_test {

// Far above a normal run of these commands, even on a busy machine.
constexpr const char* kRunSeconds = "240";
// The labeler's runtime is asked for this many threads per session, whatever the processor
// count: its pool then needs threads the limits below do not leave.
constexpr const char* kManyThreads = "200";
// The scripted labeler's result for any text.
const std::string kCatLabel =
    "{\"item\":\"--text\",\"label\":{\"tags\":[\"big-cat\"],\"title\":\"Cat\"}}\n";

#define SKIP_WITHOUT_LIMIT_TOOLS()                                                            \
  if (!fs::exists("/usr/bin/prlimit") || !fs::exists("/usr/bin/timeout") ||                   \
      !fs::exists("/usr/bin/setpriv"))                                                        \
  GTEST_SKIP() << "prlimit, timeout or setpriv missing"

// `args` of the program under `limits` (prlimit options) and at most kRunSeconds long; as the
// unprivileged user 65534 when `unprivileged` is set and the test runs as root (a process limit
// does not hold for root).
ProcessResult run_limited(const Home& home, const std::vector<std::string>& limits,
                          bool unprivileged, const std::vector<std::string>& args,
                          std::map<std::string, std::string> env = {}) {
  std::vector<std::string> cmd = {"--kill-after=10", kRunSeconds};
  if (unprivileged && ::geteuid() == 0) {
    for (const char* a : {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}) {
      cmd.emplace_back(a);
    }
  }
  cmd.emplace_back("/usr/bin/prlimit");
  cmd.insert(cmd.end(), limits.begin(), limits.end());
  cmd.emplace_back("--");
  cmd.emplace_back(VESK_BINARY);
  cmd.insert(cmd.end(), args.begin(), args.end());
  return home.run_with("/usr/bin/timeout", cmd, "", std::move(env));
}

class LabelerUnderLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::LabelerFiles f;
    f.padded = true;
    test_support::lay_labeler_models(home_.models(), f);
    // The unprivileged user reads the model cache.
    fs::permissions(home_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  }
  Home home_;
};

// The runtime's pool starts its threads one by one; when the process limit refuses one, the pool
// used to wait for ever on those already started. The sessions now run on the calling thread.
TEST_F(LabelerUnderLimits, ProcessLimitTooLowForWorkerThreads) {
  SKIP_WITHOUT_LIMIT_TOOLS();
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the leak check at exit needs a task of its own";
#endif
  // The unprivileged user must be able to start the program at all.
  ProcessResult probe = run_limited(home_, {}, true, {"--version"});
  if (probe.status != 0) GTEST_SKIP() << "the program cannot run as user 65534: " << probe.err;

  ProcessResult r = run_limited(home_, {"--nproc=4"}, true,
                                {"label", "--offline", "--compact", "--text", "hi"},
                                {{"VESK_THREADS", kManyThreads}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kCatLabel);
}

// An address-space cap with room for the models but not for 199 thread stacks of 8 MiB: the same
// wait for ever in the pool, in `classify --label`, which loads the vision tower as well.
TEST_F(LabelerUnderLimits, AddressSpaceCapTooTightForWorkerThreads) {
  SKIP_WITHOUT_LIMIT_TOOLS();
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  ProcessResult r =
      run_limited(home_, {"--as=1000000000", "--stack=8388608"}, false,
                  {"classify", "--label", "--offline", "--compact", "--text", "meeting notes"},
                  {{"VESK_THREADS", kManyThreads}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "warning: text model not downloaded (run `vesk models download`)\n"
            "warning: image model not downloaded (run `vesk models download`)\n"
            "warning: ocr models not downloaded (run `vesk models download`)\n");
  auto rec = json::parse(r.out);
  ASSERT_TRUE(rec) << r.out;
  EXPECT_EQ(*rec->find("caption"), json::Value("Cat"));
}

// Caps around what loading the labeler and labeling need: whichever step runs out of memory (the
// tokenizer, a session, the prompt's first decoder runs), the command ends with one error line,
// never an abort.
TEST_F(LabelerUnderLimits, AddressSpaceCapsEndInAnError) {
  SKIP_WITHOUT_LIMIT_TOOLS();
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  for (const char* cap : {"--as=600000000", "--as=700000000", "--as=800000000", "--as=900000000"}) {
    ProcessResult r =
        run_limited(home_, {cap}, false, {"label", "--offline", "--compact", "--text", "hi"});
    if (r.status == 0) {
      EXPECT_EQ(r.out, kCatLabel) << cap;
      continue;
    }
    EXPECT_EQ(r.status, 1) << cap << ": " << r.err;
    EXPECT_EQ(r.out, "") << cap;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << cap << ": " << r.err;
    EXPECT_THAT(r.err, ::testing::StartsWith("error: ")) << cap;
    EXPECT_THAT(r.err, ::testing::AnyOf(::testing::EndsWith(": out of memory\n"),
                                        ::testing::EndsWith("std::bad_alloc\n")))
        << cap;
  }
}

// A cap that leaves no room for the 33 MB Gemma tokenizer: loading it is the command's error or
// the text stage's warning, where the escaped allocation failure used to abort the process.
TEST(TextModelUnderLimits, TokenizerTooLargeForTheAddressSpace) {
  SKIP_WITHOUT_LIMIT_TOOLS();
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  ASSERT_TRUE(test_support::installed(test_support::gemma3_tokenizer_file()));
  ASSERT_TRUE(test_support::installed(test_support::built_runtime_library()));
  Home home;
  test_support::lay_gemma_model(home.models(), "gemma_echo.onnx",
                                test_support::gemma3_tokenizer_file());
  const std::string tokenizer =
      (home.models() / std::string(models::embeddinggemma_spec().files.back().name)).string();
  const std::string failure = "load " + tokenizer + ": out of memory\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"embed", "--query", "hi"}, 1, "error: " + failure},
      {{"classify", "--offline", "--compact", "--text", "hi"}, 0,
       "warning: text model unavailable: " + failure +
           "warning: image model not downloaded (run `vesk models download`)\n"
           "warning: ocr models not downloaded (run `vesk models download`)\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run_limited(home, {"--as=130000000"}, false, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

}  // namespace resource_limits_e2e_test
}  // namespace vesk::e2e
