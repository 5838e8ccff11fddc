#include "ocr/ppocr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ocr/ppocr_steps.h"
#include "onnx/onnx_test_support.h"
#include "support/deps.h"
#include "support/image_files.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace vesk::ocr {
namespace ppocr_test {

namespace fs = std::filesystem;

const fs::path kModels = test_support::ppocr_models_dir();

// The published PP-OCRv4 models with their key list adapted to what the engine reads: a line
// for the blank class 0 before the keys, and the space class the model has after them.
class PpOcrReal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir();
    test_support::write_file(
        *dir_ / "keys.txt",
        "<blank>\n" + test_support::read_whole_file(kModels / "ppocr_keys_v1.txt") + "\n ");
  }
  static void TearDownTestSuite() {
    delete dir_;
  }
  void SetUp() override {
    test_support::start_test_runtime();
    for (const char* name : {"ch_PP-OCRv4_det_infer.onnx", "ch_PP-OCRv4_rec_infer.onnx", "ppocr_keys_v1.txt"}) {
      ASSERT_TRUE(test_support::installed(kModels / name));
    }
  }
  static Result<PpOcrEngine> load() {
    return load_ppocr_files(kModels / "ch_PP-OCRv4_det_infer.onnx",
                            kModels / "ch_PP-OCRv4_rec_infer.onnx", *dir_ / "keys.txt");
  }
  static Image fixture(const std::string& name) {
    auto img = test_support::decode_image_at(std::filesystem::path(VESK_TEST_DATA) / "ocr" / name);
    EXPECT_TRUE(img) << img.error();
    return img ? *img : Image();
  }
  static inline test_support::TempDir* dir_ = nullptr;
};

TEST_F(PpOcrReal, ReadsARenderedReceiptInReadingOrder) {
  auto engine = load();
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->keys.size(), 6625u);
  EXPECT_EQ(engine->version, "ppocrv6-mobile@small");
  auto got = run_ppocr(*engine, fixture("receipt.png"));
  ASSERT_TRUE(got) << got.error();
  // Labels and amounts are separate regions (the gap is wider than the closing); rows are read
  // top to bottom, each from left to right. The model's reading of the colons varies.
  auto lines = split_keys(got->text);
  ASSERT_EQ(lines.size(), 5u) << got->text;
  EXPECT_EQ(lines[0], "GROCERY");
  EXPECT_EQ(lines[1].substr(0, 3), "TAX");
  EXPECT_EQ(lines[2], "0.45");
  EXPECT_EQ(lines[3].substr(0, 4), "CASH");
  EXPECT_EQ(lines[4], "5.00");
  EXPECT_EQ(got->word_count, 5u);
  EXPECT_GT(got->density, 0.05f);
  EXPECT_LT(got->density, 0.5f);
  EXPECT_EQ(ocr_votes(*got),
            std::vector<Vote>{make_vote("receipt", "ocr:receipt_keywords", 0.6f, Stage::AImage)});
}

// An image past the pixel bound is reduced before it is read: its text still reads; reduced to a
// thumbnail, it holds none.
TEST_F(PpOcrReal, AnImagePastThePixelBoundIsReadReduced) {
  auto engine = load();
  ASSERT_TRUE(engine) << engine.error();
  const Image receipt = fixture("receipt.png");
  OcrLimits limits;
  limits.max_pixels = uint64_t(receipt.width()) * receipt.height() * 4 / 5;
  auto reduced = run_ppocr(*engine, receipt, limits);
  ASSERT_TRUE(reduced) << reduced.error();
  auto lines = split_keys(reduced->text);
  ASSERT_EQ(lines.size(), 5u) << reduced->text;
  EXPECT_EQ(lines[0], "GROCERY");
  EXPECT_EQ(lines[4], "5.00");
  limits.max_pixels = 300;
  auto thumbnail = run_ppocr(*engine, receipt, limits);
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  EXPECT_EQ(thumbnail->word_count, 0u) << thumbnail->text;
}

// The time limit ends a read before its next line; the lines already read are dropped.
TEST_F(PpOcrReal, ATimeLimitThatRunsOutIsAnError) {
  auto engine = load();
  ASSERT_TRUE(engine) << engine.error();
  auto got = run_ppocr(*engine, fixture("receipt.png"), OcrLimits{std::chrono::milliseconds(0)});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "ocr recognize: stopped at the limit of 0 ms per image");
  // An image without a line to read has nothing to stop.
  auto blank = run_ppocr(*engine, Image(200, 100), OcrLimits{std::chrono::milliseconds(0)});
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(*blank, OcrText{});
}

TEST_F(PpOcrReal, ReadsLightTextOnDark) {
  auto engine = load();
  ASSERT_TRUE(engine) << engine.error();
  auto got = run_ppocr(*engine, fixture("dark.png"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->text.substr(0, 5), "Hello") << got->text;
  EXPECT_EQ(got->word_count, 1u);
}

// The published Chinese recognition model rarely emits the space class between Latin words,
// so these compare the text without its spaces.
std::string without_spaces(std::string s) {
  std::erase(s, ' ');
  return s;
}

TEST_F(PpOcrReal, ReadsSmallInterfaceTextAndARotatedLine) {
  auto engine = load();
  ASSERT_TRUE(engine) << engine.error();
  auto shot = run_ppocr(*engine, fixture("screenshot.png"));
  ASSERT_TRUE(shot) << shot.error();
  auto lines = split_keys(without_spaces(shot->text));
  ASSERT_EQ(lines.size(), 3u) << shot->text;
  EXPECT_EQ(lines[0], "FileEditViewHelp");
  EXPECT_EQ(lines[1].substr(0, 24), "Savechangesbeforeclosing");
  EXPECT_EQ(lines[2], "CancelOK");

  auto rotated = run_ppocr(*engine, fixture("rotated.png"));
  ASSERT_TRUE(rotated) << rotated.error();
  EXPECT_EQ(without_spaces(rotated->text).substr(0, 17), "Rotatedlineoftext") << rotated->text;
}

TEST_F(PpOcrReal, BlankAndDegenerateImagesGiveNoText) {
  auto engine = load();
  ASSERT_TRUE(engine) << engine.error();
  Image white(200, 100);
  std::fill(white.u8().begin(), white.u8().end(), 255);
  const Image cases[] = {Image(1, 1), Image(200, 100), white, Image(1, 50000), Image(50000, 1),
                         Image()};
  for (const Image& img : cases) {
    auto got = run_ppocr(*engine, img);
    ASSERT_TRUE(got) << img.width() << "x" << img.height() << ": " << got.error();
    EXPECT_EQ(*got, OcrText{}) << img.width() << "x" << img.height();
  }
}

TEST_F(PpOcrReal, LoadErrorsNameTheFile) {
  auto no_keys = load_ppocr_files(kModels / "ch_PP-OCRv4_det_infer.onnx",
                                  kModels / "ch_PP-OCRv4_rec_infer.onnx", *dir_ / "missing.txt");
  ASSERT_FALSE(no_keys);
  EXPECT_EQ(no_keys.error().rfind("load " + (*dir_ / "missing.txt").string() + ": ", 0), 0u)
      << no_keys.error();

  test_support::write_file(*dir_ / "bad.txt", "a\n\xff\n");
  auto bad_keys = load_ppocr_files(kModels / "ch_PP-OCRv4_det_infer.onnx",
                                   kModels / "ch_PP-OCRv4_rec_infer.onnx", *dir_ / "bad.txt");
  ASSERT_FALSE(bad_keys);
  EXPECT_NE(bad_keys.error().find("UTF-8"), std::string::npos) << bad_keys.error();

  auto empty_cache = load_ppocr(dir_->path());
  ASSERT_FALSE(empty_cache);
  EXPECT_EQ(empty_cache.error().rfind("load " + (*dir_ / "ppocrv6-det.onnx").string() + ": ", 0),
            0u)
      << empty_cache.error();

  auto no_model = load_ppocr_files(*dir_ / "det.onnx", kModels / "ch_PP-OCRv4_rec_infer.onnx",
                                   *dir_ / "keys.txt");
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().rfind("load " + (*dir_ / "det.onnx").string() + ": ", 0), 0u)
      << no_model.error();
}

TEST_F(PpOcrReal, DetectionMapOfTheWrongShapeIsAnError) {
  auto engine = load_ppocr_files(test_support::onnx_test_model("flat_map.onnx"),
                                 kModels / "ch_PP-OCRv4_rec_infer.onnx", *dir_ / "keys.txt");
  ASSERT_TRUE(engine) << engine.error();
  auto got = run_ppocr(*engine, fixture("receipt.png"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "detection output has shape [1, 192, 448], expected [1, 1, H, W]");

  // A model that refuses the input: the runtime's message, unchanged.
  auto swapped = load_ppocr_files(kModels / "ch_PP-OCRv4_rec_infer.onnx",
                                  kModels / "ch_PP-OCRv4_rec_infer.onnx", *dir_ / "keys.txt");
  ASSERT_TRUE(swapped) << swapped.error();
  got = run_ppocr(*swapped, fixture("receipt.png"));
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().empty());
}

// Recognition models whose class count does not match the keys: classes below the number of
// keys are read, classes beyond it emit nothing.
TEST_F(PpOcrReal, RecognitionClassCountNeedNotMatchTheKeys) {
  auto few = load_ppocr_files(kModels / "ch_PP-OCRv4_det_infer.onnx",
                              test_support::onnx_test_model("rec_3_classes.onnx"),
                              *dir_ / "keys.txt");
  ASSERT_TRUE(few) << few.error();
  auto got = run_ppocr(*few, fixture("receipt.png"));
  ASSERT_TRUE(got) << got.error();
  // Every line is class 2 at every step: its key once (repeats are suppressed).
  const std::vector<std::string> lines = split_keys(got->text);
  ASSERT_EQ(lines.size(), 5u) << got->text;
  for (const std::string& line : lines) EXPECT_EQ(line, few->keys[2]);

  auto many = load_ppocr_files(kModels / "ch_PP-OCRv4_det_infer.onnx",
                               test_support::onnx_test_model("rec_7000_classes.onnx"),
                               *dir_ / "keys.txt");
  ASSERT_TRUE(many) << many.error();
  ASSERT_LT(many->keys.size(), 6999u);
  got = run_ppocr(*many, fixture("receipt.png"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, OcrText{});
}

}  // namespace ppocr_test
}  // namespace vesk::ocr
