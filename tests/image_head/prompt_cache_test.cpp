// Which stored prompt cache document serves a prompt bank: the cache file, else the compiled-in
// asset.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/fs.h"
#include "image_head/prompt_bank.h"
#include "image_head/prompt_cache.h"
#include "models/model_test_support.h"

namespace vesk {
namespace prompt_cache_test {

namespace fs = std::filesystem;

TEST(StoredPromptEmbeds, CacheFileFirstThenAssetEachOnlyWhenItServes) {
  test_support::TempDir dir;
  const std::string fp(64, 'c');
  const std::string model(kPromptCacheModel);
  const models::CacheDocument from_file{fp, model, {}, {{1}, {2}}};
  const models::CacheDocument from_asset{fp, model, {}, {{3, 4}, {5, 6}}};
  auto write = [](const models::CacheDocument& c) {
    return models::write_cache_document(c, kPromptCacheForm);
  };
  const std::string asset = write(from_asset);
  auto found = [&](std::string_view a) { return stored_prompt_embeds(dir.path(), fp, model, 2, std::nullopt, a); };

  EXPECT_EQ(found(""), std::nullopt) << "no file, no asset";
  EXPECT_EQ(found(asset), from_asset);
  test_support::write_file(dir.path() / kPromptCacheFileName, write(from_file));
  EXPECT_EQ(found(asset), from_file);
  // A cache file for another model, unreadable or cut short gives way to the asset.
  for (const std::string& bad : {write({fp, "mobileclip2-s2@fp32-text", {}, {{1}, {2}}}),
                                 std::string("{\"fingerprint\":"), std::string()}) {
    test_support::write_file(dir.path() / kPromptCacheFileName, bad);
    EXPECT_EQ(found(asset), from_asset) << bad;
    EXPECT_EQ(found(""), std::nullopt) << bad;
  }
  // A serving document followed by a hole past the read bound is passed over unread.
  test_support::write_file(dir.path() / kPromptCacheFileName, write(from_file));
  fs::resize_file(dir.path() / kPromptCacheFileName, kMaxCacheDocumentBytes + 1);
  EXPECT_EQ(found(asset), from_asset) << "a file over the bound";
  fs::remove(dir.path() / kPromptCacheFileName);
  fs::create_directory(dir.path() / kPromptCacheFileName);
  EXPECT_EQ(found(asset), from_asset) << "a folder in the file's place";
}

TEST(CompiledPromptAsset, IsEmptyOrServesTheBuiltInPrompts) {
  // No baked file ships with the sources; a build that has one compiles in a document that
  // must serve the built-in taxonomy's 60 prompts at dimension 512.
  const std::string_view asset = compiled_prompt_asset();
  if (asset.empty()) GTEST_SKIP() << "no baked prompt asset in this build";
  Result<models::CacheDocument> c = models::parse_cache_document(asset, kPromptCacheForm);
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(models::cache_document_serves(
      *c, prompt_fingerprint(build_prompt_bank(builtin_taxonomy())->prompts), kPromptCacheModel,
      60, 512));
}

}  // namespace prompt_cache_test
}  // namespace vesk
