#include "text_head/head.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text_head/text_head_test_support.h"

namespace vesk::text_head {
namespace head_test {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::FloatNear;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using test_support::TempDir;

Category cat(std::string id, Modality m, std::vector<std::string> prototypes) {
  Category c;
  c.id = std::move(id);
  c.modality = m;
  c.prototypes = std::move(prototypes);
  return c;
}

Taxonomy taxonomy_of(std::vector<Category> categories) {
  Taxonomy t;
  t.categories = std::move(categories);
  return t;
}

Taxonomy mixed_taxonomy() {
  return taxonomy_of({
      cat("invoice", Modality::Text, {"Invoice no. 1", "Bill"}),
      cat("photo", Modality::Image, {"a photo"}),
      cat("empty", Modality::Text, {}),
      cat("misc", Modality::Any, {"anything"}),
      cat("archive", Modality::File, {"zip"}),
      cat("r\u00e9sum\u00e9", Modality::Text, {"CV"}),
  });
}

TEST(TextHeadFingerprint, FeedsParticipatingIdsAndPrototypesOnly) {
  Taxonomy t = mixed_taxonomy();
  std::vector<std::string> ids;
  for (const Category* c : participating_categories(t)) ids.push_back(c->id);
  EXPECT_THAT(ids, ElementsAre("invoice", "r\u00e9sum\u00e9"));
  // b3sum of the bytes "invoice", "Invoice no. 1", "Bill", "résumé", "CV" run together.
  EXPECT_EQ(head_fingerprint(t), "d4bb58bffaaa4729213dc9807604f112816b24313a201f8bce787b04f6e57453");
  // Nothing takes part: the hash of no input.
  EXPECT_EQ(head_fingerprint(taxonomy_of({cat("photo", Modality::Image, {"x"})})),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  // Nothing separates the fed texts.
  EXPECT_EQ(head_fingerprint(taxonomy_of({cat("ab", Modality::Text, {"c"})})),
            head_fingerprint(taxonomy_of({cat("a", Modality::Text, {"bc"})})));
  EXPECT_EQ(head_fingerprint(taxonomy_of({cat("a", Modality::Text, {"bc"})})),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");

  // A first prototype on an empty text category changes it; an image category's does not.
  Taxonomy more = t;
  more.categories[2].prototypes = {"nothing"};
  EXPECT_NE(head_fingerprint(more), head_fingerprint(t));
  Taxonomy image = t;
  image.categories[1].prototypes.push_back("another photo");
  image.categories[1].clip_prompts.push_back("a picture");
  image.categories[0].threshold = 0.9f;
  EXPECT_EQ(head_fingerprint(image), head_fingerprint(t));
}

TEST(HeadCacheFile, FitsOnlyTheSameCategoriesModelAndShape) {
  Taxonomy t = mixed_taxonomy();
  const auto part = participating_categories(t);
  const std::string fp = head_fingerprint(t);
  const models::CacheDocument good{fp, "m", {"invoice", "r\u00e9sum\u00e9"}, {{1, 0}, {0, 1}}};
  EXPECT_TRUE(cache_fits(good, fp, "m", part, std::nullopt));
  EXPECT_TRUE(cache_fits(good, fp, "m", part, 2));
  EXPECT_FALSE(cache_fits(good, fp, "m", part, 3)) << "rows shorter than the encoder's vectors";
  EXPECT_FALSE(cache_fits(good, fp, "m", part, 1)) << "rows longer than the encoder's vectors";

  auto changed = [&](auto edit) {
    models::CacheDocument c = good;
    edit(c);
    return cache_fits(c, fp, "m", part, std::nullopt);
  };
  EXPECT_FALSE(changed([](models::CacheDocument& c) { c.fingerprint[0] ^= 1; }));
  EXPECT_FALSE(changed([](models::CacheDocument& c) { c.model = "m2"; }));
  EXPECT_FALSE(changed([](models::CacheDocument& c) { c.rows.pop_back(); }));
  EXPECT_FALSE(changed([](models::CacheDocument& c) { c.names.pop_back(); c.rows.pop_back(); }));
  EXPECT_FALSE(changed([](models::CacheDocument& c) { c.names[1] = "other"; }));
  EXPECT_FALSE(changed([](models::CacheDocument& c) { c.rows[1].push_back(0); }));
}

TEST(TextHeadScoring, CentroidIsTheNormalisedMean) {
  const Embedding a[] = {{1, 0}, {0, 1}};
  EXPECT_THAT(centroid(a, 2), ElementsAre(FloatEq(std::sqrt(0.5f)), FloatEq(std::sqrt(0.5f))));
  // A shorter embedding adds only its own components; a longer one only the first d.
  const Embedding b[] = {{3, 0}, {1}, {0, 0, 5}};
  EXPECT_THAT(centroid(b, 3), ElementsAre(FloatEq(1.0f), FloatEq(0.0f)));
  const Embedding z[] = {{0, 0, 0}};
  EXPECT_THAT(centroid(z, 1), ElementsAre(0, 0, 0));
}

TEST(TextHeadScoring, FloorWeightCapAndOrder) {
  const float e[] = {1.0f};
  // One category: p = 1, capped at 0.92, or halved at weight 0.5.
  const std::string one[] = {"invoice"};
  const Embedding c1[] = {{0.3f}};
  EXPECT_THAT(head_votes(one, c1, e, 1.0f),
              ElementsAre(Vote{"invoice", "head:invoice", 0.92f, Stage::BText}));
  EXPECT_THAT(head_votes(one, c1, e, 0.5f),
              ElementsAre(Vote{"invoice", "head:invoice", 0.5f, Stage::BText}));

  // Two categories with logits 22x and 0: p of the first is a chosen value.
  const std::string two[] = {"b", "a"};
  auto with_p = [&](float p, float weight) {
    const float x = std::log(p / (1.0f - p)) / kLogitScale;
    const Embedding c[] = {{x}, {0.0f}};
    return head_votes(two, c, e, weight);
  };
  auto v = with_p(0.03f, 0.5f);  // the floor is tested before the weight
  ASSERT_THAT(v, SizeIs(2));
  EXPECT_EQ(v[0].category, "b");
  EXPECT_THAT(v[0].score, FloatNear(0.015f, 1e-5f));
  EXPECT_EQ(v[1].signal, "head:a");
  EXPECT_THAT(v[1].score, FloatNear(0.485f, 1e-5f));
  for (float weight : {0.5f, 1.0f, 10.0f}) {
    auto below = with_p(0.019f, weight);
    ASSERT_THAT(below, SizeIs(1));
    EXPECT_EQ(below[0].category, "a");
  }
  // A category whose similarity is not a number never votes.
  const Embedding nan[] = {{std::numeric_limits<float>::quiet_NaN()}, {0.0f}};
  for (const Vote& vote : head_votes(two, nan, e, 1.0f)) EXPECT_EQ(vote.category, "a");
  // Vectors of different lengths are compared over the shorter one.
  const Embedding longer[] = {{1.0f, 100.0f}};
  EXPECT_THAT(head_votes(one, longer, e, 1.0f), SizeIs(1));
  EXPECT_THAT(head_votes({}, {}, e, 1.0f), IsEmpty());
}

// The whole head on the echo encoder laid out as bge-small.
class TextHeadLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::start_test_runtime();
    const models::ModelSpec& bge = models::bge_small_spec();
    std::filesystem::copy_file(test_support::text_model_file("bert_echo.onnx"),
                               dir_.path() / bge.files.front().name);
    test_support::write_file(dir_.path() / bge.files.back().name,
                             test_support::small_wordpiece_json());
  }
  std::filesystem::path cache_path() const { return dir_.path() / kHeadCacheFileName; }

  TempDir dir_;
};

TEST_F(TextHeadLoadTest, ComputesWritesAndReusesTheCache) {
  const Taxonomy t = taxonomy_of({cat("greeting", Modality::Text, {"hello", "hello world"}),
                                  cat("photo", Modality::Image, {"world"}),
                                  cat("planet", Modality::Text, {"world"})});
  auto head = load_text_head(dir_.path(), t);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->version, "bge-small-en-v1.5@int8");
  EXPECT_THAT(head->categories, ElementsAre("greeting", "planet"));
  ASSERT_THAT(head->centroids, SizeIs(2));
  EXPECT_THAT(head->centroids[0], SizeIs(384));
  EXPECT_THAT(test_support::l2_norm(head->centroids[0]), FloatNear(1.0f, 1e-5f));

  const std::string written = test_support::read_whole_file(cache_path());
  auto cache = models::parse_cache_document(written, kHeadCacheForm);
  ASSERT_TRUE(cache) << cache.error();
  EXPECT_EQ(*cache, (models::CacheDocument{head_fingerprint(t), head->version, head->categories,
                                           head->centroids}));
  EXPECT_EQ(written, models::write_cache_document(*cache, kHeadCacheForm));

  // A fitting cache is taken as it is.
  models::CacheDocument edited = *cache;
  edited.rows[0][0] = 0.25f;
  test_support::write_file(cache_path(), models::write_cache_document(edited, kHeadCacheForm));
  auto again = load_text_head(dir_.path(), t);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->centroids[0][0], 0.25f);

  // Another model's cache, a truncated one, or one whose rows are not as long as the encoder's
  // vectors (which would score every text alike) is recomputed and rewritten.
  const std::vector<Embedding> short_rows(2, Embedding(8, 0.125f));
  auto write = [](const models::CacheDocument& c) {
    return models::write_cache_document(c, kHeadCacheForm);
  };
  for (std::string stale : {write({edited.fingerprint, "other@int8", edited.names, edited.rows}),
                            written.substr(0, written.size() / 2),
                            write({edited.fingerprint, edited.model, edited.names, short_rows})}) {
    test_support::write_file(cache_path(), stale);
    auto fresh = load_text_head(dir_.path(), t);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(fresh->centroids, head->centroids);
    EXPECT_EQ(test_support::read_whole_file(cache_path()), written);
  }

  // Scoring: votes from the classification embedding, the document embedding beside them.
  auto scores = score_text_head(*head, "hello", 1.0f);
  ASSERT_TRUE(scores) << scores.error();
  ASSERT_FALSE(scores->votes.empty());
  EXPECT_EQ(scores->votes[0].stage, Stage::BText);
  EXPECT_THAT(scores->embedding, SizeIs(384));
  auto doc = embed_item_text(*head, "hello");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(*doc, scores->embedding);
}

TEST_F(TextHeadLoadTest, NoParticipatingCategory) {
  const Taxonomy t = taxonomy_of({cat("photo", Modality::Image, {"world"})});
  auto head = load_text_head(dir_.path(), t);
  ASSERT_TRUE(head) << head.error();
  EXPECT_THAT(head->categories, IsEmpty());
  EXPECT_EQ(test_support::read_whole_file(cache_path()),
            "{\"fingerprint\":\"af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262\","
            "\"model\":\"bge-small-en-v1.5@int8\",\"categories\":[],\"centroids\":[]}");
  auto scores = score_text_head(*head, "hello", 1.0f);
  ASSERT_TRUE(scores) << scores.error();
  EXPECT_THAT(scores->votes, IsEmpty());
  EXPECT_THAT(scores->embedding, SizeIs(384));
}

TEST_F(TextHeadLoadTest, PrototypeFailureLeavesTheCacheAsItWas) {
  // A bge-shaped entry whose model gives two-dimensional output cannot embed prototypes.
  std::filesystem::copy_file(test_support::text_model_file("gemma_echo.onnx"),
                             dir_.path() / models::bge_small_spec().files.front().name,
                             std::filesystem::copy_options::overwrite_existing);
  test_support::write_file(cache_path(), "stale");
  auto head = load_text_head(dir_.path(), mixed_taxonomy());
  ASSERT_FALSE(head);
  EXPECT_THAT(head.error(), ::testing::StartsWith("unexpected embedding shape"));
  EXPECT_EQ(test_support::read_whole_file(cache_path()), "stale");
}

TEST_F(TextHeadLoadTest, EncoderFailureIsTheError) {
  std::filesystem::remove(dir_.path() / models::bge_small_spec().files.front().name);
  auto head = load_text_head(dir_.path(), mixed_taxonomy());
  ASSERT_FALSE(head);
  EXPECT_THAT(head.error(), ::testing::StartsWith("load "));
  EXPECT_FALSE(std::filesystem::exists(cache_path()));
}

void expect_scoring_matches_the_batch_operations(const std::filesystem::path& dir) {
  auto head = load_text_head(dir, taxonomy_of({cat("greeting", Modality::Text, {"hello"}),
                                               cat("planet", Modality::Text, {"world"})}));
  ASSERT_TRUE(head) << head.error();
  std::string cut_in_space;
  while (cut_in_space.size() < kMaxTextBytes - 6) cut_in_space += "hello ";
  cut_in_space.resize(kMaxTextBytes - 2, 'x');
  cut_in_space += "   world world";
  std::string cut_in_char(kMaxTextBytes - 1, 'a');
  cut_in_char += "\u00e9 world";
  // A cut in a long run of white space: few tokens, so the white space reaches the model.
  const std::string cut_in_blanks = "hello" + std::string(kMaxTextBytes, ' ') + "world";
  const std::string texts[] = {"hello world", " \n\thello\u3000 ", cut_in_space, cut_in_char,
                               std::string(kMaxTextBytes - 1, ' ') + "world", cut_in_blanks};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    const std::string one[] = {text};
    auto scores = score_text_head(*head, text, 0.7f);
    auto cls = embed_for_classification(head->encoder, one);
    auto doc = embed_documents(head->encoder, one);
    auto item = embed_item_text(*head, text);
    ASSERT_TRUE(scores && cls && doc && item);
    EXPECT_EQ(scores->votes, head_votes(head->categories, head->centroids, cls->front(), 0.7f));
    EXPECT_EQ(scores->embedding, doc->front());
    EXPECT_EQ(*item, doc->front());
    EXPECT_EQ(cap_text_view(text), cap_text_bytes(text));
  }
}

// Scoring one item gives what the batch operations give for it, also where capping the text
// matters: white space around it, a cut that ends in white space (kept: the text is trimmed
// before the cut, not after), a cut that would split a character. The Gemma tokenizer reads
// white space, so a second trim after the cut shows there; the WordPiece one drops it.
TEST_F(TextHeadLoadTest, ScoringMatchesTheBatchOperations) {
  TempDir gemma_dir;
  test_support::lay_gemma_model(gemma_dir.path(), "gemma_bag.onnx");
  const std::vector<std::filesystem::path> dirs = {dir_.path(), gemma_dir.path()};
  for (const std::filesystem::path& dir : dirs) {
    SCOPED_TRACE(dir);
    expect_scoring_matches_the_batch_operations(dir);
  }
}

}  // namespace head_test
}  // namespace vesk::text_head
