// Starts the real ONNX runtime for the tests: the library the build placed beside the vesk
// executable.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/fs.h"
#include "onnx/library.h"
#include "onnx/runtime.h"

namespace vesk::test_support {

inline std::filesystem::path built_runtime_library() {
  return std::filesystem::path(VESK_BINARY).parent_path() / onnx::kOnnxRuntimeLibrary;
}

inline std::filesystem::path onnx_test_model(const std::string& name) {
  return std::filesystem::path(VESK_TEST_DATA) / "onnx" / name;
}

// Starts the runtime once per process from the built library; fails the test when it cannot.
inline void start_test_runtime() {
  static const Status started = [] {
    ::setenv("ORT_DYLIB_PATH", built_runtime_library().c_str(), 1);
    Status st = onnx::onnxruntime_once("/nonexistent");
    ::unsetenv("ORT_DYLIB_PATH");
    return st;
  }();
  ASSERT_TRUE(started) << started.error();
}

}  // namespace vesk::test_support
