// Cost of the learned text branch per short item, apart from the model: tokenising, the input
// tensors, the head's scoring and the document embedding, measured with a tiny echo encoder
// whose own run costs next to nothing.
//
//   text_head_bench [--benchmark_filter=...]
// Needs the source tree's tests/data (found beside this file) and the ONNX runtime library
// beside the executable (the build puts it there).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/fs.h"
#include "taxonomy/taxonomy.h"
#include "text_head/head.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk;

const fs::path kData = fs::path(__FILE__).parent_path().parent_path() / "tests" / "data";

// A model cache holding the echo encoder and a WordPiece tokenizer under bge-small's file names.
struct Fixture {
  fs::path dir;
  std::optional<text_head::TextHead> head;

  Fixture() {
    dir = fs::temp_directory_path() / ("vesk-text-head-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const models::ModelSpec& bge = models::bge_small_spec();
    fs::copy_file(kData / "text_head" / "bert_echo.onnx", dir / bge.files.front().name,
                  fs::copy_options::overwrite_existing);
    fs::copy_file(kData / "tokenizer" / "bert.json", dir / bge.files.back().name,
                  fs::copy_options::overwrite_existing);
    auto h = text_head::load_text_head(dir, builtin_taxonomy());
    if (!h) {
      std::fprintf(stderr, "text head: %s\n", h.error().c_str());
      std::exit(1);
    }
    head = std::move(*h);
  }
  ~Fixture() {
    head.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

const std::string kShortItem = "Invoice #2024-031 for consulting services, due within 30 days.";

void BM_ScoreShortItem(benchmark::State& state) {
  const auto& head = *fixture().head;
  for (auto _ : state) {
    auto s = text_head::score_text_head(head, kShortItem, 1.0f);
    benchmark::DoNotOptimize(s);
  }
  state.counters["categories"] = static_cast<double>(head.categories.size());
}
BENCHMARK(BM_ScoreShortItem)->Unit(benchmark::kMicrosecond);

void BM_EmbedShortItem(benchmark::State& state) {
  const auto& head = *fixture().head;
  for (auto _ : state) {
    auto e = text_head::embed_item_text(head, kShortItem);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_EmbedShortItem)->Unit(benchmark::kMicrosecond);

// The tokenizer alone, for one prefixed short item.
void BM_TokenizeShortItem(benchmark::State& state) {
  const auto& enc = fixture().head->encoder;
  const std::string input = text_head::classification_input(enc, kShortItem);
  for (auto _ : state) {
    auto e = enc.tokenizer.encode(input, true);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_TokenizeShortItem)->Unit(benchmark::kMicrosecond);

// The echo model's run alone on ready tensors: what the branch's figures above include of the
// model (twice per scored item).
void BM_ModelRunOnly(benchmark::State& state) {
  const auto& enc = fixture().head->encoder;
  auto tokens = enc.tokenizer.encode(text_head::classification_input(enc, kShortItem), true);
  std::vector<int64_t> ids(tokens->ids.begin(), tokens->ids.end());
  std::vector<int64_t> mask(ids.size(), 1);
  const int64_t shape[] = {1, static_cast<int64_t>(ids.size())};
  auto ids_t = onnx::tensor_i64(ids, shape);
  auto mask_t = onnx::tensor_i64(mask, shape);
  const onnx::NamedInput in[] = {{"input_ids", &*ids_t}, {"attention_mask", &*mask_t}};
  for (auto _ : state) {
    auto out = enc.session.run(in);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ModelRunOnly)->Unit(benchmark::kMicrosecond);

// The head's own arithmetic: dot products, softmax and votes for one embedding.
void BM_HeadVotes(benchmark::State& state) {
  const auto& head = *fixture().head;
  const std::vector<float> e(head.centroids.empty() ? 384 : head.centroids.front().size(), 0.05f);
  for (auto _ : state) {
    auto v = text_head::head_votes(head.categories, head.centroids, e, 1.0f);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_HeadVotes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
