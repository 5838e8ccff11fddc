// The item road with every learned stage loaded at once (support/all_stages_cache.h): where the
// stages meet. OCR text goes down the text road and reaches the text head at half weight; the
// labeler's caption joins the OCR text; a credential read by OCR stops labeling; the image
// head's votes follow those of OCR and its text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/e2e_test_support.h"
#include "image/image.h"
#include "labeler/labeler.h"
#include "onnx/onnx_test_support.h"
#include "pipeline/item_road.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_test_support.h"
#include "support/all_stages_cache.h"

namespace vesk {
namespace stages_together_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using test_support::kMaskedKey;
using test_support::ocr_fixture_bytes;
using test_support::signals;

const std::map<std::string, std::string> kAllVersions = {
    {"emb", "embeddinggemma-300m@int8-mrl256"},
    {"img", "mobileclip2-s2@fp16-vision"},
    {"label", "qwen3.5-0.8b@q4f16"},
    {"ocr", "tesseract-2024"},
};

std::vector<ProvenanceEntry> with_prefix(const ClassificationRecord& r, std::string_view prefix) {
  std::vector<ProvenanceEntry> out;
  for (const ProvenanceEntry& e : r.provenance) {
    if (e.signal.starts_with(prefix)) out.push_back(e);
  }
  return out;
}

std::vector<Vote> head_votes(const std::vector<Vote>& votes) {
  std::vector<Vote> out;
  for (const Vote& v : votes) {
    if (v.signal.starts_with("head:")) out.push_back(v);
  }
  return out;
}

class StagesTogether : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new e2e::TempDir;
    why_ = test_support::lay_all_stages(home_->path());
    if (!why_.empty()) return;
    test_support::start_test_runtime();
    PipelineOptions options = default_pipeline_options();
    options.cache_dir = home_->path();
    options.label = true;
    pipeline_ = new Pipeline(load_pipeline(options));
  }
  static void TearDownTestSuite() {
    delete pipeline_;
    pipeline_ = nullptr;
    delete home_;
  }
  void SetUp() override {
    ASSERT_NE(pipeline_, nullptr) << why_;
  }
  static ClassificationRecord classify(std::string bytes, SourceKind kind, bool label = false) {
    ItemOptions options;
    options.label = label;
    return classify_item(*pipeline_, ItemInput{std::move(bytes), kind}, options);
  }
  static ClassificationRecord classify_image(const std::string& fixture, bool label = false) {
    return classify(ocr_fixture_bytes(fixture), SourceKind::Image, label);
  }

  static inline e2e::TempDir* home_ = nullptr;
  static inline Pipeline* pipeline_ = nullptr;
  static inline std::string why_;
};

TEST_F(StagesTogether, LoadsEveryStageWithoutWarnings) {
  EXPECT_TRUE(pipeline_->text_head);
  EXPECT_TRUE(pipeline_->image_head);
  EXPECT_TRUE(pipeline_->ocr_engine);
  EXPECT_TRUE(pipeline_->labeler);
  EXPECT_THAT(pipeline_->warnings, ::testing::IsEmpty());
}

// The OCR text of a page is scored by the text head as the same text typed would be, at half
// the score, and its embedding is the item's text embedding.
TEST_F(StagesTogether, OcrTextIsScoredByTheTextHeadAtHalfWeight) {
  ClassificationRecord image = classify_image("page.png");
  ASSERT_TRUE(image.extracted_text);
  ClassificationRecord typed = classify(*image.extracted_text, SourceKind::String);

  // The votes themselves, before fusion rounds their scores.
  ItemFindings image_road = run_image_stages(*pipeline_, ocr_fixture_bytes("page.png"), ItemOptions{});
  TextFindings text_road = run_text_stages(*pipeline_, *image.extracted_text, 1.0f, true);
  const std::vector<Vote> from_image = head_votes(image_road.votes);
  const std::vector<Vote> from_typed = head_votes(text_road.votes);
  ASSERT_FALSE(from_typed.empty()) << ::testing::PrintToString(signals(typed));
  ASSERT_EQ(from_image.size(), from_typed.size()) << ::testing::PrintToString(signals(image));
  for (size_t i = 0; i < from_typed.size(); ++i) {
    SCOPED_TRACE(from_typed[i].signal);
    EXPECT_EQ(from_image[i].category, from_typed[i].category);
    EXPECT_EQ(from_image[i].signal, from_typed[i].signal);
    EXPECT_EQ(from_image[i].stage, Stage::BText);
    ASSERT_LT(from_typed[i].score, 0.92f) << "a capped score is not halved";
    EXPECT_EQ(from_image[i].score, from_typed[i].score * 0.5f);
  }

  // The text embedding is the head's vector of the OCR text, beside the image embedding.
  ASSERT_TRUE(image.embeddings.text);
  EXPECT_EQ(image.embeddings.text, typed.embeddings.text);
  EXPECT_EQ(image.embeddings.text->model, kAllVersions.at("emb"));
  EXPECT_FALSE(image.embeddings.text->vector);
  ASSERT_TRUE(image.embeddings.image);
  EXPECT_EQ(image.embeddings.image->model, kAllVersions.at("img"));
  EXPECT_EQ(image.preview, typed.preview);
}

// With labeling on, the caption follows the OCR text in the extracted text; the preview stays
// the first line of the OCR text.
TEST_F(StagesTogether, CaptionJoinsTheOcrText) {
  // Also for a file that sniffs as an image: labeled once, inside the image road.
  for (SourceKind kind : {SourceKind::Image, SourceKind::File}) {
    ClassificationRecord r = classify(ocr_fixture_bytes("receipt.png"), kind, /*label=*/true);
    EXPECT_EQ(r.extracted_text, "GROCERY\nTAX: 0.45\nCASH: 5.00\n\nCat");
    EXPECT_EQ(r.caption, "Cat");
    EXPECT_EQ(r.preview, "GROCERY");
    EXPECT_THAT(r.label_tags, ElementsAre("big-cat"));
    EXPECT_THAT(with_prefix(r, "label"),
                ElementsAre(ProvenanceEntry{Stage::BImage, "label_title", 0.0f}));
    EXPECT_EQ(r.provenance.back(), (ProvenanceEntry{Stage::BImage, "label_title", 0.0f}));
  }

  // The same image unlabeled: the OCR text alone.
  ClassificationRecord plain = classify_image("receipt.png");
  EXPECT_EQ(plain.extracted_text, "GROCERY\nTAX: 0.45\nCASH: 5.00");
  EXPECT_FALSE(plain.caption);

  // An image without text: the caption alone is the extracted text and the preview.
  Image grey(64, 64);
  std::fill(grey.u8().begin(), grey.u8().end(), uint8_t{128});
  auto png = encode_png(grey);
  ASSERT_TRUE(png);
  ClassificationRecord blank =
      classify(std::string(png->begin(), png->end()), SourceKind::Image, /*label=*/true);
  EXPECT_EQ(blank.extracted_text, "Cat");
  EXPECT_EQ(blank.preview, "Cat");
  EXPECT_FALSE(blank.embeddings.text) << "no OCR text, nothing for the text head";
}

// A credential read from an image is a SECRET entity, masked wherever the record shows the OCR
// text, and keeps the image from the labeler.
TEST_F(StagesTogether, CredentialReadByOcrStopsLabeling) {
  ClassificationRecord r = classify_image("key.png", /*label=*/true);
  ASSERT_EQ(r.entities.size(), 1u);
  EXPECT_EQ(r.entities[0].type, EntityType::Secret);
  EXPECT_EQ(r.entities[0].value_masked.str(), kMaskedKey);
  EXPECT_EQ(r.extracted_text, "aws " + kMaskedKey);
  EXPECT_EQ(r.preview, "aws " + kMaskedKey);
  EXPECT_EQ(r.provenance.back(),
            (ProvenanceEntry{Stage::BImage, "labeling_skipped:sensitive", 0.0f}));
  EXPECT_FALSE(r.caption);
  EXPECT_TRUE(r.label_tags.empty());
  EXPECT_EQ(r.timing_ms.enrichment, 0u);
  EXPECT_TRUE(r.labels.empty()) << "a credential is not personal data";

  // The rule settles the text, so the head only embeds it, with the key masked: the embedding
  // of the typed text, whose key is masked the same way.
  EXPECT_TRUE(with_prefix(r, "head:").empty());
  ClassificationRecord typed = classify("aws AKIAIOSFODNN7EXAMPLE", SourceKind::String);
  ASSERT_TRUE(r.embeddings.text);
  EXPECT_EQ(r.embeddings.text, typed.embeddings.text);
  EXPECT_EQ(write_record_json(r).find("AKIAIOSFODNN7EXAMPLE"), std::string::npos);
}

// Every stage votes in road order: image hints, OCR and its text's votes, then the image head;
// the record names every loaded stage.
TEST_F(StagesTogether, ImageHeadVotesFollowOcrAndItsText) {
  ClassificationRecord r = classify_image("page.png");
  // Each vote's source, in provenance order, with runs of one source merged.
  std::vector<std::string> sources;
  for (const std::string& signal : signals(r)) {
    std::string source = signal.substr(0, signal.find(':'));
    if (source != "ocr" && source != "head" && source != "clip") continue;
    if (sources.empty() || sources.back() != source) sources.push_back(source);
  }
  EXPECT_THAT(sources, ElementsAre("ocr", "head", "clip")) << ::testing::PrintToString(signals(r));
  EXPECT_EQ(r.model_versions, kAllVersions);
  EXPECT_THAT(r.kelvo_tags, Contains("animal"));
  EXPECT_THAT(r.provenance, Contains(ProvenanceEntry{Stage::CFusion, "extra_tag:animal", 0.0f}));

  // A typed text names every loaded stage too, though only the text head ran.
  EXPECT_EQ(classify("hello there", SourceKind::String).model_versions, kAllVersions);
}

// The loaded pipeline is shared by threads: items classified at once, every stage running, get
// the records they get one at a time.
TEST_F(StagesTogether, ThreadsShareThePipeline) {
  const std::vector<std::string> fixtures = {"receipt.png", "page.png", "key.png", "code.png"};
  auto stable_json = [](ClassificationRecord r) {
    r.created_at.clear();
    r.timing_ms = TimingMs{};
    return write_record_json(r);
  };
  std::vector<std::string> alone;
  for (const std::string& f : fixtures) alone.push_back(stable_json(classify_image(f, true)));
  std::vector<std::string> together(2 * fixtures.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < together.size(); ++i) {
    threads.emplace_back([&, i] {
      together[i] = stable_json(classify_image(fixtures[i % fixtures.size()], true));
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < together.size(); ++i) {
    EXPECT_EQ(together[i], alone[i % fixtures.size()]) << fixtures[i % fixtures.size()];
  }
}

}  // namespace stages_together_test
}  // namespace vesk
