// Cost of the learned text branch per short item, apart from the model: tokenising, the input
// tensors, the head's scoring and the document embedding, measured with a tiny echo encoder
// whose own run costs next to nothing. BM_LearnedTextStage* time the item road's whole learned
// step (head votes, document embedding, the embedding entry) as classification runs it, with
// the bge layout and, when the setup fetched it, the Gemma layout with the real Gemma 3
// tokenizer and the bag-of-tokens encoder.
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
#include "pipeline/text_learned.h"
#include "taxonomy/taxonomy.h"
#include "text_head/head.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk;

const fs::path kData = fs::path(__FILE__).parent_path().parent_path() / "tests" / "data";

// A model cache holding a tiny encoder and a tokenizer under the file names of `spec`.
struct Fixture {
  fs::path dir;
  std::optional<text_head::TextHead> head;

  explicit Fixture(const models::ModelSpec& spec = models::bge_small_spec(),
                   const fs::path& model = kData / "text_head" / "bert_echo.onnx",
                   const fs::path& tokenizer = kData / "tokenizer" / "bert.json") {
    dir = fs::temp_directory_path() /
          ("vesk-text-head-bench-" + std::to_string(::getpid()) + "-" + std::string(spec.id));
    fs::create_directories(dir);
    fs::copy_file(model, dir / spec.files.front().name, fs::copy_options::overwrite_existing);
    fs::copy_file(tokenizer, dir / spec.files.back().name, fs::copy_options::overwrite_existing);
    auto h = text_head::load_text_head(dir, builtin_taxonomy(), spec,
                                       text_head::start_tokenizer_load(dir, spec));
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

// A model's run alone on ready tensors for one prefixed short item: what the branch's figures
// include of the model (twice per scored item). The branch's own cost is the difference.
void model_run_only(benchmark::State& state, const text_head::TextEncoder& enc) {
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
void BM_ModelRunOnly(benchmark::State& state) { model_run_only(state, fixture().head->encoder); }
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

// The item road's learned step for one short item that the head scores.
void learned_stage(benchmark::State& state, const text_head::TextHead& head) {
  Pipeline p;
  // The pipeline shares the fixture's head without owning it.
  p.text_head = std::shared_ptr<const TextHead>(std::shared_ptr<void>(), &head);
  const std::vector<SecretHit> no_hits;
  for (auto _ : state) {
    LearnedText learned = run_learned_text_stage(p, kShortItem, 1.0f, TextSettlement{}, no_hits);
    benchmark::DoNotOptimize(learned);
  }
}

void BM_LearnedTextStageBge(benchmark::State& state) { learned_stage(state, *fixture().head); }
BENCHMARK(BM_LearnedTextStageBge)->Unit(benchmark::kMicrosecond);

// The Gemma layout, or nullptr when the setup did not fetch the Gemma 3 tokenizer.
const text_head::TextHead* gemma_head() {
  static const std::optional<Fixture> gemma = []() -> std::optional<Fixture> {
    const fs::path tokenizer =
        kData.parent_path().parent_path() / ".deps" / "tokenizers" / "gemma3" / "tokenizer.json";
    if (!fs::exists(tokenizer)) return std::nullopt;
    return std::optional<Fixture>(std::in_place, models::embeddinggemma_spec(),
                                  kData / "text_head" / "gemma_bag.onnx", tokenizer);
  }();
  return gemma ? &*gemma->head : nullptr;
}

void BM_LearnedTextStageGemma(benchmark::State& state) {
  if (!gemma_head()) return state.SkipWithError("no Gemma 3 tokenizer under .deps");
  learned_stage(state, *gemma_head());
}
BENCHMARK(BM_LearnedTextStageGemma)->Unit(benchmark::kMicrosecond);

// Its parts: the Gemma tokenizer on one prefixed item, and one run of the bag encoder.
void BM_GemmaTokenizeShortItem(benchmark::State& state) {
  if (!gemma_head()) return state.SkipWithError("no Gemma 3 tokenizer under .deps");
  const auto& enc = gemma_head()->encoder;
  const std::string input = text_head::classification_input(enc, kShortItem);
  for (auto _ : state) {
    auto e = enc.tokenizer.encode(input, true);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_GemmaTokenizeShortItem)->Unit(benchmark::kMicrosecond);

void BM_GemmaEncodeShortItem(benchmark::State& state) {
  if (!gemma_head()) return state.SkipWithError("no Gemma 3 tokenizer under .deps");
  const auto& enc = gemma_head()->encoder;
  const std::string input[] = {text_head::classification_input(enc, kShortItem)};
  for (auto _ : state) {
    auto e = text_head::encode_texts(enc, input);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_GemmaEncodeShortItem)->Unit(benchmark::kMicrosecond);

void BM_GemmaModelRunOnly(benchmark::State& state) {
  if (!gemma_head()) return state.SkipWithError("no Gemma 3 tokenizer under .deps");
  model_run_only(state, gemma_head()->encoder);
}
BENCHMARK(BM_GemmaModelRunOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
