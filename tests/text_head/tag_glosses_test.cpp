#include "text_head/tag_glosses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vesk::text_head {
namespace tag_glosses_test {

using ::testing::ElementsAre;

// BLAKE3 of every built-in tag followed by its gloss, in ascending tag order, taken with the
// b3sum tool from the table as published.
constexpr const char* kBuiltinGlossHash =
    "7a870f083a57c283edabbfa1bdc6404d8f57b51ea8cde95e3eef062b6746d304";

TEST(SearchableTags, BuiltinTaxonomyGivesExactlyTheGlossedTagsInByteOrder) {
  EXPECT_EQ(kSearchableBuiltinTags.size(), 28u);
  EXPECT_EQ(kCodeLanguageTags.size(), 9u);
  ASSERT_EQ(kTagGlosses.size(), 72u);
  std::set<std::string> glossed;
  for (const TagGloss& g : kTagGlosses) glossed.emplace(g.tag);
  EXPECT_EQ(glossed.size(), 72u) << "two gloss rows share a tag";

  const std::vector<std::string> tags = searchable_tags(builtin_taxonomy());
  EXPECT_EQ(tags, std::vector<std::string>(glossed.begin(), glossed.end()));
  auto before = [&](const std::string& a, const std::string& b) {
    auto ia = std::find(tags.begin(), tags.end(), a), ib = std::find(tags.begin(), tags.end(), b);
    return ia != tags.end() && ib != tags.end() && ia < ib;
  };
  EXPECT_TRUE(before("credit-card", "crypto"));
  EXPECT_TRUE(before("id-document", "ini"));
  EXPECT_TRUE(before("java", "javascript"));

  EXPECT_EQ(compute_gloss_hash(builtin_taxonomy()), kBuiltinGlossHash);
  EXPECT_EQ(tag_gloss("cpp"), "C++ programming-language code");
  EXPECT_EQ(tag_gloss("id-document"), "an ID card, passport, or driver's license");
  EXPECT_EQ(tag_gloss("Cpp"), std::nullopt);
}

// A custom taxonomy: a repeated tag, an empty one, tags that differ only in case, a tag without
// gloss in a label and one in the image tag bank.
TEST(SearchableTags, CustomTaxonomyTagsAreMergedAndUnglossedOnesEmbedThemselves) {
  Taxonomy t;
  t.categories.push_back(Category{"c1", Modality::Text, 0.5f, {"secret", "", "Zeta"}, {}, {}});
  t.categories.push_back(Category{"c2", Modality::Any, 0.5f, {"zeta", "secret"}, {}, {}});
  t.labels.push_back(Label{"l", {"beta"}});
  t.image_tags = ImageTagBank{};
  t.image_tags->tags.push_back(ImageTag{"alpha", {}});
  t.image_tags->tags.push_back(ImageTag{"", {}});

  const std::vector<std::string> tags = searchable_tags(t);
  ASSERT_EQ(tags.size(), 37u + 4u);  // the 37 built-in tags, Zeta, zeta, beta, alpha
  EXPECT_THAT(std::vector<std::string>(tags.begin(), tags.begin() + 3),
              ElementsAre("Zeta", "alpha", "beta"));
  EXPECT_EQ(tags.back(), "zeta");
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "secret"), 1);

  const std::vector<std::string> sample = {"Zeta", "secret", "alpha"};
  EXPECT_THAT(glosses_for_tags(sample),
              ElementsAre("Zeta", "a password, API key, token, or other credential", "alpha"));

  // Taken with the b3sum tool: the 41 tags in order, each followed by its gloss; Zeta, zeta, beta
  // and alpha have none and add their own bytes only.
  EXPECT_EQ(compute_gloss_hash(t),
            "fd859caf8eb4b8f69558880370764ecb4df819f4ddee6d4e166e288a69cd0eb3");
  EXPECT_NE(compute_gloss_hash(t), kBuiltinGlossHash);
}

}  // namespace tag_glosses_test
}  // namespace vesk::text_head
