/*
 * Checks the status rows reported for a model cache and what pruning removes from it. Each test
 * builds a temporary cache of sparse files, calls model_statuses or prune_models on it, and
 * compares the rows or entries with the byte counts it wrote. The prune tests also look at the
 * disk afterwards, since the returned list alone does not show what was removed. Link targets and
 * files in a locked folder must survive.
 */
#include "models/status.h"

#include <cerrno>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/model_test_support.h"

namespace vesk::models {
namespace status_test {

using ::testing::ElementsAre;
using test_support::make_file;
using test_support::PermissionBitsBind;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(ModelStatuses, EmptyCacheAndRuntimeBesideTheExecutable) {
  TempDir cache, exe;
  auto rows = model_statuses(cache.path(), exe.path());
  // One row for the runtime, then the four core models; the labeler is reported by its own call,
  // labeler_status.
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
  // 5,000,000 + 15,000,000 + 10 bytes.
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
  EXPECT_TRUE(prune_models(d, false, false).entries.empty());

  make_file(d / "florence2-tokenizer.json", 5);
  make_file(d / "florence2-encoder.int8.onnx", 6);
  fs::create_directories(d / "dml" / "sub");
  make_file(d / "dml" / "a", 3);
  make_file(d / "dml" / "sub" / "b", 4);
  // The encoder is listed before the tokenizer although it was made later. The folder follows as
  // one entry with the sum of its tree, 3 + 4 = 7.
  const std::vector<PruneEntry> expected = {{"florence2-encoder.int8.onnx", 6, "retired"},
                                            {"florence2-tokenizer.json", 5, "retired"},
                                            {"dml", 7, "retired"}};
  // A dry run lists the same entries as the real run, and only the real run removes them.
  EXPECT_EQ(prune_models(d, true, true).entries, expected);
  EXPECT_TRUE(fs::exists(d / "dml" / "sub" / "b"));
  EXPECT_EQ(prune_models(d, false, false).entries, expected);
  EXPECT_FALSE(fs::exists(d / "dml"));
  EXPECT_FALSE(fs::exists(d / "florence2-tokenizer.json"));
  EXPECT_TRUE(fs::exists(d / "embeddinggemma-300m.int8.onnx"));
  EXPECT_TRUE(prune_models(d, false, false).entries.empty());
}

TEST(Prune, NeverFollowsLinksOutOfTheCache) {
  TempDir cache, outside;
  const auto& d = cache.path();
  make_file(outside.path() / "precious", 1000);
  fs::create_directories(outside.path() / "tree");
  make_file(outside.path() / "tree" / "keep", 50);
  // Both links carry retired names, so the prune picks them up; only the links may go, never their
  // targets.
  fs::create_symlink(outside.path() / "precious", d / "florence2-tokenizer.json");
  fs::create_symlink(outside.path() / "tree", d / "dml");
  auto entries = prune_models(d, false, false).entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "dml");
  // On Linux the size of a symbolic link is the length of the path it stores, so the 50 bytes of
  // tree/keep are not counted.
  EXPECT_EQ(entries[1].bytes, (outside.path() / "tree").string().size());  // the link itself
  // symlink_status looks at the link itself; plain exists() would follow it and report false for a
  // link left dangling too.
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
  // Far too small to count as a present text tower, but still listed with its bytes once nothing
  // needs it.
  make_file(d / "mobileclip2-s2.text.onnx", 14);
  make_file(d / "mobileclip2-s2.vision.onnx", 60'000'000);
  make_file(d / "taxonomy.json", 2);
  // MobileCLIP2 incomplete, no Gemma, custom taxonomy present: nothing is redundant.
  EXPECT_TRUE(prune_models(d, true, true).entries.empty());
  EXPECT_TRUE(prune_models(d, false, true).entries.empty());

  // These steps make every fallback redundant: MobileCLIP2 replaces CLIP, Gemma replaces
  // bge-small, and without taxonomy.json the text tower has no use.
  make_file(d / "mobileclip2-s2.tokenizer.json", 1'000'000);
  for (const ModelFile& f : embeddinggemma_spec().files) make_file(d / f.name, f.min_size);
  fs::remove(d / "taxonomy.json");
  // This is a dry run, so the four files stay for the next check, which shows that a prune without
  // deep leaves them alone.
  EXPECT_THAT(prune_models(d, true, true).entries,
              ElementsAre(PruneEntry{"clip-vit-base-patch32.int8.onnx", 11, "redundant"},
                          PruneEntry{"clip-vit-base-patch32.tokenizer.json", 12, "redundant"},
                          PruneEntry{"bge-small-en-v1.5.int8.onnx", 13, "redundant"},
                          PruneEntry{"mobileclip2-s2.text.onnx", 14, "redundant"}));
  EXPECT_EQ(prune_models(d, false, false).entries.size(), 0u);
}

// What cannot be removed is reported with the system's text; the rest is still removed.
TEST(Prune, ReportsWhatCouldNotBeRemoved) {
  TempDir cache;
  const auto& d = cache.path();
  make_file(d / "florence2-tokenizer.json", 5);
  fs::create_directories(d / "dml" / "locked");
  make_file(d / "dml" / "a", 3);
  make_file(d / "dml" / "locked" / "b", 4);
  // Without write permission the folder can still be listed and measured, but b cannot be unlinked
  // from it.
  fs::permissions(d / "dml" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  PruneResult dry, real;
  {
    // Root would pass the permission check, so its override is dropped for both calls and comes
    // back at the end of the block. If that failed, the removal could succeed, hence the assert.
    PermissionBitsBind bind;
    ASSERT_TRUE(bind.active());
    // The dry run goes first because the real run removes the tokenizer file, which would then be
    // missing from the list.
    dry = prune_models(d, false, true);
    real = prune_models(d, false, false);
  }
  const std::vector<PruneEntry> both = {{"florence2-tokenizer.json", 5, "retired"},
                                        {"dml", 7, "retired"}};
  EXPECT_EQ(dry.entries, both);
  EXPECT_TRUE(dry.failures.empty()) << "a dry run removes nothing, so nothing fails";
  // An entry that fails moves from the entries to the failures. The failure names the retired
  // folder dml as a whole, not the nested file that blocked it.
  EXPECT_EQ(real.entries, std::vector<PruneEntry>(both.begin(), both.begin() + 1));
  EXPECT_EQ(real.failures, (std::vector<PruneFailure>{{"dml", std::strerror(EACCES)}}));
  EXPECT_FALSE(fs::exists(d / "florence2-tokenizer.json"));
  EXPECT_TRUE(fs::exists(d / "dml" / "locked" / "b"));
}

}  // namespace status_test
}  // namespace vesk::models
