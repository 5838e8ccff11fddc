// The resident mode on any input stream: the line reader (with a small line bound, so that long
// lines are dropped and answered too) and the handling of each request on a pipeline without
// learned stages, as `--no-ml` runs it. Each reply is one line of JSON.
//
// Path requests name files of a scratch folder that the run works in (a text, an HTML page, a
// JSON document, an empty file); an input whose requests name a path with a "/" in it, or one
// starting with ".", is skipped, so that no run reads the machine's own files. The folder is the
// working folder from the set-up on, so the fuzzer is given its corpus folders as absolute paths.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "serve/request.h"
#include "serve/serve.h"

namespace {

constexpr size_t kMaxLineBytes = 512;

const vesk::Pipeline& pipeline() {
  static const vesk::Pipeline* loaded = [] {
    static char dir[] = "/tmp/vesk-serve-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    std::ofstream("note.txt") << "Meeting at 10:00 with alice@example.com about invoice 42.\n";
    std::ofstream("page.html") << "<html><body><h1>Title</h1><p>Some text &amp; more</p></body></html>";
    std::ofstream("data.json") << R"({"name": "x", "values": [1, 2, 3]})";
    std::ofstream("empty.bin");
    vesk::PipelineOptions options;
    options.cache_dir = std::filesystem::path(dir) / "cache";
    options.ml = false;
    options.ocr = false;
    return new vesk::Pipeline(vesk::load_pipeline(options));  // kept for the whole run
  }();
  return *loaded;
}

bool names_outside_path(std::string_view input) {
  size_t at = 0;
  while (at <= input.size()) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    auto req = vesk::parse_serve_request(input.substr(at, end - at));
    if (req && req->path && (req->path->find('/') != std::string::npos ||
                             req->path->empty() || req->path->front() == '.')) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Loads the pipeline once, before the first input; what it holds is used later.
  (void)pipeline();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (names_outside_path(input)) return 0;
  std::string copy(input);
  std::FILE* in = fmemopen(copy.data(), copy.size(), "rb");
  if (in == nullptr) return 0;  // fmemopen refuses an empty buffer on some systems
  vesk::ServeOptions options;
  options.max_line_bytes = kMaxLineBytes;
  auto reply_is_json = [](std::string_view line) -> vesk::Status {
    if (line.empty() || line.back() != '\n') std::abort();
    line.remove_suffix(1);
    if (line.find('\n') != std::string_view::npos) std::abort();
    auto v = vesk::json::parse(line);
    if (!v || !v->is_object()) std::abort();
    return {};
  };
  // Replies and errors alike are dropped: the target looks for crashes, hangs and
  // sanitizer reports.
  (void)vesk::serve_loop(pipeline(), in, reply_is_json, options);
  std::fclose(in);
  return 0;
}
