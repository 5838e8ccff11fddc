// The Tesseract module with stand-ins for its reader program (shell scripts beside a copy of the
// module): a reader that ends, hangs or talks nonsense fails the start or the read with a
// message, within the read's time, and leaves no process behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/module.h"
#include "ocr/tesseract/tesseract_module.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::ocr {
namespace tesseract_reader_test {

namespace fs = std::filesystem;

constexpr const char* kReader = "vesk_tesseract_reader";
const std::string kMalformed = "the Tesseract reader sent a malformed answer";
const std::string kEnded = "the Tesseract reader ended without an answer";

class StandInReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir();
    const fs::path copy = *dir_ / "libvesk_tesseract.so";
    fs::copy_file(fs::path(VESK_BINARY).parent_path() / "libvesk_tesseract.so", copy);
    // What a reader whose Tesseract is up answers: an end frame (kind 2, 16 bytes of fields)
    // with the result 0 and no error text.
    std::string started(5 + 16, '\0');
    started[0] = 2;
    started[1] = 16;
    test_support::write_file(*dir_ / "started", started);
    auto table = load_module_table(copy.string(), kTesseractModuleInterface,
                                   sizeof(VeskTesseractModule));
    if (table) {
      module_ = static_cast<const VeskTesseractModule*>(*table);
    } else {
      why_ = table.error();
    }
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { ASSERT_NE(module_, nullptr) << why_; }

  // Makes the reader a shell script running `body`, in which STARTED names a file holding the
  // answer of a reader whose Tesseract is up; an empty body removes the reader.
  static void set_reader(std::string body) {
    const fs::path reader = *dir_ / kReader;
    fs::remove(reader);
    if (body.empty()) return;
    for (size_t at; (at = body.find("STARTED")) != std::string::npos;) {
      body.replace(at, 7, (*dir_ / "started").string());
    }
    const fs::path temporary = *dir_ / "reader.tmp";
    ASSERT_TRUE(test_support::write_file(temporary, "#!/bin/sh\n" + body + "\n"));
    ASSERT_EQ(::chmod(temporary.c_str(), 0755), 0);
    fs::rename(temporary, reader);
  }

  struct Read {
    int result;
    std::string error;
  };

  static Read read(void* engine, int64_t deadline_ms) {
    const std::vector<unsigned char> rgb(1000 * 1000 * 3, 0);  // more than a socket holds
    uint64_t boxes = 0;
    float area = 0.0f;
    char error[512] = "";
    const int result = module_->read(engine, rgb.data(), 1000, 1000, [](void*, const char*, size_t) {},
                                     nullptr, &boxes, &area, deadline_ms, 100'000, error,
                                     sizeof error);
    return {result, error};
  }

  static inline test_support::TempDir* dir_ = nullptr;
  static inline const VeskTesseractModule* module_ = nullptr;
  static inline std::string why_;
};

// An engine starts no reader until it is asked to; a reader that fails to start is the error of
// the start, or of the read that started it, and leaves no process behind.
TEST_F(StandInReader, AReaderThatFailsToStartIsTheStartError) {
  struct Case {
    std::string body;  // empty: no reader at all
    std::string error;
  };
  const Case cases[] = {
      {"", "cannot start " + (*dir_ / kReader).string() + ": " + std::strerror(ENOENT)},
      {"exit 3", kEnded + " (exit status 3)"},
      {"kill -9 $$", kEnded + " (signal 9)"},
      {"echo nonsense; exec sleep 600", kMalformed},
      // A frame longer than any answer.
      {"printf '\\002\\377\\377\\377\\377'; exec sleep 600", kMalformed},
      // Tesseract refused the model: the reader's own message.
      {"printf '\\002\\030\\000\\000\\000\\002\\000\\000\\000'; head -c 12 /dev/zero; "
       "printf 'no model'; exit 1",
       "no model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    set_reader(c.body);
    const std::set<pid_t> before = test_support::child_processes();
    char error[512] = "";
    void* engine = module_->open("/nowhere", error, sizeof error);
    ASSERT_NE(engine, nullptr) << error;
    EXPECT_EQ(test_support::child_processes(), before);
    EXPECT_EQ(module_->start(engine, error, sizeof error), VESK_TESSERACT_NOT_STARTED);
    EXPECT_EQ(std::string(error), c.error);
    const Read got = read(engine, 10'000);
    EXPECT_EQ(got.result, VESK_TESSERACT_NOT_STARTED);
    EXPECT_EQ(got.error, c.error);
    module_->close(engine);
    EXPECT_EQ(test_support::child_processes(), before);
  }
}

// Each read starts from a reader that answered its start; what it does with the image ends the
// read, and no reader is left once the engine is closed.
TEST_F(StandInReader, AReaderThatFailsAReadIsThatReadsError) {
  struct Case {
    std::string body;
    int64_t deadline_ms;
    int result;
    std::string error;
  };
  const Case cases[] = {
      {"cat STARTED; head -c 1 >/dev/null", 10'000, VESK_TESSERACT_FAILED,
       kEnded + " (exit status 0)"},
      // It stops reading before the request: sending fails, raising no SIGPIPE.
      {"perl -e 'open(S, \"+<&=0\") && shutdown(S, 0) || exit 9' || exit; cat STARTED; sleep 1; "
       "exit 4",
       10'000, VESK_TESSERACT_FAILED, kEnded + " (exit status 4)"},
      {"cat STARTED; head -c 1 >/dev/null; kill -9 $$", 10'000, VESK_TESSERACT_FAILED,
       kEnded + " (signal 9)"},
      {"cat STARTED; head -c 1 >/dev/null; echo nonsense; exec sleep 600", 10'000,
       VESK_TESSERACT_FAILED, kMalformed},
      // A result no answer has.
      {"cat STARTED; head -c 1 >/dev/null; printf '\\002\\020\\000\\000\\000\\003'; "
       "head -c 15 /dev/zero; exec sleep 600",
       10'000, VESK_TESSERACT_FAILED, kMalformed},
      // It never answers: the read ends at its limit.
      {"cat STARTED; exec sleep 600", 300, VESK_TESSERACT_DEADLINE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    set_reader(c.body);
    const std::set<pid_t> before = test_support::child_processes();
    char error[512] = "";
    void* engine = module_->open("/nowhere", error, sizeof error);
    ASSERT_NE(engine, nullptr) << error;
    for (int i = 0; i < 2; ++i) {  // the second read starts a fresh reader
      const Read got = read(engine, c.deadline_ms);
      EXPECT_EQ(got.result, c.result) << got.error;
      if (c.result != VESK_TESSERACT_DEADLINE) {
        EXPECT_EQ(got.error, c.error);
      }
    }
    module_->close(engine);
    EXPECT_EQ(test_support::child_processes(), before);
  }
}

}  // namespace tesseract_reader_test
}  // namespace vesk::ocr
