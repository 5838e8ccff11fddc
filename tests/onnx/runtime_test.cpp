#include "onnx/runtime.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "models/model_test_support.h"
#include "onnx/library.h"
#include "onnx/onnx_test_support.h"

namespace vesk::onnx {
namespace runtime_test {

using test_support::make_file;
using test_support::ScopedEnv;
using test_support::TempDir;

std::string not_found(const fs::path& p) {
  return "onnxruntime library not found at " + p.string() + " (run `vesk models download`)";
}

TEST(RuntimeStart, LocatesLibraryInOrder) {
  TempDir cache, exe;
  ScopedEnv unset("ORT_DYLIB_PATH", std::nullopt);

  // Nothing anywhere: the cache directory's path is reported.
  auto r = init_onnxruntime(cache.path(), exe.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), not_found(cache.path() / "libonnxruntime.so"));

  // A library of exactly 1,000,000 bytes beside the executable is not a candidate.
  make_file(exe.path() / "libonnxruntime.so", 1'000'000);
  EXPECT_FALSE(onnxruntime_present(cache.path(), exe.path()));
  r = init_onnxruntime(cache.path(), exe.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), not_found(cache.path() / "libonnxruntime.so"));

  // One byte more and it is chosen (and fails to load: the loader names it).
  make_file(exe.path() / "libonnxruntime.so", 1'000'001);
  EXPECT_TRUE(onnxruntime_present(cache.path(), exe.path()));
  r = init_onnxruntime(cache.path(), exe.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find((exe.path() / "libonnxruntime.so").string()), std::string::npos)
      << r.error();

  // A zero-byte library in the cache is chosen by the start but does not count as present.
  fs::remove(exe.path() / "libonnxruntime.so");
  make_file(cache.path() / "libonnxruntime.so", 0);
  EXPECT_FALSE(onnxruntime_present(cache.path(), exe.path()));
  r = init_onnxruntime(cache.path(), exe.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find((cache.path() / "libonnxruntime.so").string()), std::string::npos);
  EXPECT_EQ(r.error().find("not found"), std::string::npos) << r.error();
}

TEST(RuntimeStart, ExplicitPathIsNeverSearchedElsewhere) {
  TempDir cache;
  fs::copy_file(test_support::built_runtime_library(), cache.path() / "libonnxruntime.so");
  const fs::path missing = cache.path() / "missing.so";
  ScopedEnv env("ORT_DYLIB_PATH", missing.string());
  auto r = init_onnxruntime(cache.path(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), not_found(missing));
}

TEST(RuntimeStart, LibraryWithoutEntryPoint) {
  TempDir cache;
  const char* libz = "/lib/x86_64-linux-gnu/libz.so.1";
  if (!fs::exists(libz)) GTEST_SKIP() << "no libz";
  ScopedEnv env("ORT_DYLIB_PATH", libz);
  auto r = init_onnxruntime(cache.path(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("OrtGetApiBase"), std::string::npos) << r.error();
}

TEST(RuntimeStart, FailedStartIsStoredOnce) {
  TempDir a, b;
  RuntimeSlot slot;
  const fs::path missing = a.path() / "nope.so";
  {
    ScopedEnv env("ORT_DYLIB_PATH", missing.string());
    const auto& first = slot.start(a.path(), std::nullopt);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), not_found(missing));
  }
  // A usable library appears later and another directory is passed: the stored failure stays.
  fs::copy_file(test_support::built_runtime_library(), b.path() / "libonnxruntime.so");
  const auto& second = slot.start(b.path(), std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), not_found(missing));
}

TEST(RuntimeStart, RealLibraryStartsSilently) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  test_support::start_test_runtime();
  const Status started = onnxruntime_once("/elsewhere");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string errs = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(started) << started.error();
  EXPECT_EQ(out, "");
  EXPECT_EQ(errs, "");
  EXPECT_NE(ort_env(), nullptr);
}

}  // namespace runtime_test
}  // namespace vesk::onnx
