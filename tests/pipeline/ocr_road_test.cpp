// The image road with an OCR engine loaded: Tesseract from a model cache holding only its
// files, on small rendered images.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "cli/e2e_test_support.h"
#include "image/image.h"
#include "ocr/ocr_test_support.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_test_support.h"

namespace vesk {
namespace ocr_road_test {

using e2e::TempDir;
using test_support::kMaskedKey;
using test_support::ocr_fixture_bytes;
using test_support::signals;

bool has_signal(const ClassificationRecord& r, const ProvenanceEntry& want) {
  return std::find(r.provenance.begin(), r.provenance.end(), want) != r.provenance.end();
}

std::string png_of(const Image& img) {
  auto png = encode_png(img);
  EXPECT_TRUE(png.has_value());
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// A PNG whose header declares width × height pixels (its data is that of a 1 × 1 image).
std::string png_declaring(uint32_t width, uint32_t height) {
  std::string png = png_of(Image(1, 1));
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = char(width >> (24 - 8 * i));
    png[20 + i] = char(height >> (24 - 8 * i));
  }
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = char(crc >> (24 - 8 * i));
  return png;
}

class OcrRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir;
    if (auto laid = test_support::add_tesseract_files(home_->path()); !laid) {
      why_ = laid.message();
      return;
    }
    PipelineOptions options = default_pipeline_options();
    options.cache_dir = home_->path();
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
  static ClassificationRecord classify(std::string bytes, SourceKind kind = SourceKind::Image) {
    return classify_item(*pipeline_, ItemInput{std::move(bytes), kind}, ItemOptions{});
  }
  static inline TempDir* home_ = nullptr;
  static inline Pipeline* pipeline_ = nullptr;
  static inline std::string why_;
};

TEST_F(OcrRoad, LoadsTesseractWithoutAnOcrWarning) {
  ASSERT_NE(pipeline_->ocr_engine, nullptr);
  for (const std::string& w : pipeline_->warnings) EXPECT_EQ(w.find("ocr"), std::string::npos) << w;
}

TEST_F(OcrRoad, ReceiptTextBecomesTheExtractedTextWithItsVote) {
  for (SourceKind kind : {SourceKind::Image, SourceKind::File}) {
    ClassificationRecord r = classify(ocr_fixture_bytes("receipt.png"), kind);
    EXPECT_EQ(r.extracted_text, "GROCERY\nTAX: 0.45\nCASH: 5.00");
    EXPECT_EQ(r.preview, "GROCERY");
    EXPECT_TRUE(has_signal(r, {Stage::AImage, "ocr:receipt_keywords", 0.6f}))
        << ::testing::PrintToString(signals(r));
    EXPECT_EQ(r.category.primary, "receipt");
    EXPECT_EQ(r.model_versions, (std::map<std::string, std::string>{{"ocr", "tesseract-2024"}}));
  }
}

TEST_F(OcrRoad, APageIsADocumentScan) {
  ClassificationRecord r = classify(ocr_fixture_bytes("page.png"));
  EXPECT_TRUE(has_signal(r, {Stage::AImage, "ocr:text_density", 0.45f}))
      << ::testing::PrintToString(signals(r));
  EXPECT_EQ(r.preview, "the quarterly report lists every office with");
}

// The OCR text goes down the text road at half weight and not as the item's own text.
TEST_F(OcrRoad, OcrTextRunsTheTextRoadAtHalfWeight) {
  // A bare code's vote is scaled by the weight.
  ClassificationRecord code = classify(ocr_fixture_bytes("code.png"));
  EXPECT_EQ(code.extracted_text, "483920");
  EXPECT_TRUE(has_signal(code, {Stage::AText, "rule:otp_bare", 0.65f * 0.5f}))
      << ::testing::PrintToString(signals(code));
  ClassificationRecord typed = classify("483920", SourceKind::String);
  EXPECT_TRUE(has_signal(typed, {Stage::AText, "rule:otp_bare", 0.65f}));

  // A credential read from the image is a SECRET entity, masked in the extracted text and the
  // preview, and never written in clear.
  ClassificationRecord key = classify(ocr_fixture_bytes("key.png"));
  EXPECT_EQ(key.extracted_text, "aws " + kMaskedKey);
  EXPECT_EQ(key.preview, "aws " + kMaskedKey);
  ASSERT_EQ(key.entities.size(), 1u);
  EXPECT_EQ(key.entities[0].type, EntityType::Secret);
  EXPECT_EQ(key.entities[0].value_masked.str(), kMaskedKey);
  EXPECT_EQ(key.category.primary, "api_key");
  EXPECT_EQ(write_record_json(key).find("AKIAIOSFODNN7EXAMPLE"), std::string::npos);
}

TEST_F(OcrRoad, BlankTextAddsNothingAndEngineErrorsAreZeroVotes) {
  Image grey(64, 64);
  std::fill(grey.u8().begin(), grey.u8().end(), uint8_t{128});
  ClassificationRecord blank = classify(png_of(grey));
  EXPECT_EQ(blank.extracted_text, std::nullopt);
  EXPECT_EQ(blank.preview, "");
  for (const std::string& s : signals(blank)) EXPECT_NE(s.rfind("ocr", 0), 0u) << s;
  EXPECT_EQ(blank.model_versions.count("ocr"), 1u);

  // Too tall for Tesseract: the road goes on without OCR text.
  ClassificationRecord tall = classify(png_of(Image(1, 40000)));
  EXPECT_TRUE(has_signal(tall, {Stage::AImage,
                                "ocr_error:ocr input: image of 1 x 40000 pixels (Tesseract reads "
                                "at most 32767 a side)",
                                0.0f}))
      << ::testing::PrintToString(signals(tall));
  EXPECT_EQ(tall.extracted_text, std::nullopt);

  // Undecodable bytes never reach OCR: a truncated file, or one declaring 20,000 × 20,000
  // pixels (beyond the decoder's pixel cap).
  std::string png = ocr_fixture_bytes("receipt.png");
  const std::string huge = png_declaring(20000, 20000);
  auto info = probe_image({reinterpret_cast<const uint8_t*>(huge.data()), huge.size()});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->width, 20000u);
  for (const std::string& bytes : {png.substr(0, png.size() / 2), png_declaring(20000, 20000)}) {
    ClassificationRecord r = classify(bytes);
    EXPECT_EQ(signals(r), std::vector<std::string>{"image_decode_failed"});
    EXPECT_EQ(r.timing_ms.ocr, 0u);
  }
}

// --no-ml and --no-ocr load no engine, whatever the cache holds: the record is the one a run
// without OCR gives.
TEST_F(OcrRoad, SwitchedOffOcrLoadsNoEngine) {
  for (auto [ml, ocr] : {std::pair{false, true}, std::pair{true, false}}) {
    PipelineOptions options = default_pipeline_options();
    options.cache_dir = home_->path();
    options.ml = ml;
    options.ocr = ocr;
    Pipeline p = load_pipeline(options);
    EXPECT_EQ(p.ocr_engine, nullptr);
    for (const std::string& w : p.warnings) EXPECT_EQ(w.find("ocr"), std::string::npos) << w;
    ClassificationRecord r =
        classify_item(p, ItemInput{ocr_fixture_bytes("receipt.png"), SourceKind::Image}, {});
    EXPECT_EQ(r.extracted_text, std::nullopt);
    EXPECT_TRUE(r.model_versions.empty());
    EXPECT_EQ(r.timing_ms.ocr, 0u);
  }
}

}  // namespace ocr_road_test
}  // namespace vesk
