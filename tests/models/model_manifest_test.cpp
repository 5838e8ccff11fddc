/*
 * Checks how the manifest functions derive the cache folder, the download addresses and the choice
 * between models. Inputs are environment variables set through ScopedEnv, or a temporary cache
 * folder filled with sparse files. Those files hold only zeros, so presence is decided here by
 * name and size, not by content.
 */
#include "models/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "models/model_test_support.h"

namespace vesk::models {
namespace model_manifest_test {

using test_support::make_file;
using test_support::ScopedEnv;
using test_support::TempDir;

// nullopt leaves a variable unset, while an empty string sets it to nothing; the two give
// different folders.
struct DirCase {
  std::optional<std::string> kelvo, local, home;
  std::string expected;
};

TEST(ModelsDir, FollowsVariableOrder) {
  const DirCase cases[] = {
      {"/data/x", "/l", "/h", "/data/x/models"},
      {"", "/l", "/h", "models"},
      {std::nullopt, "/l/app", "/h", "/l/app/kelvo-vesk/models"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.cache/kelvo-vesk/models"},
      {std::nullopt, std::nullopt, std::nullopt, "./kelvo-vesk/models"},
      // A value that is not valid UTF-8 counts as unset.
      {"/bad\xff", std::nullopt, "/home/u", "/home/u/.cache/kelvo-vesk/models"},
      {std::nullopt, "\xc0\xaf", std::nullopt, "./kelvo-vesk/models"},
  };
  for (const auto& c : cases) {
    // All three variables are set or cleared in each round, so values from the machine cannot leak
    // in. The second case shows that an empty KELVO_VESK_HOME still wins over the others and gives
    // the relative path "models".
    ScopedEnv k("KELVO_VESK_HOME", c.kelvo), l("LOCALAPPDATA", c.local), h("HOME", c.home);
    EXPECT_EQ(models_dir().string(), c.expected) << c.expected;
  }
}

TEST(Manifest, EntriesAreConsistent) {
  // Both sets span the whole manifest: the files of all entries share one cache folder, where a
  // name used twice would make two models collide.
  std::set<std::string_view> ids, names;
  for (const ModelSpec* s : manifest()) {
    EXPECT_TRUE(ids.insert(s->id).second) << s->id;
    EXPECT_FALSE(s->files.empty());
    for (const ModelFile& f : s->files) {
      EXPECT_TRUE(names.insert(f.name).second) << f.name;
      EXPECT_EQ(f.name.find('/'), std::string_view::npos);
      EXPECT_GT(f.min_size, 0u);
    }
  }
  ASSERT_EQ(core_set().size(), 4u);
  EXPECT_EQ(core_set()[0]->id, "embeddinggemma-300m");
  EXPECT_EQ(core_set()[3]->id, "tesseract");
  EXPECT_EQ(tesseract_spec().version, "tesseract-2024");
  EXPECT_EQ(tesseract_spec().licence, "Apache-2.0 (tesseract-ocr/tessdata_fast)");
  EXPECT_EQ(labeler_spec().id, "qwen3.5-0.8b");
  // Compares addresses, so the manifest must hold the labeler's own spec object exactly once, not
  // an equal copy.
  EXPECT_EQ(std::count(manifest().begin(), manifest().end(), &labeler_spec()), 1);
}

TEST(Manifest, AddressesFollowTheModelHost) {
  {
    ScopedEnv host("VESK_MODEL_HOST", "http://127.0.0.1:9/");
    // The host ends in a slash, yet the address must have a single one before kelvo-vesk.
    EXPECT_EQ(file_url(ppocr_spec().files[0]),
              "http://127.0.0.1:9/kelvo-vesk/v1/ppocrv6-det.onnx");
    EXPECT_EQ(file_url(onnxruntime_files()[0]),
              "http://127.0.0.1:9/kelvo-vesk/v1/libonnxruntime.so");
    // The hub files keep their own address and are stored under the manifest name.
    EXPECT_EQ(file_url(clip_b32_spec().files[0]).rfind("https://", 0), 0u);
    EXPECT_NE(file_url(clip_b32_spec().files[0]).find("onnx/model_quantized.onnx"),
              std::string::npos);
  }
  ScopedEnv host("VESK_MODEL_HOST", std::nullopt);
  EXPECT_EQ(model_host(), VESK_MODEL_HOST_DEFAULT);
}

TEST(Presence, MinimumSizeIsInclusive) {
  TempDir dir;
  make_file(dir.path() / "ppocrv6-det.onnx", 5'000'000);
  make_file(dir.path() / "ppocrv6-rec.onnx", 15'000'000);
  // One byte below the limit, while the other two files are large enough, so the keys file alone
  // decides the result.
  make_file(dir.path() / "ppocrv6-keys.txt", 49'999);
  EXPECT_FALSE(ppocr_downloaded(dir.path()));
  make_file(dir.path() / "ppocrv6-keys.txt", 50'000);
  EXPECT_TRUE(ppocr_downloaded(dir.path()));
  // A missing file counts as absent.
  fs::remove(dir.path() / "ppocrv6-keys.txt");
  EXPECT_FALSE(ppocr_downloaded(dir.path()));
}

TEST(Presence, ChoiceRulesFallBack) {
  TempDir dir;
  const auto& d = dir.path();
  make_file(d / "embeddinggemma-300m.int8.onnx", 400'000);
  make_file(d / "model_quantized.onnx_data", 250'000'000);
  // Gemma still lacks its tokenizer, so the fallback is returned although no bge-small file exists
  // either: the choice says which model to use, not that it is present.
  EXPECT_EQ(&text_model_spec(d), &bge_small_spec());
  make_file(d / "embeddinggemma-300m.tokenizer.json", 10'000'000);
  EXPECT_EQ(&text_model_spec(d), &embeddinggemma_spec());

  EXPECT_EQ(&image_model_spec(d), &clip_b32_spec());
  EXPECT_FALSE(image_model_downloaded(d));
  make_file(d / "mobileclip2-s2.vision.onnx", 60'000'000);
  make_file(d / "clip-vit-base-patch32.int8.onnx", 50'000'000);
  make_file(d / "clip-vit-base-patch32.tokenizer.json", 500'000);
  // A MobileCLIP2 vision file without its tokenizer does not count, so CLIP B/32 stays the choice
  // until the tokenizer is added below.
  EXPECT_EQ(&image_model_spec(d), &clip_b32_spec());
  EXPECT_TRUE(image_model_downloaded(d));
  make_file(d / "mobileclip2-s2.tokenizer.json", 1'000'000);
  EXPECT_EQ(&image_model_spec(d), &mobileclip2_spec());
}

TEST(Presence, TextTowerNeededOnlyForCustomTaxonomy) {
  TempDir dir;
  const auto& d = dir.path();
  EXPECT_FALSE(needs_text_tower(d));
  make_file(d / "taxonomy.json", 2);
  EXPECT_TRUE(needs_text_tower(d));
  // One byte short counts as absent, so the tower is still needed.
  make_file(d / "mobileclip2-s2.text.onnx", 199'999'999);
  EXPECT_TRUE(needs_text_tower(d));
  make_file(d / "mobileclip2-s2.text.onnx", 200'000'000);
  EXPECT_FALSE(needs_text_tower(d));
}

}  // namespace model_manifest_test
}  // namespace vesk::models
