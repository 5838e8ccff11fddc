// Scoring from logits: category votes, content tags and the people rule, without a model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "image_head/image_head.h"
#include "image_head/image_head_test_support.h"
#include "support/result_value.h"

namespace vesk {
namespace scoring_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test_support::image_category;

// A head without a model over the bank of `t`.
ImageHead head_of(const Taxonomy& t) {
  const PromptBank bank = test_support::value_or_end_test(build_prompt_bank(t), "build_prompt_bank");
  ImageHead h;
  h.rows = bank.rows;
  h.tags = bank.tags;
  h.background = bank.background;
  h.threshold = bank.threshold;
  h.temperature = bank.temperature;
  h.prompt_count = bank.prompts.size();
  return h;
}

// photo (rows 0, 1), shot (row 2); tags people (3), animal (4), food (5, 6), empty (none);
// background rows 7 and 8.
Taxonomy tagged_taxonomy(float threshold = 0.6f, float temperature = 10.0f) {
  Taxonomy t;
  t.categories = {image_category("photo", {"p1", "p2"}), image_category("shot", {"s1"})};
  t.image_tags = ImageTagBank{threshold, temperature, {"bg1", "bg2"},
                              {{"people", {"h"}}, {"animal", {"a"}}, {"food", {"f1", "f2"}},
                               {"empty", {}}}};
  return t;
}

std::vector<std::string> tags_for(const ImageHead& h, std::vector<float> logits) {
  Result<ImageHeadScores> s = scores_from_logits(h, logits, {});
  EXPECT_TRUE(s) << s.error();
  return s ? s->tags : std::vector<std::string>{};
}

TEST(ImageVote, FloorCapAndNaN) {
  EXPECT_FALSE(image_vote("photo", 0.019f));
  EXPECT_FALSE(image_vote("photo", std::nanf("")));
  std::optional<Vote> at_floor = image_vote("photo", 0.02f);
  ASSERT_TRUE(at_floor);
  EXPECT_EQ(at_floor->category, "photo");
  EXPECT_EQ(at_floor->signal, "clip:photo");
  EXPECT_EQ(at_floor->score, 0.02f);
  EXPECT_EQ(at_floor->stage, Stage::BImage);
  EXPECT_EQ(image_vote("photo", 0.95f)->score, 0.92f);
}

TEST(ImageHeadScoring, OnlyCategoryGetsTheCappedWholeProbability) {
  Taxonomy t;
  t.categories = {image_category("photo", {"a photo"})};
  Result<ImageHeadScores> s = scores_from_logits(head_of(t), std::vector<float>{-3.5f}, {0.6f, 0.8f});
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->votes.size(), 1u);
  EXPECT_EQ(s->votes[0].score, 0.92f);
  EXPECT_THAT(s->embedding, ElementsAre(0.6f, 0.8f));
  EXPECT_THAT(s->tags, IsEmpty()) << "no tag bank";
}

TEST(ImageHeadScoring, SoftmaxOverCategoryRowsSummedPerCategoryInFirstRowOrder) {
  Taxonomy t = tagged_taxonomy();
  // shot's first row comes after photo's, but photo's second row comes last.
  t.categories = {image_category("photo", {"p1"}), image_category("shot", {"s1"}),
                  image_category("tiny", {"t1"})};
  t.categories[0].clip_prompts.push_back("p2");
  ImageHead h = head_of(t);
  ASSERT_EQ(h.rows[1].first, "photo");
  // Category rows p1, p2, s1, t1: exp 1, 1, 2, 2e-5 (roughly). The tag and background logits are
  // huge and must not enter the softmax.
  const float ln2 = std::log(2.0f);
  std::vector<float> logits = {0.0f, 0.0f, ln2, -10.8f, 90, 90, 90, 90, 90, 90};
  Result<ImageHeadScores> s = scores_from_logits(h, logits, {});
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->votes.size(), 2u) << "tiny stays under the floor";
  EXPECT_EQ(s->votes[0].category, "photo");
  EXPECT_NEAR(s->votes[0].score, 0.5f, 1e-4);
  EXPECT_EQ(s->votes[1].category, "shot");
  EXPECT_NEAR(s->votes[1].score, 0.5f, 1e-4);
}

TEST(ImageHeadScoring, TagAgainstBackgroundWithThresholdAndTemperature) {
  const ImageHead h = head_of(tagged_taxonomy());
  const float margin = 10.0f * std::log(1.5f);  // probability 0.6
  // Rows: p1 p2 s1 | people animal food1 food2 | bg1 bg2.
  EXPECT_THAT(tags_for(h, {0, 0, 0, 1 + margin + 0.01f, 1 + margin - 0.01f, -50, 1 + margin + 0.01f, 1, -3}),
              ElementsAre("people", "food"))
      << "the best row of a tag and of the background count";
  // A NaN background logit is skipped; a NaN tag row too.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THAT(tags_for(h, {0, 0, 0, nan, 9, nan, nan, nan, 0}), ElementsAre("animal"));
  // Every background row NaN: the background is minus infinity and every tag with a row passes.
  EXPECT_THAT(tags_for(h, {0, 0, 0, -100, -100, -100, -100, nan, nan}),
              ElementsAre("people", "animal", "food"));
  // The temperature: at 1, a margin of 0.41 (probability 0.601) keeps a tag.
  const ImageHead cold = head_of(tagged_taxonomy(0.6f, 1.0f));
  EXPECT_THAT(tags_for(cold, {0, 0, 0, 0.41f, 0.40f, 0, 0, 0, 0}), ElementsAre("people"));
  // A temperature of 0 or below acts as 0.001: tiny margins decide.
  const ImageHead frozen = head_of(tagged_taxonomy(0.6f, 0.0f));
  EXPECT_THAT(tags_for(frozen, {0, 0, 0, 0.001f, -0.001f, 0, 0, 0, 0}), ElementsAre("people"));
}

TEST(ImageHeadScoring, TagWithoutPromptsOnlyAtThresholdZeroOrBelow) {
  EXPECT_THAT(tags_for(head_of(tagged_taxonomy(0.0f)), {0, 0, 0, -9, -9, -9, -9, 0, 0}),
              ElementsAre("people", "animal", "food", "empty"));
  EXPECT_THAT(tags_for(head_of(tagged_taxonomy(1e-30f)), {0, 0, 0, -9, -9, -9, -9, 0, 0}),
              ElementsAre("people", "animal", "food"));
}

TEST(ImageHeadScoring, NoBackgroundRowsNoTags) {
  Taxonomy t = tagged_taxonomy();
  t.image_tags->background_prompts.clear();
  EXPECT_THAT(tags_for(head_of(t), {0, 0, 0, 50, 10, 50, 50}), IsEmpty());
}

TEST(ImageHeadScoring, PeopleRuleAtItsBoundary) {
  const ImageHead h = head_of(tagged_taxonomy());
  EXPECT_THAT(tags_for(h, {0, 0, 0, 20.0f, 24.0f, 0, 0, 0, 0}), ElementsAre("animal"))
      << "animal beats people by exactly 4";
  EXPECT_THAT(tags_for(h, {0, 0, 0, 20.01f, 24.0f, 0, 0, 0, 0}), ElementsAre("people", "animal"))
      << "by 3.99";
  Taxonomy no_animal = tagged_taxonomy();
  no_animal.image_tags->tags.erase(no_animal.image_tags->tags.begin() + 1);
  // Rows: p1 p2 s1 | people food1 food2 | bg1 bg2.
  EXPECT_THAT(tags_for(head_of(no_animal), {0, 0, 0, 20, 90, 0, 0, 0}), ElementsAre("people", "food"));

  std::vector<std::string> tags = {"people", "x", "people"};
  drop_people_tag(tags);
  EXPECT_THAT(tags, ElementsAre("x"));
}

TEST(ImageHeadScoring, FewerLogitsThanPromptRowsIsAnError) {
  Result<ImageHeadScores> s = scores_from_logits(head_of(tagged_taxonomy()), std::vector<float>(8, 0.0f), {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "image model gave 8 logits for 9 prompts");
}

TEST(PromptLogits, ScaledDotProductsOverWholeRows) {
  const std::vector<float> e = {0.6f, 0.8f};
  // Rows of 3: the embedding covers the first two positions; the trailing part is ignored.
  const std::vector<float> rows = {1, 0, 5, 0, 1, 5, 0.5f, 0.5f, 9, 1};
  EXPECT_THAT(prompt_logits(e, rows, 3),
              ElementsAre(100.0f * 0.6f, 100.0f * 0.8f, 100.0f * (0.6f * 0.5f + 0.8f * 0.5f)));
  EXPECT_THAT(prompt_logits(std::vector<float>{1, 1, 1, 1}, std::vector<float>{1, 2}, 1),
              ElementsAre(100.0f, 200.0f));
}

}  // namespace scoring_test
}  // namespace vesk
