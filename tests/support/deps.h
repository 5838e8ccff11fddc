// Files that scripts/setup installs for the tests under the build's VESK_DEPS_DIR (the real Gemma 3
// and Qwen 3 tokenizers, the PP-OCRv4 models), and a check for set-up files in general. The set-up
// always installs them, so a test that needs one fails when it is missing, naming the file; it
// never skips.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace vesk::test_support {

inline std::filesystem::path deps_dir() { return VESK_DEPS_DIR; }

inline std::filesystem::path gemma3_tokenizer_file() {
  return deps_dir() / "tokenizers" / "gemma3" / "tokenizer.json";
}

inline std::filesystem::path qwen3_tokenizer_file() {
  return deps_dir() / "tokenizers" / "qwen3" / "tokenizer.json";
}

inline std::filesystem::path ppocr_models_dir() { return deps_dir() / "ocr-models"; }

// Success when `file` exists; otherwise a failure that says so. Use: ASSERT_TRUE(installed(f)).
inline ::testing::AssertionResult installed(const std::filesystem::path& file) {
  if (std::filesystem::exists(file)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << file << " is missing (scripts/setup installs it)";
}

}  // namespace vesk::test_support
