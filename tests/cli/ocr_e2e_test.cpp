// `vesk classify` and `vesk doctor` with Tesseract's files in the model cache: images get their
// OCR text and votes, Tesseract prints nothing, and --no-ml or --no-ocr run no OCR at all.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_test_support.h"
#include "image/image.h"
#include "models/manifest.h"
#include "ocr/ocr_test_support.h"

namespace vesk::e2e {
namespace ocr_e2e_test {

const std::string kLoadWarnings =
    "warning: text model not downloaded (run `vesk models download`)\n"
    "warning: image model not downloaded (run `vesk models download`)\n";

class OcrCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vesk::test_support::add_tesseract_files(home_.models()));
  }
  static std::string image(const std::string& name) { return data_path("ocr/" + name).string(); }
  Home home_;
};

TEST_F(OcrCli, ClassifyReadsTextFromImages) {
  ProcessResult r = home_.run({"classify", "--offline", "--compact", image("receipt.png"),
                               image("page.png"), image("code.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The load warnings of the missing models, and not a word from Tesseract.
  EXPECT_EQ(r.err, kLoadWarnings);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  expect_golden("classify/ocr_receipt_png.json", normalise_records(lines[0]) + "\n");
  expect_golden("classify/ocr_page_png.json", normalise_records(lines[1]) + "\n");
  expect_golden("classify/ocr_code_png.json", normalise_records(lines[2]) + "\n");
  EXPECT_NE(lines[0].find("\"signal\":\"ocr:receipt_keywords\",\"score\":0.6"), std::string::npos);
  EXPECT_NE(lines[1].find("\"signal\":\"ocr:text_density\",\"score\":0.45"), std::string::npos);
}

// Images Tesseract finds nothing in or refuses: still not a word from it on standard error.
TEST_F(OcrCli, DegenerateImagesPrintNothing) {
  Image white(300, 200);
  std::fill(white.u8().begin(), white.u8().end(), uint8_t{255});
  std::vector<std::string> args = {"classify", "--offline", "--compact"};
  int n = 0;
  for (const Image& img : {Image(1, 1), Image(300, 200), white, Image(1, 40000)}) {
    auto png = encode_png(img);
    ASSERT_TRUE(png) << png.error();
    const fs::path p = home_.path() / ("degenerate" + std::to_string(n++) + ".png");
    write_file(p, std::string(png->begin(), png->end()));
    args.push_back(p.string());
  }
  ProcessResult r = home_.run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kLoadWarnings);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].find("\"signal\":\"ocr"), std::string::npos);
  EXPECT_NE(lines[3].find("\"signal\":\"ocr_error:ocr input: image of 1 x 40000 pixels"),
            std::string::npos)
      << lines[3];
}

// An image whose reading would take Tesseract minutes (random specks) is refused at once: the
// record carries the OCR error vote and the rest of its classification, and the resident mode
// answers the next request.
TEST_F(OcrCli, AnOverrunIsAVoteAndServingGoesOn) {
  auto png = encode_png(vesk::test_support::speckle(1500, 10));
  ASSERT_TRUE(png) << png.error();
  const fs::path specks = home_.path() / "specks.png";
  write_file(specks, std::string(png->begin(), png->end()));
  Child child(VESK_BINARY, {"classify", "--serve", "--offline"}, home_.env());
  ASSERT_TRUE(child.write("{\"path\":\"" + specks.string() + "\"}\n"));
  const std::string refused = child.read_line();
  EXPECT_NE(refused.find("{\"stage\":\"A-image\",\"signal\":\"ocr_error:ocr input: image of "),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find(" connected components (Tesseract reads at most 100000)\",\"score\":0.0}"),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("\"signal\":\"png_no_exif\""), std::string::npos) << refused;
  ASSERT_TRUE(child.write("{\"path\":\"" + image("receipt.png") + "\"}\n"));
  const std::string read = child.read_line();
  EXPECT_NE(read.find("\"signal\":\"ocr:receipt_keywords\",\"score\":0.6"), std::string::npos)
      << read;
  child.close_stdin();
  ProcessResult end = child.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, kLoadWarnings);
}

// A runtime that cannot start leaves OCR to Tesseract: PP-OCR's complete files give way to it
// with the one fallback line, printed as it happens, before the load warnings.
TEST_F(OcrCli, RuntimeThatCannotStartFallsBackToTesseract) {
  write_file(home_.models() / "libonnxruntime.so", "not a library");
  for (const vesk::models::ModelFile& f : vesk::models::ppocr_spec().files) {
    const fs::path p = home_.models() / std::string(f.name);
    write_file(p, "");
    fs::resize_file(p, f.min_size);
  }
  ProcessResult r = home_.run({"classify", "--offline", "--compact", image("receipt.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> err = lines_of(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  const std::string prefix = "warning: onnxruntime unavailable: ";
  ASSERT_EQ(err[1].rfind(prefix, 0), 0u) << r.err;
  EXPECT_EQ(err[0], "PP-OCRv6 load failed, falling back to tesseract: " + err[1].substr(prefix.size()));
  expect_golden("classify/ocr_receipt_png.json", normalise_records(r.out));
}

TEST_F(OcrCli, NoMlAndNoOcrRunNoOcr) {
  struct Case {
    std::vector<std::string> switches;
    std::string err;
  };
  const Case cases[] = {{{"--no-ml"}, ""}, {{"--no-ocr", "--offline"}, kLoadWarnings}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches[0]);
    std::vector<std::string> args = {"classify", "--compact"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back(image("receipt.png"));
    ProcessResult r = home_.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    expect_golden("classify/ocr_receipt_png_no_ocr.json", normalise_records(r.out));
  }
}

TEST_F(OcrCli, DoctorLoadsTheOcrEngine) {
  ProcessResult r = home_.run({"doctor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("ok (text-ml=false, image-ml=false, ocr=true)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("ocr unavailable"), std::string::npos) << r.out;
}

TEST_F(OcrCli, EvalTitleShowsTheOcrEngine) {
  const fs::path manifest = home_.path() / "manifest.json";
  write_file(manifest, "{\"items\": [{\"path\": \"" + image("receipt.png") +
                           "\", \"kind\": \"image\", \"gold\": {\"primary\": \"receipt\"}}]}");
  ProcessResult r = home_.run({"eval", manifest.string(), "--offline"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("# vesk eval \u2014 " + manifest.string() +
                            " (1 items, ml=false, ocr=true)\n",
                        0),
            0u)
      << r.out;
}

}  // namespace ocr_e2e_test
}  // namespace vesk::e2e
