// The labeling step of the item road with a labeler loaded from a model cache holding the tiny
// scripted model set: loading and its warnings, what a label adds to the record, items that are
// never labeled, and replies that give no label.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "cli/e2e_test_support.h"
#include "image/image.h"
#include "labeler/labeler.h"
#include "labeler/labeler_test_support.h"
#include "onnx/onnx_test_support.h"
#include "pipeline/pipeline.h"

namespace vesk {
namespace labeling_test {

using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace fs = std::filesystem;

std::string png_bytes(uint32_t w, uint32_t h) {
  Image img(w, h);
  std::fill(img.u8().begin(), img.u8().end(), uint8_t{90});
  auto png = encode_png(img);
  EXPECT_TRUE(png);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

class PipelineLabeling : public ::testing::Test {
 protected:
  void SetUp() override { test_support::start_test_runtime(); }

  Pipeline load(const std::string& decoder, bool label = true) {
    test_support::LabelerFiles f;
    f.decoder = decoder;
    f.padded = true;
    fs::path dir = home_.path() / decoder;
    test_support::lay_labeler_models(dir, f);
    PipelineOptions options;
    options.cache_dir = dir;
    options.label = label;
    return load_pipeline(options);
  }

  static ClassificationRecord classify(const Pipeline& p, std::string bytes, SourceKind kind,
                                       bool label = true) {
    ItemOptions options;
    options.label = label;
    return classify_item(p, ItemInput{std::move(bytes), kind}, options);
  }

  e2e::TempDir home_;
};

TEST_F(PipelineLabeling, LoadsTheLabelerWithItsVisionTower) {
  Pipeline p = load("decoder_reply.onnx");
  ASSERT_TRUE(p.labeler);
  EXPECT_TRUE(p.labeler->runtime.vision);
  EXPECT_THAT(p.warnings, ElementsAre("text model not downloaded (run `vesk models download`)",
                                      "image model not downloaded (run `vesk models download`)",
                                      "ocr models not downloaded (run `vesk models download`)"));
  EXPECT_FALSE(load("decoder_reply.onnx", /*label=*/false).labeler);

  // Complete files that do not load: the runtime's message, naming the graph.
  fs::path dir = home_.path() / "decoder_reply.onnx";
  std::ofstream(dir / std::string(labeler::kDecoderFile), std::ios::app) << "garbage";
  PipelineOptions options;
  options.cache_dir = dir;
  options.label = true;
  Pipeline broken = load_pipeline(options);
  EXPECT_FALSE(broken.labeler);
  ASSERT_EQ(broken.warnings.size(), 4u);
  EXPECT_THAT(broken.warnings[2],
              StartsWith("labeler unavailable: load " + (dir / std::string(labeler::kDecoderFile)).string() + ": "));
}

TEST_F(PipelineLabeling, LabelsAddCaptionTagsAndProvenance) {
  Pipeline p = load("decoder_reply.onnx");
  ClassificationRecord text = classify(p, "meeting notes for tuesday from 10.0.0.1", SourceKind::String);
  EXPECT_EQ(text.caption, "Cat");
  EXPECT_THAT(text.label_tags, ElementsAre("big-cat"));
  EXPECT_EQ(text.provenance.back(), (ProvenanceEntry{Stage::BText, "label_title", 0.0f}));
  EXPECT_EQ(text.model_versions, (std::map<std::string, std::string>{{"label", "qwen3.5-0.8b@q4f16"}}));
  EXPECT_FALSE(text.extracted_text);

  ClassificationRecord image = classify(p, png_bytes(80, 48), SourceKind::Image);
  EXPECT_EQ(image.caption, "Cat");
  EXPECT_EQ(image.extracted_text, "Cat");
  EXPECT_EQ(image.provenance.back(), (ProvenanceEntry{Stage::BImage, "label_title", 0.0f}));

  // Switched off for the item: no note at all, but the version is still listed.
  ClassificationRecord off = classify(p, "meeting notes", SourceKind::String, false);
  EXPECT_FALSE(off.caption);
  EXPECT_TRUE(off.label_tags.empty());
  EXPECT_EQ(off.model_versions.count("label"), 1u);
  for (const ProvenanceEntry& e : off.provenance) EXPECT_EQ(e.signal.find("label"), std::string::npos);

  // Switched on for the item in a pipeline loaded without a labeler: nothing at all either.
  Pipeline none = load("decoder_reply.onnx", /*label=*/false);
  for (auto [bytes, kind] : {std::pair{std::string("meeting notes"), SourceKind::String},
                             std::pair{png_bytes(64, 64), SourceKind::Image}}) {
    ClassificationRecord r = classify(none, bytes, kind);
    EXPECT_FALSE(r.caption);
    EXPECT_TRUE(r.label_tags.empty());
    EXPECT_EQ(r.model_versions.count("label"), 0u);
    for (const ProvenanceEntry& e : r.provenance) EXPECT_EQ(e.signal.find("label"), std::string::npos);
  }
}

TEST_F(PipelineLabeling, SensitiveItemsAreNeverLabeled) {
  Pipeline p = load("decoder_reply.onnx");
  for (std::string text : {"key AKIAIOSFODNN7EXAMPLE in prod", "write to bob@example.org today"}) {
    ClassificationRecord r = classify(p, text, SourceKind::String);
    EXPECT_EQ(r.provenance.back(), (ProvenanceEntry{Stage::BText, "labeling_skipped:sensitive", 0.0f})) << text;
    EXPECT_FALSE(r.caption);
    EXPECT_EQ(r.timing_ms.enrichment, 0u);
    EXPECT_FALSE(p.labeler->stored_prefix(labeler::ItemKind::Text)) << "nothing ran";
  }
}

TEST_F(PipelineLabeling, RepliesWithoutALabel) {
  struct Case {
    std::string decoder;
    std::string signal;
  };
  const Case cases[] = {
      {"decoder_prose.onnx", "label_unparsed"},
      {"decoder_rank2.onnx", "label_error:unexpected logits shape [1, 248070]"},
  };
  for (const Case& c : cases) {
    Pipeline p = load(c.decoder);
    ClassificationRecord r = classify(p, "meeting notes", SourceKind::String);
    EXPECT_EQ(r.provenance.back(), (ProvenanceEntry{Stage::BText, c.signal, 0.0f})) << c.decoder;
    EXPECT_FALSE(r.caption);
    EXPECT_TRUE(r.label_tags.empty());
  }
  // A title made of a credential is masked in the caption.
  Pipeline p = load("decoder_secret.onnx");
  ClassificationRecord r = classify(p, "meeting notes", SourceKind::String);
  EXPECT_EQ(r.caption, "AKIA\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [aws_access_key]");
}

// One pipeline, read-only, labels from several threads at once: the first items race to prime
// the prompt prefixes, and every item still gets the label it gets alone.
TEST_F(PipelineLabeling, SeveralThreadsLabelThroughOnePipeline) {
  const Pipeline p = load("decoder_reply.onnx");
  const std::string image = png_bytes(80, 48);
  std::vector<ClassificationRecord> records(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < records.size(); ++i) {
    threads.emplace_back([&, i] {
      records[i] = i % 2 == 0 ? classify(p, "meeting notes " + std::to_string(i), SourceKind::String)
                              : classify(p, image, SourceKind::Image);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const Stage stage = i % 2 == 0 ? Stage::BText : Stage::BImage;
    EXPECT_EQ(records[i].caption, "Cat");
    EXPECT_THAT(records[i].label_tags, ElementsAre("big-cat"));
    EXPECT_EQ(records[i].provenance.back(), (ProvenanceEntry{stage, "label_title", 0.0f}));
  }
  EXPECT_TRUE(p.labeler->stored_prefix(labeler::ItemKind::Image));
}

}  // namespace labeling_test
}  // namespace vesk
