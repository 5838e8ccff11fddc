// The learned part of the text road on a real text head: the bag-of-tokens encoder of
// tools/make_encoder_models.py laid out as bge-small with a small WordPiece tokenizer, under the
// built-in taxonomy. Which texts the head scores, which it only embeds, which it leaves alone,
// the first embedding an item keeps, chunk vectors, failures turned into votes, and model versions.
#include "pipeline/text_learned.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pipeline/item_road.h"
#include "pipeline/pipeline_test_support.h"
#include "record/record_text.h"
#include "support/text_model_cache.h"
#include "text/masking.h"
#include "text/secrets.h"
#include "text_head/head.h"
#include "text_head/text_head_test_support.h"

namespace vesk {
namespace text_learned_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using test_support::TempDir;

using test_support::kAccessKeyId;

// A head with two categories of the built-in taxonomy whose prototypes share words with the
// test texts.
Taxonomy head_taxonomy() {
  Taxonomy t;
  for (auto [id, proto] : {std::pair{"chat_message", "hello world"},
                           std::pair{"note_prose", "represent this sentence"}}) {
    Category c;
    c.id = id;
    c.modality = Modality::Text;
    c.prototypes = {proto};
    t.categories.push_back(c);
  }
  return t;
}

class TextLearned : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::start_test_runtime();
    lay("bert_bag.onnx");
    auto head = text_head::load_text_head(dir_.path(), head_taxonomy());
    ASSERT_TRUE(head) << head.error();
    pipeline_ = base_pipeline();
    pipeline_.text_head = std::make_shared<const TextHead>(std::move(*head));
  }

  void lay(const std::string& model) {
    const models::ModelSpec& bge = models::bge_small_spec();
    std::filesystem::copy_file(test_support::text_model_file(model),
                               dir_.path() / bge.files.front().name,
                               std::filesystem::copy_options::overwrite_existing);
    test_support::write_file(dir_.path() / bge.files.back().name,
                             test_support::small_wordpiece_json());
  }

  // The built-in taxonomy, no rules, no learned stage.
  Pipeline base_pipeline() const {
    PipelineOptions o;
    o.cache_dir = dir_.path() / "none";
    o.ml = false;
    return load_pipeline(o);
  }

  // A head whose encoder loads but whose output cannot be read (a Gemma-shaped output under
  // the bge names), with no category, so nothing is embedded while loading.
  std::shared_ptr<const TextHead> broken_head() {
    lay("gemma_echo.onnx");
    auto head = text_head::load_text_head(dir_.path(), Taxonomy{});
    EXPECT_TRUE(head) << head.error();
    return head ? std::make_shared<const TextHead>(std::move(*head)) : nullptr;
  }

  TextFindings run(std::string_view text, float weight = 1.0f) const {
    return run_text_stages(pipeline_, text, weight, true);
  }

  std::vector<Vote> head_votes(const std::vector<Vote>& votes) const {
    std::vector<Vote> out;
    for (const Vote& v : votes) {
      if (v.stage == Stage::BText) out.push_back(v);
    }
    return out;
  }

  std::string doc_ref(std::string_view text) const {
    auto e = text_head::embed_item_text(*pipeline_.text_head, text);
    EXPECT_TRUE(e) << e.error();
    return e ? make_embedding_entry("", *e, false).ref : "";
  }

  TempDir dir_;
  Pipeline pipeline_;
};

TEST_F(TextLearned, WhichTextsTheHeadScoresEmbedsOrLeavesAlone) {
  // A settled text: a credential vote of at least 0.9 under a "rule:" signal.
  const std::string settled = "my key " + std::string(kAccessKeyId) + " ok";
  struct Case {
    std::string text;
    bool votes;
    bool embedding;
  };
  const Case cases[] = {
      {"abc", false, false},
      {"  \t abc \n", false, false},
      {"\u00e9\u00e9\u00e9", false, false},  // three characters in six bytes
      {" \n\t  ", false, false},
      {" abcd ", true, true},
      {"hello world", true, true},
      {"192.168.1.2", false, false},   // a single value of 11 characters
      {"192.168.1.20", false, true},   // of 12: embedded only
      {settled, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextFindings s = run(c.text);
    EXPECT_EQ(!head_votes(s.votes).empty(), c.votes);
    EXPECT_EQ(s.embedding.has_value(), c.embedding);
    if (s.embedding) {
      EXPECT_EQ(s.embedding->model, "bge-small-en-v1.5@int8");
      EXPECT_EQ(s.embedding->dim, 384u);
      EXPECT_FALSE(s.embedding->vector) << "raw vectors were not asked for";
      EXPECT_FALSE(s.embedding->chunks);
    }
  }
  // The settled text is embedded with its credential masked; a scored one as it is.
  TextFindings s = run(settled);
  EXPECT_EQ(s.embedding->ref, doc_ref(mask_secrets(settled, scan_secrets(settled))));
  EXPECT_NE(s.embedding->ref, doc_ref(settled));
  EXPECT_EQ(run("hello world").embedding->ref, doc_ref("hello world"));
}

TEST_F(TextLearned, HeadVotesFollowRuleVotesAndCarryTheWeight) {
  TextFindings s = run("hello world");
  std::vector<Vote> votes = head_votes(s.votes);
  ASSERT_THAT(votes, SizeIs(1));
  EXPECT_EQ(votes[0].category, "chat_message");
  EXPECT_EQ(votes[0].signal, "head:chat_message");
  EXPECT_EQ(votes[0].score, 0.92f);
  EXPECT_EQ(s.votes.back(), votes[0]) << "learned votes come last";
  // At the weight of OCR text the same text votes with half the probability.
  std::vector<Vote> half = head_votes(run("hello world", 0.5f).votes);
  ASSERT_THAT(half, SizeIs(1));
  EXPECT_LT(half[0].score, 0.5f + 1e-6f);
  EXPECT_GT(half[0].score, 0.45f);

  // A user rule below 0.95 never settles a text by itself.
  EXPECT_FALSE(settles_text({make_vote("code", "user-rule:x", 0.94f, Stage::AText)}));
  EXPECT_FALSE(settles_text({make_vote("code", "rule:x", 0.89f, Stage::AText)}));
  EXPECT_TRUE(settles_text({make_vote("code", "rule:x", 0.9f, Stage::AText)}));
  EXPECT_FALSE(settles_text({make_vote("code", "format:json", 0.9f, Stage::AText)}));
}

TEST_F(TextLearned, TheFirstTextEmbeddingOfAnItemWins) {
  ItemFindings item;
  add_text_findings(item, run("hello world"));
  const std::string first = item.embeddings.text->ref;
  TextFindings second = run("represent this sentence");
  ASSERT_TRUE(second.embedding);
  ASSERT_NE(second.embedding->ref, first);
  add_text_findings(item, std::move(second));
  EXPECT_EQ(item.embeddings.text->ref, first);
  EXPECT_THAT(head_votes(item.votes), SizeIs(2)) << "the second text still votes";
}

TEST_F(TextLearned, RawVectorsAndChunks) {
  Pipeline p = base_pipeline();
  p.text_head = pipeline_.text_head;
  p.options.vectors = true;
  auto text_of = [](size_t chars) {
    std::string t;
    while (t.size() < chars) t += "hello ";
    t.resize(chars);
    t.back() = 'x';
    return t;
  };
  for (auto [chars, chunks] : {std::pair<size_t, size_t>{1700, 0}, {1701, 2}, {20000, 8}}) {
    SCOPED_TRACE(chars);
    TextFindings s = run_text_stages(p, text_of(chars), 1.0f, true);
    ASSERT_TRUE(s.embedding);
    ASSERT_TRUE(s.embedding->vector);
    EXPECT_THAT(*s.embedding->vector, SizeIs(384));
    if (chunks == 0) {
      EXPECT_FALSE(s.embedding->chunks);
    } else {
      ASSERT_TRUE(s.embedding->chunks);
      ASSERT_THAT(*s.embedding->chunks, SizeIs(chunks));
      auto expected = embed_text_chunks(*p.text_head, text_of(chars));
      ASSERT_TRUE(expected) << expected.error();
      EXPECT_EQ(*s.embedding->chunks, *expected);
    }
  }
  // The windows of a settled text are those of its masked form.
  const std::string settled = "my key " + std::string(kAccessKeyId) + " " + text_of(1800);
  TextFindings s = run_text_stages(p, settled, 1.0f, true);
  ASSERT_TRUE(s.embedding && s.embedding->chunks);
  EXPECT_EQ(*s.embedding->chunks,
            *embed_text_chunks(*p.text_head, mask_secrets(settled, scan_secrets(settled))));
}

TEST_F(TextLearned, FailuresBecomeOneZeroScoreVote) {
  Pipeline p = base_pipeline();
  p.text_head = broken_head();
  ASSERT_TRUE(p.text_head);
  TextFindings scored = run_text_stages(p, "hello world", 1.0f, true);
  ASSERT_THAT(head_votes(scored.votes), SizeIs(1));
  EXPECT_EQ(head_votes(scored.votes)[0].category, "unsorted");
  EXPECT_THAT(head_votes(scored.votes)[0].signal, StartsWith("error:unexpected embedding shape ["));
  EXPECT_EQ(head_votes(scored.votes)[0].score, 0.0f);
  EXPECT_FALSE(scored.embedding);

  TextFindings embedded = run_text_stages(p, "192.168.1.20", 1.0f, true);
  ASSERT_THAT(head_votes(embedded.votes), SizeIs(1));
  EXPECT_THAT(head_votes(embedded.votes)[0].signal,
              StartsWith("embed_error:unexpected embedding shape ["));
  EXPECT_FALSE(embedded.embedding);

  // Chunks that cannot be embedded are only dropped: the text embedding stays.
  auto no_chunks = embed_text_chunks(*p.text_head, std::string(2000, 'a'));
  EXPECT_FALSE(no_chunks);
  EXPECT_THAT(*embed_text_chunks(*p.text_head, "short"), IsEmpty()) << "no model run without windows";
}

TEST_F(TextLearned, ModelVersionsNameTheHeadForEveryItem) {
  // A binary file: no text, no embedding, yet the loaded head is listed.
  ClassificationRecord r =
      classify_item(pipeline_, ItemInput{std::string("\x00\x01\x02\xff", 4), SourceKind::File}, {});
  EXPECT_FALSE(r.embeddings.text);
  EXPECT_THAT(r.model_versions, ElementsAre(std::pair<const std::string, std::string>(
                                    "emb", "bge-small-en-v1.5@int8")));
  EXPECT_THAT(classify_item(base_pipeline(), ItemInput{"hello world", SourceKind::String}, {})
                  .model_versions,
              IsEmpty());
  // A text item keeps its embedding and the head's votes fuse into the decision.
  ClassificationRecord chat =
      classify_item(pipeline_, ItemInput{"hello world", SourceKind::String}, {});
  EXPECT_EQ(chat.category.primary, "chat_message");
  ASSERT_TRUE(chat.embeddings.text);
}

TEST(TextHeadLoading, ThePipelineLoadsTheSelectedTextModel) {
  test_support::start_test_runtime();
  TempDir dir;
  PipelineOptions o;
  o.cache_dir = dir.path();
  o.ocr = false;
  const std::string not_downloaded = "text model not downloaded (run `vesk models download`)";
  const std::string no_image = "image model not downloaded (run `vesk models download`)";
  EXPECT_THAT(load_pipeline(o).warnings, ElementsAre(not_downloaded, no_image));

  // bge-small alone, complete: its head loads.
  const std::filesystem::path wordpiece = dir.path() / "wordpiece.json";
  test_support::write_file(wordpiece, test_support::small_wordpiece_json() + std::string(100'000, ' '));
  test_support::lay_text_model(dir.path(), models::bge_small_spec(),
                               test_support::text_model_file("bert_bag.onnx"), wordpiece);
  Pipeline bge = load_pipeline(o);
  ASSERT_TRUE(bge.text_head);
  EXPECT_EQ(bge.text_head->version, "bge-small-en-v1.5@int8");
  EXPECT_THAT(bge.warnings, ElementsAre(no_image));

  // Once embeddinggemma is complete it is chosen, and the cache is recomputed for it.
  test_support::lay_gemma_model(dir.path(), "gemma_bag.onnx");
  Pipeline gemma = load_pipeline(o);
  ASSERT_TRUE(gemma.text_head);
  EXPECT_EQ(gemma.text_head->version, "embeddinggemma-300m@int8-mrl256");
  EXPECT_THAT(test_support::read_whole_file(dir.path() / "text-head-cache.json"),
              ::testing::HasSubstr("\"model\":\"embeddinggemma-300m@int8-mrl256\""));
  // Without the ml switch nothing is loaded and no model warning arises.
  o.ml = false;
  Pipeline off = load_pipeline(o);
  EXPECT_FALSE(off.text_head);
  EXPECT_THAT(off.warnings, IsEmpty());
}

}  // namespace text_learned_test
}  // namespace vesk
