#include "models/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/model_test_support.h"
#include "models/models_cmd.h"

namespace vesk::models {
namespace {

using ::testing::ElementsAre;
using testing::make_file;
using testing::ScopedEnv;
using testing::TempDir;

TEST(ModelStatuses, EmptyCacheAndRuntimeBesideTheExecutable) {
  TempDir cache, exe;
  auto rows = model_statuses(cache.path(), exe.path());
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (ModelStatus{"onnxruntime-1.24.2", "inference-runtime", "MIT", 0, false}));
  EXPECT_EQ(rows[1].id, "embeddinggemma-300m");
  EXPECT_EQ(rows[4].id, "tesseract");
  for (const auto& r : rows) {
    EXPECT_EQ(r.bytes, 0u) << r.id;
    EXPECT_FALSE(r.downloaded) << r.id;
  }
  // A small library in the cache loses to a large one beside the executable.
  make_file(cache.path() / "libonnxruntime.so", 500);
  make_file(exe.path() / "libonnxruntime.so", 1'000'001);
  rows = model_statuses(cache.path(), exe.path());
  EXPECT_EQ(rows[0].bytes, 1'000'001u);
  EXPECT_TRUE(rows[0].downloaded);
  // Without one beside it, the cache's own file is measured.
  rows = model_statuses(cache.path(), std::nullopt);
  EXPECT_EQ(rows[0].bytes, 500u);
  EXPECT_FALSE(rows[0].downloaded);
}

TEST(ModelStatuses, PartialModelsCountExistingBytes) {
  TempDir cache;
  make_file(cache.path() / "mobileclip2-s2.vision.onnx", 60'000'000);  // tokenizer missing
  make_file(cache.path() / "ppocrv6-det.onnx", 5'000'000);
  make_file(cache.path() / "ppocrv6-rec.onnx", 15'000'000);
  make_file(cache.path() / "ppocrv6-keys.txt", 10);  // short: counted, not complete
  make_file(cache.path() / "qwen35-tokenizer.json", 7);
  auto rows = model_statuses(cache.path(), std::nullopt);
  EXPECT_EQ(rows[2].bytes, 60'000'000u);
  EXPECT_FALSE(rows[2].downloaded);
  EXPECT_EQ(rows[3].bytes, 20'000'010u);
  EXPECT_FALSE(rows[3].downloaded);
  make_file(cache.path() / "ppocrv6-keys.txt", 50'000);
  EXPECT_TRUE(model_statuses(cache.path(), std::nullopt)[3].downloaded);
  EXPECT_EQ(labeler_status(cache.path()),
            (ModelStatus{"qwen3.5-0.8b", "vision-language (labeling)", "Apache-2.0", 7, false}));
}

TEST(Prune, RetiredFilesAndFolder) {
  TempDir cache;
  const auto& d = cache.path();
  make_file(d / "embeddinggemma-300m.int8.onnx", 10);  // current: never touched
  EXPECT_TRUE(prune_models(d, false, false).empty());

  make_file(d / "florence2-tokenizer.json", 5);
  make_file(d / "florence2-encoder.int8.onnx", 6);
  fs::create_directories(d / "dml" / "sub");
  make_file(d / "dml" / "a", 3);
  make_file(d / "dml" / "sub" / "b", 4);
  const std::vector<PruneEntry> expected = {{"florence2-encoder.int8.onnx", 6, "retired"},
                                            {"florence2-tokenizer.json", 5, "retired"},
                                            {"dml", 7, "retired"}};
  // A dry run lists the same entries as the real run, and only the real run removes them.
  EXPECT_EQ(prune_models(d, true, true), expected);
  EXPECT_TRUE(fs::exists(d / "dml" / "sub" / "b"));
  EXPECT_EQ(prune_models(d, false, false), expected);
  EXPECT_FALSE(fs::exists(d / "dml"));
  EXPECT_FALSE(fs::exists(d / "florence2-tokenizer.json"));
  EXPECT_TRUE(fs::exists(d / "embeddinggemma-300m.int8.onnx"));
  EXPECT_TRUE(prune_models(d, false, false).empty());
}

TEST(Prune, NeverFollowsLinksOutOfTheCache) {
  TempDir cache, outside;
  const auto& d = cache.path();
  make_file(outside.path() / "precious", 1000);
  fs::create_directories(outside.path() / "tree");
  make_file(outside.path() / "tree" / "keep", 50);
  fs::create_symlink(outside.path() / "precious", d / "florence2-tokenizer.json");
  fs::create_symlink(outside.path() / "tree", d / "dml");
  auto entries = prune_models(d, false, false);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "dml");
  EXPECT_EQ(entries[1].bytes, (outside.path() / "tree").string().size());  // the link itself
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "dml")));
  EXPECT_EQ(fs::file_size(outside.path() / "precious"), 1000u);
  EXPECT_TRUE(fs::exists(outside.path() / "tree" / "keep"));

  // Links inside a retired folder are removed, not followed, and add only their own size.
  fs::create_directories(d / "dml");
  make_file(d / "dml" / "f", 3);
  fs::create_symlink(outside.path() / "tree", d / "dml" / "link");
  const uint64_t link_size = (outside.path() / "tree").string().size();
  EXPECT_EQ(dir_size(d / "dml"), 3 + link_size);
  prune_models(d, false, false);
  EXPECT_FALSE(fs::exists(d / "dml"));
  EXPECT_TRUE(fs::exists(outside.path() / "tree" / "keep"));
}

TEST(Prune, DeepDropsUnreachableFallbacks) {
  TempDir cache;
  const auto& d = cache.path();
  make_file(d / "clip-vit-base-patch32.int8.onnx", 11);
  make_file(d / "clip-vit-base-patch32.tokenizer.json", 12);
  make_file(d / "bge-small-en-v1.5.int8.onnx", 13);
  make_file(d / "mobileclip2-s2.text.onnx", 14);
  make_file(d / "mobileclip2-s2.vision.onnx", 60'000'000);
  make_file(d / "taxonomy.json", 2);
  // MobileCLIP2 incomplete, no Gemma, custom taxonomy present: nothing is redundant.
  EXPECT_TRUE(prune_models(d, true, true).empty());
  EXPECT_TRUE(prune_models(d, false, true).empty());

  make_file(d / "mobileclip2-s2.tokenizer.json", 1'000'000);
  for (const ModelFile& f : embeddinggemma_spec().files) make_file(d / f.name, f.min_size);
  fs::remove(d / "taxonomy.json");
  EXPECT_THAT(prune_models(d, true, true),
              ElementsAre(PruneEntry{"clip-vit-base-patch32.int8.onnx", 11, "redundant"},
                          PruneEntry{"clip-vit-base-patch32.tokenizer.json", 12, "redundant"},
                          PruneEntry{"bge-small-en-v1.5.int8.onnx", 13, "redundant"},
                          PruneEntry{"mobileclip2-s2.text.onnx", 14, "redundant"}));
  EXPECT_EQ(prune_models(d, false, false).size(), 0u);
}

TEST(ModelsCommand, StatusLayout) {
  const std::vector<ModelStatus> rows = {
      {"onnxruntime-1.24.2", "inference-runtime", "MIT", 0, false},
      {"embeddinggemma-300m", "text-embedding", "Gemma", 1'500'000, true},
      {"mobileclip2-s2", "image-zeroshot", "Apple ASCL / MIT (open_clip)", 123'456'789'012, false},
  };
  const ModelStatus labeler{"qwen3.5-0.8b", "vision-language (labeling)", "Apache-2.0", 0, false};
  EXPECT_EQ(format_status("/c/models", rows, labeler),
            "model cache: /c/models\n"
            "  onnxruntime-1.24.2       inference-runtime                0.0 MB  MISSING  [MIT]\n"
            "  embeddinggemma-300m      text-embedding                   1.5 MB  present  [Gemma]\n"
            "  mobileclip2-s2           image-zeroshot              123456.8 MB  MISSING  "
            "[Apple ASCL / MIT (open_clip)]\n"
            "  qwen3.5-0.8b             vision-language (labeling)       0.0 MB  optional  "
            "[Apache-2.0]\n");
  ModelStatus present = labeler;
  present.downloaded = true;
  EXPECT_THAT(format_status("/c", {}, present), ::testing::HasSubstr("  present  [Apache-2.0]"));
}

TEST(ModelsCommand, PruneOutputs) {
  EXPECT_EQ(format_prune("/c/models", {}, false), "nothing to prune (/c/models)\n");
  EXPECT_EQ(format_prune_json({}, true), "{\"dry_run\":true,\"freed_bytes\":0,\"removed\":[]}\n");
  const std::vector<PruneEntry> entries = {
      {"dml", 7, "retired"},
      {"clip-vit-base-patch32.tokenizer.json", 2'550'000, "redundant"},
      {"a-name-that-is-longer-than-thirty-eight-chars.onnx", 100'000'000, "retired"},
  };
  EXPECT_EQ(format_prune("/c", entries, false),
            "  removed dml                                         0.0 MB  [retired]\n"
            "  removed clip-vit-base-patch32.tokenizer.json        2.5 MB  [redundant]\n"
            "  removed a-name-that-is-longer-than-thirty-eight-chars.onnx    100.0 MB  [retired]\n"
            "102.6 MB freed\n");
  EXPECT_EQ(format_prune("/c", std::span(entries).first(1), true),
            "  would remove dml                                         0.0 MB  [retired]\n"
            "0.0 MB reclaimable\n");
  EXPECT_EQ(format_prune_json(std::span(entries).first(2), true),
            "{\"dry_run\":true,\"freed_bytes\":2550007,\"removed\":[{\"bytes\":7,\"name\":\"dml\","
            "\"reason\":\"retired\"},{\"bytes\":2550000,\"name\":\"clip-vit-base-patch32.tokenizer."
            "json\",\"reason\":\"redundant\"}]}\n");
}

TEST(ModelsCommand, RunsAgainstTheCacheDirectory) {
  TempDir home;
  ScopedEnv env("KELVO_VESK_HOME", home.path().string());
  const fs::path dir = home.path() / "models";
  EXPECT_EQ(run_models_path(), dir.string() + "\n");
  EXPECT_EQ(run_models_prune(true, false, false), "nothing to prune (" + dir.string() + ")\n");
  fs::create_directories(dir);
  make_file(dir / "florence2-tokenizer.json", 1'000'000);
  EXPECT_EQ(run_models_prune(false, true, true),
            "{\"dry_run\":true,\"freed_bytes\":1000000,\"removed\":[{\"bytes\":1000000,\"name\":"
            "\"florence2-tokenizer.json\",\"reason\":\"retired\"}]}\n");
  const std::string status = run_models_status();
  EXPECT_THAT(status, ::testing::StartsWith("model cache: " + dir.string() + "\n"));
  EXPECT_EQ(std::count(status.begin(), status.end(), '\n'), 7);
}

}  // namespace
}  // namespace vesk::models
