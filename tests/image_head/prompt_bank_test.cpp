// The prompt bank and its fingerprint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_head/prompt_bank.h"

namespace vesk {
namespace prompt_bank_test {

using ::testing::ElementsAre;

Category category(std::string id, Modality m, std::vector<std::string> prompts) {
  Category c;
  c.id = std::move(id);
  c.modality = m;
  c.clip_prompts = std::move(prompts);
  return c;
}

TEST(PromptBank, BuiltInTaxonomyHasSixtyRowsInCategoryTagBackgroundOrder) {
  Result<PromptBank> bank = build_prompt_bank(builtin_taxonomy());
  ASSERT_TRUE(bank) << bank.error();
  EXPECT_EQ(bank->rows.size(), 23u);
  EXPECT_EQ(bank->prompts.size(), 60u);
  EXPECT_EQ(bank->background, (std::pair<size_t, size_t>{56, 60}));
  EXPECT_EQ(bank->rows.front(), (CategoryRow{"screenshot", "a screenshot of a computer screen"}));
  EXPECT_EQ(bank->tags.front(), (TagRange{"people", 23, 25}));
  EXPECT_EQ(bank->tags.back().end, 56u);
  EXPECT_EQ(bank->prompts[56], "a screenshot of a software user interface");
  EXPECT_EQ(bank->threshold, 0.6f);
  EXPECT_EQ(bank->temperature, 10.0f);
}

TEST(PromptBank, OnlyImageCategoriesGiveRows) {
  Taxonomy t;
  t.categories = {category("any_cat", Modality::Any, {"any prompt"}),
                  category("photo", Modality::Image, {"p1", "p2"}),
                  category("text_cat", Modality::Text, {"text prompt"}),
                  category("empty", Modality::Image, {}),
                  category("shot", Modality::Image, {"s1"})};
  Result<PromptBank> bank = build_prompt_bank(t);
  ASSERT_TRUE(bank) << bank.error();
  EXPECT_THAT(bank->rows, ElementsAre(CategoryRow{"photo", "p1"}, CategoryRow{"photo", "p2"},
                                      CategoryRow{"shot", "s1"}));
  EXPECT_THAT(bank->prompts, ElementsAre("p1", "p2", "s1"));
  // No tag bank: no tags, the empty background range after the rows, the defaults.
  EXPECT_TRUE(bank->tags.empty());
  EXPECT_EQ(bank->background, (std::pair<size_t, size_t>{3, 3}));
  EXPECT_EQ(bank->threshold, 0.6f);
  EXPECT_EQ(bank->temperature, 10.0f);
}

TEST(PromptBank, TagRangesBackgroundAndTemperatureFloor) {
  Taxonomy t;
  t.categories = {category("photo", Modality::Image, {"p"})};
  t.image_tags = ImageTagBank{0.25f, -3.0f, {"bg1", "bg2"}, {{"a", {"a1", "a2"}}, {"none", {}}, {"b", {"b1"}}}};
  Result<PromptBank> bank = build_prompt_bank(t);
  ASSERT_TRUE(bank) << bank.error();
  EXPECT_THAT(bank->prompts, ElementsAre("p", "a1", "a2", "b1", "bg1", "bg2"));
  EXPECT_THAT(bank->tags, ElementsAre(TagRange{"a", 1, 3}, TagRange{"none", 3, 3}, TagRange{"b", 3, 4}));
  EXPECT_EQ(bank->background, (std::pair<size_t, size_t>{4, 6}));
  EXPECT_EQ(bank->threshold, 0.25f);
  EXPECT_EQ(bank->temperature, 0.001f);
}

TEST(PromptBank, NoImagePromptsIsAnErrorEvenWithATagBank) {
  Taxonomy t;
  t.categories = {category("any_cat", Modality::Any, {"x"}), category("photo", Modality::Image, {})};
  t.image_tags = ImageTagBank{0.6f, 10.0f, {"bg"}, {{"a", {"a1"}}}};
  Result<PromptBank> bank = build_prompt_bank(t);
  ASSERT_FALSE(bank);
  EXPECT_EQ(bank.error(), "taxonomy has no clip_prompts");
}

TEST(PromptFingerprint, HashesTheTextsJoinedByLineFeeds) {
  // b3sum of the bytes "a\nb".
  const std::string ab = "e1220d74c5179666f88b611a728a8b846863d0f5782760124b44f51b8c76a347";
  EXPECT_EQ(prompt_fingerprint(std::vector<std::string>{"a", "b"}), ab);
  EXPECT_EQ(prompt_fingerprint(std::vector<std::string>{"a\nb"}), ab);
  EXPECT_NE(prompt_fingerprint(std::vector<std::string>{"b", "a"}), ab);
  EXPECT_NE(prompt_fingerprint(std::vector<std::string>{"a", "b "}), ab);
}

TEST(PromptFingerprint, CategoryAndTagIdsDoNotCount) {
  Taxonomy t = builtin_taxonomy();
  const std::string before = prompt_fingerprint(build_prompt_bank(t)->prompts);
  for (Category& c : t.categories) c.id += "_renamed";
  t.image_tags->tags.front().id = "persons";
  t.image_tags->threshold = 0.1f;
  EXPECT_EQ(prompt_fingerprint(build_prompt_bank(t)->prompts), before);
}

}  // namespace prompt_bank_test
}  // namespace vesk
