// Choosing the OCR engine from the model cache's contents, and run_ocr's legibility filter.
#include "ocr/ocr_engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/e2e_test_support.h"
#include "models/manifest.h"
#include "ocr/ocr_test_support.h"
#include "onnx/onnx_test_support.h"

namespace vesk {
namespace ocr_engine_test {

namespace fs = std::filesystem;
using e2e::TempDir;
using test_support::ocr_fixture;

// Every file of the entry at its least accepted size, zeros inside: present, but no model.
void add_unloadable(const fs::path& cache, const models::ModelSpec& spec) {
  fs::create_directories(cache);
  for (const models::ModelFile& f : spec.files) {
    const fs::path p = cache / std::string(f.name);
    // The temporary stream closes at the end of this statement, so the empty file exists before
    // resize_file extends it with zeros. Below min_size the file would count as absent, and the
    // case of a failing load would not be reached.
    std::ofstream(p, std::ios::binary).flush();
    fs::resize_file(p, f.min_size);
  }
}

TEST(LoadOcrEngine, PrefersPpOcrAndFallsBackToTesseract) {
  // Without installed Tesseract data this test fails instead of being skipped.
  ASSERT_FALSE(test_support::system_tessdata().empty()) << test_support::kNoTesseractData;
  test_support::start_test_runtime();
  struct Case {
    std::string name;
    bool ppocr_files;  // complete, but not loadable
    bool tesseract_files;
    std::string version;       // empty: loading fails
    bool fallback_line;        // the one line on standard error
  };
  // PP-OCR files that are present but fail to load cost one line on standard error; absent ones
  // are passed over silently, as the first and last cases show.
  const Case cases[] = {
      {"tesseract alone", false, true, "tesseract-2024", false},
      {"broken PP-OCR, then tesseract", true, true, "tesseract-2024", true},
      {"broken PP-OCR, no tesseract", true, false, "", true},
      {"nothing", false, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path cache = dir / "models";
    fs::create_directories(cache);
    if (c.ppocr_files) add_unloadable(cache, models::ppocr_spec());
    if (c.tesseract_files) {
      ASSERT_TRUE(test_support::add_tesseract_files(cache));
    }

    ::testing::internal::CaptureStderr();
    // Only the load runs under the capture, so output from the setup above cannot disturb the
    // comparison with an empty string below.
    Result<OcrEngine> engine = load_ocr_engine(cache);
    const std::string err = ::testing::internal::GetCapturedStderr();

    if (c.fallback_line) {
      // The message is fixed up to this point; the reason that follows comes from the loader and
      // is not compared. rfind(head, 0) == 0 below is a prefix test.
      const std::string head = "PP-OCRv6 load failed, falling back to tesseract: load " +
                               (cache / "ppocrv6-det.onnx").string() + ": ";
      EXPECT_EQ(err.rfind(head, 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(err.back(), '\n');
    } else {
      EXPECT_EQ(err, "");
    }
    if (c.version.empty()) {
      ASSERT_FALSE(engine);
      // Tesseract's error alone, never PP-OCR's.
      EXPECT_EQ(engine.error(), "load " + (cache / "eng.traineddata").string() + ": " +
                                    std::strerror(ENOENT));
    } else {
      ASSERT_TRUE(engine) << engine.error();
      EXPECT_EQ(engine->version(), c.version);
      // The version is only a string, so the type of the engine held is checked as well.
      EXPECT_TRUE(std::holds_alternative<ocr::SecondOcrEngine>(engine->engine));
    }
  }
}

TEST(RunOcr, EitherEngineWithTheLegibilityFilter) {
  test_support::start_test_runtime();
  const fs::path models = test_support::ppocr_models_dir();
  TempDir dir;
  std::vector<OcrEngine> engines;
  ASSERT_TRUE(test_support::installed(models / "ppocr_keys_v1.txt"));
  // Wraps the plain dictionary in the form the loader is given here: a blank entry on the first
  // line and a single space on the last. The temporary stream closes with the statement, so the
  // file is complete before it is loaded.
  std::ofstream(dir / "keys.txt", std::ios::binary)
      << "<blank>\n" << test_support::read_whole_file(models / "ppocr_keys_v1.txt") << "\n ";
  // These models have other file names than the ppocrv6 files of the cache, so PP-OCR is loaded by
  // path instead of through load_ocr_engine.
  auto pp = ocr::load_ppocr_files(models / "ch_PP-OCRv4_det_infer.onnx",
                                  models / "ch_PP-OCRv4_rec_infer.onnx", dir / "keys.txt");
  ASSERT_TRUE(pp) << pp.error();
  engines.push_back(OcrEngine{std::move(*pp)});
  // This cache gets Tesseract files only, so load_ocr_engine has no PP-OCR to prefer and the loop
  // below covers both engines.
  ASSERT_TRUE(test_support::add_tesseract_files(dir / "cache"));
  auto tess = load_ocr_engine(dir / "cache");
  ASSERT_TRUE(tess) << tess.error();
  engines.push_back(std::move(*tess));
  for (const OcrEngine& engine : engines) {
    SCOPED_TRACE(engine.version());
    auto receipt = run_ocr(engine, ocr_fixture("receipt.png"));
    ASSERT_TRUE(receipt) << receipt.error();
    // Only the first seven characters are compared, so the engines may differ in the rest of the
    // receipt.
    EXPECT_EQ(receipt->text.substr(0, 7), "GROCERY");
    EXPECT_EQ(ocr::ocr_votes(*receipt).size(), 1u) << receipt->text;

    // "No." holds two letters: the engine's reading, count and density are all dropped.
    auto two_letters = run_ocr(engine, ocr_fixture("no.png"));
    ASSERT_TRUE(two_letters) << two_letters.error();
    EXPECT_EQ(*two_letters, ocr::OcrText{});
  }
}

}  // namespace ocr_engine_test
}  // namespace vesk
