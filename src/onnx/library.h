// The ONNX runtime's shared library on disk: its file name, and whether a usable one is present
// in the model cache directory or beside the executable. Only file metadata is read; nothing is
// loaded (runtime.h starts the runtime). Thread-safe: the functions keep no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vesk::onnx {

// The library's file name, and the size a file of that name must exceed to count as the library
// (a smaller one is an unfinished download or a stand-in).
inline constexpr std::string_view kOnnxRuntimeLibrary = "libonnxruntime.so";
inline constexpr uint64_t kOnnxRuntimeLibraryMinSize = 1'000'000;

// `libonnxruntime.so` in `exe_dir` when it exists and is larger than 1,000,000 bytes.
std::optional<std::filesystem::path> onnxruntime_beside(
    const std::optional<std::filesystem::path>& exe_dir);

// True when `dir/libonnxruntime.so` is larger than 1,000,000 bytes, or else when one is found
// beside the executable (`exe_dir`; the running executable's folder by default).
bool onnxruntime_present(const std::filesystem::path& dir);
bool onnxruntime_present(const std::filesystem::path& dir,
                         const std::optional<std::filesystem::path>& exe_dir);

}  // namespace vesk::onnx
