// The record's tag list, the preview and the windows of long texts.
#include "record/record_text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "taxonomy/taxonomy.h"

namespace vesk {
namespace record_text_test {

TEST(RecordTags, ContentThenCategoryThenLabelsWithoutRepeats) {
  Taxonomy t;
  t.categories.push_back(Category{"code", Modality::Text, 0.5f, {"code"}, {}, {}});
  t.labels.push_back(Label{"pii_present", {"pii", "code"}});
  // The category's own tag "code" is already among the content tags, so it is not added again and
  // keeps its first place.
  EXPECT_EQ(assemble_record_tags(t, {"code", "url"}, "code", {}),
            (std::vector<std::string>{"code", "url"}));
  // Repeats are matched by exact spelling here: "Code" and "code" both stay. The label adds "pii",
  // its "code" is dropped as a repeat, and a label absent from the taxonomy adds nothing.
  EXPECT_EQ(assemble_record_tags(t, {"Code"}, "code", {"pii_present", "unknown"}),
            (std::vector<std::string>{"Code", "code", "pii"}));
}

// Extra tags and label tags around the record's own tags; an image also carries the tags of the
// text categories that scored at least 0.25 besides its primary.
TEST(RecordTags, ExtraTagsLabelTagsAndTheCategoriesAnImageShows) {
  Taxonomy t;
  t.categories.push_back(Category{"photo", Modality::Image, 0.5f, {"photo"}, {}, {}});
  t.categories.push_back(Category{"receipt", Modality::Text, 0.5f, {"receipt", "money"}, {}, {}});
  t.categories.push_back(Category{"code", Modality::Text, 0.5f, {"code"}, {}, {}});
  t.categories.push_back(Category{"scene", Modality::Image, 0.5f, {"scene"}, {}, {}});
  CategoryDecision d;
  d.primary = "photo";
  // "receipt" sits exactly on the bound and counts, "code" falls just under it, and "scene" is
  // high enough but is an image category.
  d.scores = {{"photo", 0.6f}, {"receipt", 0.25f}, {"code", 0.249f}, {"scene", 0.3f}};
  // "Work Notes" is normalized to "work-notes", which makes the later one a repeat; "" and "!!"
  // leave no tag.
  const std::vector<std::string> extra = {"Work Notes", "photo", "", "work-notes", "!!"};
  const std::vector<std::string> label = {"Big Cat", "money", "big-cat", "PHOTO", ""};

  RecordTags image = make_record_tags(t, d, {}, {"url"}, extra, label, /*image=*/true);
  EXPECT_EQ(image.tags, (std::vector<std::string>{"url", "photo", "work-notes", "receipt", "money"}));
  // Only tags added beyond the content tags and the primary category's get a note, in the order
  // they were added.
  EXPECT_EQ(image.notes, (std::vector<ProvenanceEntry>{{Stage::CFusion, "extra_tag:work-notes", 0.0f},
                                                       {Stage::CFusion, "extra_tag:receipt", 0.0f},
                                                       {Stage::CFusion, "extra_tag:money", 0.0f}}));
  // "money" is missing because the receipt category already put it in the image's tags; "PHOTO"
  // normalizes to the primary's tag.
  EXPECT_EQ(image.label_tags, (std::vector<std::string>{"big-cat"}));

  RecordTags text = make_record_tags(t, d, {}, {"url"}, extra, label, /*image=*/false);
  EXPECT_EQ(text.tags, (std::vector<std::string>{"url", "photo", "work-notes"}));
  // Without the receipt category's tags, "money" is new and stays a label tag.
  EXPECT_EQ(text.label_tags, (std::vector<std::string>{"big-cat", "money"}));
}

TEST(Preview, FirstNonBlankLineCut) {
  EXPECT_EQ(make_preview("\n   \n  hello \r\nworld"), "hello");
  std::string line81(81, 'x');
  // The ellipsis is added after the 80 kept characters, so a cut preview has 81.
  EXPECT_EQ(make_preview(line81), std::string(80, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(make_preview(std::string(80, 'x')), std::string(80, 'x'));
  EXPECT_EQ(make_preview(" \n\t\n"), "");
  // Characters, not bytes: 81 two-byte letters keep 80 of them.
  std::string wide;
  for (int i = 0; i < 81; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(make_preview(wide), wide.substr(0, 160) + "\xE2\x80\xA6");
  EXPECT_EQ(make_preview("last\r"), "last");  // a lone final carriage return is white space
}

TEST(ChunkLongText, WindowBoundaries) {
  EXPECT_TRUE(chunk_long_text(std::string(1700, 'a')).empty());
  std::string t1701;
  for (int i = 0; i < 1701; ++i) t1701 += static_cast<char>('a' + i % 26);
  auto w = chunk_long_text(t1701);
  // Windows hold 1500 characters and start 1300 apart, so neighbours share 200; the second is the
  // 401-character rest.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], t1701.substr(0, 1500));
  EXPECT_EQ(w[1], t1701.substr(1300));
  std::string big;
  // Mixed one- and two-byte characters make byte offsets differ from character offsets: character
  // 9100 starts at byte 13650.
  for (int i = 0; i < 20000; ++i) big += i % 2 ? "\xc3\xa9" : "b";
  w = chunk_long_text(big);
  // The count stops at eight: the last window starts at 7 * 1300 = 9100 and ends at 10600, leaving
  // the remaining text uncovered.
  ASSERT_EQ(w.size(), 8u);
  EXPECT_EQ(utf8::count_chars(w[7]), 1500u);
  EXPECT_EQ(w[7], std::string(utf8::first_chars(big, 10600)).substr(
                      utf8::offset_after_chars(big, 9100)));
}

}  // namespace record_text_test
}  // namespace vesk

namespace vesk {
namespace record_text_test {

TEST(EmbeddingEntry, ReferenceHashesLittleEndianFloats) {
  EmbeddingEntry e = make_embedding_entry("m@v", {1.0f}, false);
  EXPECT_EQ(e.dim, 1u);
  // The literal pins the exact bytes hashed, so a change of byte order or float width fails here.
  EXPECT_EQ(e.ref, "vec:1628d491647767ca75acfd2183da4631eef590e9c8129503574e36927c16521c");
  EXPECT_FALSE(e.vector);
  EmbeddingEntry raw = make_text_embedding_entry("m@v", {1.0f, 2.0f}, {}, true);
  EXPECT_TRUE(raw.vector);
  // An empty chunk list leaves the field unset, not set to an empty list.
  EXPECT_FALSE(raw.chunks);
  EmbeddingEntry chunked = make_text_embedding_entry("m@v", {1.0f}, {{0.5f}, {0.25f}}, true);
  ASSERT_TRUE(chunked.chunks);
  EXPECT_EQ(chunked.chunks->size(), 2u);
  // The flag governs chunks as well as the vector: with false, supplied chunks are left out.
  EXPECT_FALSE(make_text_embedding_entry("m@v", {1.0f}, {{0.5f}}, false).chunks);
}

}  // namespace record_text_test
}  // namespace vesk
