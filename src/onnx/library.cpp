#include "onnx/library.h"

#include "base/env.h"
#include "base/fs.h"

namespace vesk::onnx {

std::optional<std::filesystem::path> onnxruntime_beside(
    const std::optional<std::filesystem::path>& exe_dir) {
  if (!exe_dir) return std::nullopt;
  std::filesystem::path p = *exe_dir / kOnnxRuntimeLibrary;
  auto size = file_size_of(p);
  if (!size || *size <= kOnnxRuntimeLibraryMinSize) return std::nullopt;
  return p;
}

bool onnxruntime_present(const std::filesystem::path& dir,
                         const std::optional<std::filesystem::path>& exe_dir) {
  auto size = file_size_of(dir / kOnnxRuntimeLibrary);
  if (size && *size > kOnnxRuntimeLibraryMinSize) return true;
  return onnxruntime_beside(exe_dir).has_value();
}

bool onnxruntime_present(const std::filesystem::path& dir) {
  return onnxruntime_present(dir, executable_dir());
}

}  // namespace vesk::onnx
