// Tokenizer timings for bench/tokenizer_vs_reference.sh: load time of a tokenizer file and
// encode throughput over the texts of a JSON list, on one core.
//
//   tokenizer_bench TOKENIZER.json TEXTS.json...
// prints one line per measurement: "<what> <seconds> <details>".
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "tokenizer/tokenizer.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  if (argc < 3) {
    std::fprintf(stderr, "usage: tokenizer_bench TOKENIZER.json TEXTS.json...\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto tok = tokenizer::Tokenizer::from_file(argv[1]);
  if (!tok) {
    std::fprintf(stderr, "load %s: %s\n", argv[1], tok.error().c_str());
    return 1;
  }
  std::printf("load %.3f\n", seconds_since(start));
  for (int i = 2; i < argc; ++i) {
    auto text = read_file(argv[i]);
    auto list = text ? json::parse(*text) : Result<json::Value>(Err("unreadable"));
    if (!list || !list->is_array()) {
      std::fprintf(stderr, "read %s: not a JSON list\n", argv[i]);
      return 1;
    }
    std::vector<std::string> texts;
    size_t bytes = 0;
    for (const auto& v : list->as_array()) texts.push_back(v.as_string()), bytes += texts.back().size();
    start = std::chrono::steady_clock::now();
    size_t ids = 0;
    for (const auto& t : texts) ids += tok->encode(t, true)->ids.size();
    double s = seconds_since(start);
    std::printf("encode %.3f texts=%zu bytes=%zu ids=%zu MB/s=%.2f file=%s\n", s, texts.size(), bytes,
                ids, bytes / s / 1e6, argv[i]);
  }
  return 0;
}
