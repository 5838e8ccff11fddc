// The prompt cache document: its exact written form, what reading accepts and refuses, and
// which stored documents serve a prompt bank.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/fs.h"
#include "image_head/prompt_bank.h"
#include "image_head/prompt_cache.h"
#include "models/model_test_support.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

TEST(PromptCacheJson, CompactWithShortestFloats) {
  PromptCache c{"f\"p", "m", 3, {0.5f, -1.0f, 1e-7f, 0.1f, 2e13f, std::nanf("")}};
  EXPECT_EQ(write_prompt_cache_json(c),
            R"({"fingerprint":"f\"p","model":"m","dim":3,"embeds":[0.5,-1.0,1e-7,0.1,2e+13,null]})");
  PromptCache empty{"", "", 0, {}};
  EXPECT_EQ(write_prompt_cache_json(empty), R"({"fingerprint":"","model":"","dim":0,"embeds":[]})");
}

TEST(PromptCacheJson, RoundTrips) {
  PromptCache c{"abc", "mobileclip2-s2@fp16-vision", 2, {0.1f, -0.30000001f, 1e-30f, 7.0f}};
  Result<PromptCache> back = parse_prompt_cache(write_prompt_cache_json(c));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(PromptCacheJson, ReadingAcceptsAndRefuses) {
  const PromptCache want{"f", "m", 2, {1.0f, 0.5f}};
  struct Case {
    const char* doc;
    bool ok;
  };
  const Case cases[] = {
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5]})", true},
      {R"({"embeds":[1,0.5],"dim":2,"model":"m","fingerprint":"f"})", true},
      {R"({"fingerprint":"f","extra":{"x":[1]},"model":"m","dim":2,"embeds":[1,0.5]})", true},
      {R"(["f","m",2,[1,0.5]])", true},
      {" {\"fingerprint\":\"f\",\"model\":\"m\",\"dim\":2,\"embeds\":[1,0.5]}\n", true},
      {"{\"fingerprint\":\"f\",\"model\":\"m\",\"dim\":2,\"embeds\":[1,0.5]}\r\n\t ", true},
      {R"({"fingerprint":"f","model":"m","dim":2.0,"embeds":[1,0.5]})", false},
      {R"({"fingerprint":"f","model":"m","dim":-2,"embeds":[1,0.5]})", false},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,null]})", false},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,"0.5"]})", false},
      {R"({"fingerprint":"f","model":"m","dim":2})", false},
      {R"({"fingerprint":"f","fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5]})", false},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5]}{})", false},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5]} x)", false},
      {R"(["f","m",2])", false},
      {R"(["f","m",2,[1,0.5],"x"])", false},
      {R"(["f","m",2.0,[1,0.5]])", false},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5],"dim":2})", false},
      {R"({"fingerprint":"f","model":"m","dim":2e0,"embeds":[1,0.5]})", false},
      {R"({"fingerprint":"f","model":null,"dim":2,"embeds":[1,0.5]})", false},
      {R"({"fingerprint":"f","model":"m","dim":2,"embeds":[1,0.5]})" "\n\n", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Result<PromptCache> r = parse_prompt_cache(c.doc);
    ASSERT_EQ(bool(r), c.ok) << (r ? "" : r.error());
    if (r) {
      EXPECT_EQ(*r, want);
    }
  }
}

TEST(PromptCacheServes, KeysAndShapeMustFitTheBank) {
  const std::string fp(64, 'a');
  const PromptCache good{fp, std::string(kPromptCacheModel), 2, {1, 0, 0, 1, 0.6f, 0.8f}};
  EXPECT_TRUE(prompt_cache_serves(good, fp, kPromptCacheModel, 3, std::nullopt));
  EXPECT_TRUE(prompt_cache_serves(good, fp, kPromptCacheModel, 3, 2));
  // A dim other than the length of the image model's embeddings is stale.
  EXPECT_FALSE(prompt_cache_serves(good, fp, kPromptCacheModel, 3, 3));
  EXPECT_FALSE(prompt_cache_serves(good, fp, kPromptCacheModel, 3, 1));

  PromptCache c = good;
  EXPECT_FALSE(prompt_cache_serves(c, std::string(64, 'b'), kPromptCacheModel, 3, std::nullopt));
  EXPECT_FALSE(prompt_cache_serves(c, fp, "mobileclip2-s2@fp32-text", 3, std::nullopt));
  EXPECT_FALSE(prompt_cache_serves(c, fp, kPromptCacheModel, 2, std::nullopt)) << "made for more rows";
  EXPECT_FALSE(prompt_cache_serves(c, fp, kPromptCacheModel, 4, std::nullopt)) << "made for fewer rows";
  c.dim = 0;
  EXPECT_FALSE(prompt_cache_serves(c, fp, kPromptCacheModel, 3, std::nullopt));
  c = good;
  c.embeds.pop_back();
  EXPECT_FALSE(prompt_cache_serves(c, fp, kPromptCacheModel, 3, std::nullopt)) << "a short last row";
  c.dim = 4;
  EXPECT_FALSE(prompt_cache_serves(c, fp, kPromptCacheModel, 1, std::nullopt)) << "5 values are no whole row of 4";
}

TEST(StoredPromptEmbeds, CacheFileFirstThenAssetEachOnlyWhenItServes) {
  test_support::TempDir dir;
  const std::string fp(64, 'c');
  const std::string model(kPromptCacheModel);
  const PromptCache from_file{fp, model, 1, {1, 2}};
  const PromptCache from_asset{fp, model, 2, {3, 4, 5, 6}};
  const std::string asset = write_prompt_cache_json(from_asset);
  auto found = [&](std::string_view a) { return stored_prompt_embeds(dir.path(), fp, model, 2, std::nullopt, a); };

  EXPECT_EQ(found(""), std::nullopt) << "no file, no asset";
  EXPECT_EQ(found(asset), from_asset);
  test_support::write_file(dir.path() / kPromptCacheFileName, write_prompt_cache_json(from_file));
  EXPECT_EQ(found(asset), from_file);
  // A cache file for another model, unreadable or cut short gives way to the asset.
  for (const std::string& bad : {write_prompt_cache_json({fp, "mobileclip2-s2@fp32-text", 1, {1, 2}}),
                                 std::string("{\"fingerprint\":"), std::string()}) {
    test_support::write_file(dir.path() / kPromptCacheFileName, bad);
    EXPECT_EQ(found(asset), from_asset) << bad;
    EXPECT_EQ(found(""), std::nullopt) << bad;
  }
  // A serving document followed by a hole past the read bound is passed over unread.
  test_support::write_file(dir.path() / kPromptCacheFileName, write_prompt_cache_json(from_file));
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
  Result<PromptCache> c = parse_prompt_cache(asset);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->fingerprint, prompt_fingerprint(build_prompt_bank(builtin_taxonomy())->prompts));
  EXPECT_EQ(c->model, kPromptCacheModel);
  EXPECT_EQ(c->dim, 512u);
  EXPECT_EQ(c->embeds.size(), 60u * 512u);
}

}  // namespace
}  // namespace vesk
