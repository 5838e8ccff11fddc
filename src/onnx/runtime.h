// Locating and starting the ONNX runtime.
//
// The runtime is not linked in: its shared library is found at run time (ORT_DYLIB_PATH, the
// model cache directory, the executable's folder), loaded with dlopen once per process, asked
// for its C interface at API version 24, and given one process-wide environment whose logging
// is dropped. The outcome of that start (ready, or an error text) is stored once and only read
// afterwards; a failed start is never retried within the process.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

namespace vesk::onnx {

namespace fs = std::filesystem;

// The C API version the program is written against: the one the runtime it downloads (1.24.2)
// offers. The runtime is asked for exactly this version, never for the header's own.
inline constexpr uint32_t kOrtApiVersion = 24;
// The header in use must declare every part of that version (a newer header is fine: its later
// functions are simply not called).
static_assert(kOrtApiVersion <= ORT_API_VERSION,
              "the ONNX Runtime header is older than the C API version the program asks for");

// The last member of OrtApi in a table of version kOrtApiVersion. The runtime's table ends there,
// so a call through any later member would read past it. Found in onnxruntime_c_api.h (API 29):
// the members are only ever appended, and this is the last one documented "\since Version 1.24";
// the one after it, RunOptionsEnableProfiling, is the first documented "\since Version 1.25".
inline constexpr size_t kOrtLastMemberOffset =
    offsetof(OrtApi, GetTensorElementTypeAndShapeDataReference);
static_assert(kOrtApiVersion == 24, "kOrtLastMemberOffset names the last member of version 24");

// The runtime's function table. Its members are reached only through VESK_ORT, so that every
// member called is checked at compile time to be part of the version asked for. Copyable; the
// table itself belongs to the runtime and lives as long as the process.
class OrtTable {
 public:
  OrtTable() = default;
  explicit OrtTable(const OrtApi* api) : api_(api) {}

  // The table, for VESK_ORT only: `kOffset` is the offset of the member about to be read.
  template <size_t kOffset>
  const OrtApi& checked() const {
    static_assert(kOffset <= kOrtLastMemberOffset,
                  "this OrtApi member is newer than the C API version the program asks for");
    return *api_;
  }

 private:
  const OrtApi* api_ = nullptr;
};

// The function `member` of the OrtTable `table`, refused at compile time when the member is not
// part of version kOrtApiVersion: VESK_ORT(api, CreateSession)(env, path, options, &session).
#define VESK_ORT(table, member) ((table).template checked<offsetof(OrtApi, member)>().member)

// What a successful start leaves behind; valid until the process ends.
struct Runtime {
  void* library = nullptr;
  OrtTable api;
  OrtEnv* env = nullptr;
};

// The start itself, without storing its outcome: picks the library (ORT_DYLIB_PATH unchanged;
// else dir/libonnxruntime.so when something exists there; else one beside `exe_dir`, as
// onnxruntime_beside (library.h) finds it; else the cache directory's path), loads it and creates
// the environment.
// Errors: "onnxruntime library not found at {} (run `vesk models download`)", the dynamic
// loader's message, a version mismatch, or a failed environment creation.
Result<Runtime> init_onnxruntime(const fs::path& dir, const std::optional<fs::path>& exe_dir);

// A once-only start: the first call of `start` runs init_onnxruntime and stores its outcome;
// every later call returns that outcome without looking at the file system. Thread-safe.
class RuntimeSlot {
 public:
  const Result<Runtime>& start(const fs::path& dir, const std::optional<fs::path>& exe_dir);

 private:
  std::once_flag once_;
  Result<Runtime> outcome_ = Err("onnxruntime not started");
};

// Runs init_onnxruntime(dir, executable_dir()) the first time any caller asks and returns the
// stored outcome to every caller; the directory of later calls is ignored. Thread-safe.
Status onnxruntime_once(const fs::path& dir);

// The started runtime's C interface and environment. Only valid after onnxruntime_once has
// succeeded (callers go through it first); calling them before is a programming error.
OrtTable ort();
OrtEnv* ort_env();

}  // namespace vesk::onnx
