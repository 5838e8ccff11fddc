#include "onnx/runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/env.h"
#include "base/fs.h"
#include "base/standard_error.h"
#include "onnx/library.h"

namespace vesk::onnx {
namespace {

bool exists_at(const fs::path& p) { return file_size_of(p).has_value(); }

// The runtime's own log lines never reach the terminal.
void drop_log(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

// Parses "MAJOR.MINOR..." into a comparable number; 0 when unreadable.
long version_number(const char* v) {
  if (v == nullptr) return 0;
  char* end = nullptr;
  long major = std::strtol(v, &end, 10);
  if (end == v || *end != '.') return 0;
  const char* minor_start = end + 1;
  long minor = std::strtol(minor_start, &end, 10);
  if (end == minor_start) return 0;
  return major * 1000 + minor;
}

// The process-wide slot.
RuntimeSlot& slot() {
  static RuntimeSlot s;
  return s;
}

// Read only after a successful start, which the once-only primitive has published.
std::atomic<const Runtime*> started{nullptr};

}  // namespace

Result<Runtime> init_onnxruntime(const fs::path& dir, const std::optional<fs::path>& exe_dir) {
  fs::path candidate;
  if (auto env = env_text("ORT_DYLIB_PATH")) {
    candidate = *env;
  } else {
    candidate = dir / kOnnxRuntimeLibrary;
    if (!exists_at(candidate)) {
      if (auto beside = onnxruntime_beside(exe_dir)) candidate = *beside;
    }
  }
  if (!exists_at(candidate)) {
    return Err("onnxruntime library not found at " + candidate.string() +
               " (run `vesk models download`)");
  }

  // A bare file name would make dlopen search the system's library path instead of the file
  // that was found.
  std::string load_path = candidate.string();
  if (load_path.find('/') == std::string::npos) load_path = "./" + load_path;

  dlerror();
  void* lib = dlopen(load_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return Err(why ? why : "cannot load " + load_path);
  }
  using GetApiBaseFn = const OrtApiBase* (*)();
  dlerror();
  auto get_base = reinterpret_cast<GetApiBaseFn>(dlsym(lib, "OrtGetApiBase"));
  if (get_base == nullptr) {
    const char* why = dlerror();
    return Err(why ? why : load_path + ": OrtGetApiBase not found");
  }
  const OrtApiBase* base = get_base();
  if (base == nullptr) return Err("onnxruntime at " + candidate.string() + " has no API base");
  // An older library asked for a newer API version would complain on standard error, so the
  // version is checked first.
  const char* version = base->GetVersionString ? base->GetVersionString() : nullptr;
  if (version_number(version) < 1024) {
    return Err("onnxruntime at " + candidate.string() + " is version " +
               (version ? version : "unknown") + "; API version 24 needs 1.24 or newer");
  }
  const OrtApi* table = base->GetApi(kOrtApiVersion);
  if (table == nullptr) {
    return Err("onnxruntime at " + candidate.string() + " does not offer API version 24");
  }
  const OrtTable api(table);
  OrtEnv* env = nullptr;
  OrtStatus* st = VESK_ORT(api, CreateEnvWithCustomLogger)(drop_log, nullptr,
                                                           ORT_LOGGING_LEVEL_FATAL, "vesk", &env);
  if (st != nullptr) {
    std::string msg = VESK_ORT(api, GetErrorMessage)(st);
    VESK_ORT(api, ReleaseStatus)(st);
    return Err("onnxruntime environment: " + msg);
  }
  if (env == nullptr) return Err("onnxruntime environment: not created");
  return Runtime{lib, api, env};
}

const Result<Runtime>& RuntimeSlot::start(const fs::path& dir,
                                          const std::optional<fs::path>& exe_dir) {
  std::call_once(once_, [&] { outcome_ = init_onnxruntime(dir, exe_dir); });
  return outcome_;
}

Status onnxruntime_once(const fs::path& dir) {
  const Result<Runtime>& outcome = slot().start(dir, executable_dir());
  if (!outcome) return Err(outcome.error());
  started.store(&*outcome, std::memory_order_release);
  return {};
}

OrtTable ort() {
  const Runtime* rt = started.load(std::memory_order_acquire);
  if (rt == nullptr) {
    write_stderr("internal error: onnxruntime used before it was started\n");
    std::abort();
  }
  return rt->api;
}

OrtEnv* ort_env() {
  ort();
  return started.load(std::memory_order_acquire)->env;
}

}  // namespace vesk::onnx
