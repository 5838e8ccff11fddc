// The Tesseract engine with the system's English model, on small rendered images.
#include "ocr/second_ocr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "models/manifest.h"
#include "ocr/ocr_test_support.h"
#include "ocr/ppocr_steps.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::ocr {
namespace second_ocr_test {

namespace fs = std::filesystem;
using test_support::ocr_fixture;

class Tesseract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir();
    // A failure here is each test's (SetUp), not the suite's: gtest reports the tests of a failed
    // suite set-up as skipped.
    if (auto laid = test_support::add_tesseract_files(*dir_ / "cache"); !laid) {
      why_ = laid.message();
      return;
    }
    auto loaded = load_second_ocr_engine(*dir_ / "cache");
    if (!loaded) {
      why_ = loaded.error();
      return;
    }
    engine_ = new SecondOcrEngine(std::move(*loaded));
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_NE(engine_, nullptr) << why_;
  }
  static const SecondOcrEngine& engine() { return *engine_; }
  static inline test_support::TempDir* dir_ = nullptr;
  static inline SecondOcrEngine* engine_ = nullptr;
  static inline std::string why_;
};

TEST_F(Tesseract, ReadsAReceiptAsLinesWithoutTheirLineFeeds) {
  EXPECT_EQ(engine().version, "tesseract-2024");
  auto got = run_second_ocr(engine(), ocr_fixture("receipt.png"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->text, "GROCERY\nTAX: 0.45\nCASH: 5.00");
  EXPECT_EQ(got->word_count, 5u);
  EXPECT_GT(got->density, 0.05f);
  EXPECT_LT(got->density, 0.2f);
  EXPECT_EQ(ocr_votes(*got),
            std::vector<Vote>{make_vote("receipt", "ocr:receipt_keywords", 0.6f, Stage::AImage)});

  // A 16-bit copy of the same image reads the same.
  Image deep = ocr_fixture("receipt.png");
  std::vector<uint16_t> samples(deep.u8().begin(), deep.u8().end());
  for (uint16_t& s : samples) s = uint16_t(s * 257);
  auto same = run_second_ocr(engine(), Image(deep.width(), deep.height(), std::move(samples)));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, *got);
}

TEST_F(Tesseract, APageOfProseIsADocumentScan) {
  auto got = run_second_ocr(engine(), ocr_fixture("page.png"));
  ASSERT_TRUE(got) << got.error();
  // Tesseract ends a paragraph's last line with a blank line: no empty line survives.
  std::vector<std::string> lines = split_keys(got->text);
  ASSERT_EQ(lines.size(), 12u) << got->text;
  for (const std::string& line : lines) EXPECT_FALSE(line.empty()) << got->text;
  EXPECT_EQ(lines[0], "the quarterly report lists every office with");
  EXPECT_GE(got->word_count, 80u);
  EXPECT_GE(got->density, 0.2f);
  EXPECT_EQ(ocr_votes(*got),
            std::vector<Vote>{make_vote("document_scan", "ocr:text_density", 0.45f, Stage::AImage)});
}

TEST_F(Tesseract, BlankAndDegenerateImagesGiveNoText) {
  Image white(300, 200);
  std::fill(white.u8().begin(), white.u8().end(), 255);
  const Image cases[] = {Image(), Image(1, 1), Image(2, 2), Image(300, 200), white,
                         Image(1, 20000), Image(20000, 1), Image(300, 200, SampleType::F32)};
  for (const Image& img : cases) {
    auto got = run_second_ocr(engine(), img);
    ASSERT_TRUE(got) << img.width() << "x" << img.height() << ": " << got.error();
    EXPECT_EQ(*got, OcrText{}) << img.width() << "x" << img.height();
  }
}

TEST_F(Tesseract, SidesBeyondItsCoordinateRangeAreRefused) {
  for (const Image& img : {Image(1, 40000), Image(40000, 1)}) {
    auto got = run_second_ocr(engine(), img);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "ocr input: image of " + std::to_string(img.width()) + " x " +
                               std::to_string(img.height()) +
                               " pixels (Tesseract reads at most 32767 a side)");
  }
}

// Work per image is bounded: by count before layout analysis (deterministic), by time in every
// step.
TEST_F(Tesseract, OverrunsAreErrorsAndTheEngineReadsOn) {
  const std::string too_many = "ocr input: image of ";
  struct Case {
    std::string name;
    Image image;
    OcrLimits limits;
    std::string error_start, error_end;  // empty: the receipt's text
  };
  const Case cases[] = {
      // The hostile image at its real size, refused at once under the default bound.
      {"speckle 1500", test_support::speckle(1500, 10), {}, too_many,
       " connected components (Tesseract reads at most 100000)"},
      {"small speckle, lowered bound", test_support::speckle(300, 10), {kOcrDeadline, 1000},
       too_many, " connected components (Tesseract reads at most 1000)"},
      {"receipt, lowered bound", ocr_fixture("receipt.png"), {kOcrDeadline, 1000}, "", ""},
      {"receipt, no time", ocr_fixture("receipt.png"), {std::chrono::milliseconds(0)},
       "ocr recognize: stopped at the limit of 0 ms per image", ""},
      // No line to recognise: the read is stopped in layout analysis.
      {"speckle, no time", test_support::speckle(300, 10), {std::chrono::milliseconds(0)},
       "ocr recognize: stopped at the limit of 0 ms per image", ""},
      {"receipt", ocr_fixture("receipt.png"), {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run_second_ocr(engine(), c.image, c.limits);
    if (c.error_start.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->text, "GROCERY\nTAX: 0.45\nCASH: 5.00");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind(c.error_start, 0), 0u) << got.error();
    EXPECT_TRUE(got.error().ends_with(c.error_end)) << got.error();
  }
}

// An image past the pixel bound is reduced before it is read: its text still reads.
TEST_F(Tesseract, AnImagePastThePixelBoundIsReadReduced) {
  const Image page = ocr_fixture("page.png");
  auto whole = run_second_ocr(engine(), page);
  ASSERT_TRUE(whole) << whole.error();
  OcrLimits limits;
  limits.max_pixels = uint64_t(page.width()) * page.height() * 4 / 5;
  auto reduced = run_second_ocr(engine(), page, limits);
  ASSERT_TRUE(reduced) << reduced.error();
  EXPECT_EQ(reduced->text, whole->text);
  // Reduced to a thumbnail, it holds no text.
  limits.max_pixels = 3000;
  auto thumbnail = run_second_ocr(engine(), page, limits);
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  EXPECT_EQ(thumbnail->word_count, 0u) << thumbnail->text;
}

// The reader cannot grow past its memory cap: a read that would is stopped, as one that runs out
// of time is, and the next read has a fresh reader. A white picture read whole fails at once (two
// 32-bit copies of it pass the cap); a 23 KB page of 227 long lines of small text, which used to
// take 321 MB and end at the time limit, in Tesseract's layout analysis (the limit is raised
// here, so that a loaded machine cannot end it first).
TEST_F(Tesseract, AReadPastTheReadersMemoryIsAnErrorAndTheEngineReadsOn) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
#endif
  Image white(6000, 6000);
  std::fill(white.u8().begin(), white.u8().end(), uint8_t{255});
  struct Case {
    std::string name;
    Image image;
    OcrLimits limits;
  };
  const Case cases[] = {
      {"white, read whole", std::move(white), {kOcrDeadline, kMaxOcrComponents, 36'000'000}},
      {"lines", ocr_fixture("lines_4096.png"), {std::chrono::minutes(10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run_second_ocr(engine(), c.image, c.limits);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "ocr recognize: stopped at the memory limit of 192 MiB");
    auto receipt = run_second_ocr(engine(), ocr_fixture("receipt.png"));
    ASSERT_TRUE(receipt) << receipt.error();
    EXPECT_EQ(receipt->text, "GROCERY\nTAX: 0.45\nCASH: 5.00");
  }
}

// Ends the test process with a failure unless dismissed (destroyed) within `limit`, so that a
// read that overran fails the test instead of hanging it.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what)
      : thread_([this, limit, what = std::move(what)] {
          std::unique_lock<std::mutex> hold(lock_);
          if (!changed_.wait_for(hold, limit, [this] { return dismissed_; })) {
            std::fprintf(stderr, "watchdog: %s\n", what.c_str());
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      dismissed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool dismissed_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

// Tesseract cannot be asked to stop in its layout analysis before the lines nor in the paragraph
// detection it runs after the last one, and on this page of some 30,000 one-word lines each takes
// minutes: the read still ends at its limit. A watchdog gives it 30 s to answer.
TEST_F(Tesseract, AReadEndsAtItsLimitInStepsTesseractCannotStop) {
  const Image page = test_support::word_grid(6000, 3000);
  const OcrLimits limits{std::chrono::milliseconds(1000)};
  {
    const Watchdog guard(std::chrono::seconds(30), "no answer within 30 s of a 1 s limit");
    auto got = run_second_ocr(engine(), page, limits);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), deadline_error(limits.deadline));
  }

  // The engine reads on.
  auto receipt = run_second_ocr(engine(), ocr_fixture("receipt.png"));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->text, "GROCERY\nTAX: 0.45\nCASH: 5.00");
}

// A read stopped at its limit kills the engine's reader and waits for it (no zombie is left);
// the next read starts a fresh one and reads as before.
TEST_F(Tesseract, TheReadAfterAStoppedOneHasAFreshReader) {
  ASSERT_TRUE(start_second_ocr(engine()));
  const std::set<pid_t> before = test_support::child_processes();
  const OcrLimits limits{std::chrono::milliseconds(500)};
  auto stopped = run_second_ocr(engine(), test_support::word_grid(6000, 3000), limits);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), deadline_error(limits.deadline));
  const std::set<pid_t> between = test_support::child_processes();
  EXPECT_TRUE(std::includes(before.begin(), before.end(), between.begin(), between.end()));
  EXPECT_EQ(between.size() + 1, before.size());

  auto receipt = run_second_ocr(engine(), ocr_fixture("receipt.png"));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->text, "GROCERY\nTAX: 0.45\nCASH: 5.00");
  const std::set<pid_t> after = test_support::child_processes();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NE(after, before);
}

TEST_F(Tesseract, OneEngineServesThreadsOneImageAtATime) {
  const Image receipt = ocr_fixture("receipt.png");
  const Image page = ocr_fixture("page.png");
  auto want_receipt = run_second_ocr(engine(), receipt);
  auto want_page = run_second_ocr(engine(), page);
  ASSERT_TRUE(want_receipt && want_page);
  Result<OcrText> got[4] = {Err(""), Err(""), Err(""), Err("")};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { got[i] = run_second_ocr(engine(), i % 2 ? page : receipt); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(got[i]) << got[i].error();
    EXPECT_EQ(*got[i], i % 2 ? *want_page : *want_receipt);
  }
}

// Loading an engine starts no process: its reader starts at the first read, or when asked.
TEST_F(Tesseract, AnEngineStartsItsReaderAtItsFirstRead) {
  const std::set<pid_t> before = test_support::child_processes();
  auto loaded = load_second_ocr_engine(*dir_ / "cache");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(test_support::child_processes(), before);
  auto receipt = run_second_ocr(*loaded, ocr_fixture("receipt.png"));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->text, "GROCERY\nTAX: 0.45\nCASH: 5.00");
  EXPECT_EQ(test_support::child_processes().size(), before.size() + 1);
  EXPECT_TRUE(start_second_ocr(*loaded));  // one runs already
  EXPECT_EQ(test_support::child_processes().size(), before.size() + 1);

  auto other = load_second_ocr_engine(*dir_ / "cache");
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(start_second_ocr(*other));
  EXPECT_EQ(test_support::child_processes().size(), before.size() + 2);
}

TEST_F(Tesseract, LoadErrorsNameTheModelFile) {
  const fs::path empty = *dir_ / "empty";
  fs::create_directories(empty);
  auto missing = load_second_ocr_engine(empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "load " + (empty / "eng.traineddata").string() + ": " + std::strerror(ENOENT));

  // Files of the accepted size that are no model: zeros, and text.
  const fs::path broken = *dir_ / "broken";
  fs::create_directories(broken);
  // The engine loads; starting its reader, or the read that starts it, fails.
  const std::string refused = "load " + (broken / "eng.traineddata").string() +
                              ": Tesseract cannot start with this model";
  for (const std::string& fill : {std::string(1'000'001, '\0'), std::string(1'000'001, 'x')}) {
    test_support::write_file(broken / "eng.traineddata", fill);
    auto loaded = load_second_ocr_engine(broken);
    ASSERT_TRUE(loaded) << loaded.error();
    Status started = start_second_ocr(*loaded);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), refused);
    auto read = run_second_ocr(*loaded, ocr_fixture("receipt.png"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), refused);
  }
}

// The engine reads the files the manifest fetches and reports the manifest's version.
TEST(TesseractEntry, MatchesTheManifest) {
  const models::ModelSpec& spec = models::tesseract_spec();
  EXPECT_EQ(spec.version, kSecondOcrVersion);
  EXPECT_EQ(spec.id, kSecondOcrName);
  ASSERT_EQ(spec.files.size(), 2u);
  EXPECT_EQ(spec.files[0].name, kTesseractModelFile);
  EXPECT_EQ(spec.files[1].name, kTesseractOsdFile);
}

}  // namespace second_ocr_test
}  // namespace vesk::ocr
