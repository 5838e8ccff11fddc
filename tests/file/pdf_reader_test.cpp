// The PDF reader process: stand-ins for the reader program (shell scripts) that fail to start,
// hang, die or talk nonsense give the document's error within its time and leave no process
// behind; the real reader keeps its bounds on hostile documents and reads on after a document it
// was asked to stop early.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/env.h"
#include "file/extract.h"
#include "file/file_test_support.h"
#include "file/pdf_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk {
namespace pdf_reader_test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The reader the build places beside the test program.
std::string built_pdf_reader() { return (*executable_dir() / kPdfReaderProgram).string(); }

// A PDF of one page per text, without a cross-reference table (poppler rebuilds it).
std::string pdf_of_pages(const std::vector<std::string>& texts) {
  std::string kids, objects;
  int next = 4;
  for (const std::string& text : texts) {
    const int page = next++, content = next++;
    kids += std::to_string(page) + " 0 R ";
    const std::string stream = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
    objects += std::to_string(page) +
               " 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents " +
               std::to_string(content) + " 0 R/Resources<</Font<</F1 3 0 R>>>>>>endobj\n" +
               std::to_string(content) + " 0 obj<</Length " + std::to_string(stream.size()) +
               ">>stream\n" + stream + "\nendstream\nendobj\n";
  }
  return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[" + kids +
         "]/Count " + std::to_string(texts.size()) +
         ">>endobj\n3 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n" + objects +
         "trailer<</Root 1 0 R>>\n%%EOF\n";
}

class StandInPdfReader : public ::testing::Test {
 protected:
  void SetUp() override { program_ = (dir_ / std::string(kPdfReaderProgram)).string(); }

  // Makes the reader a shell script running `body`, in which READY stands for the printf
  // arguments of a ready frame of this program's interface; an empty body removes the reader.
  void set_reader(std::string body) {
    fs::remove(program_);
    if (body.empty()) return;
    for (size_t at; (at = body.find("READY")) != std::string::npos;) {
      body.replace(at, 5, "'\\001\\004\\000\\000\\000\\001\\000\\000\\000'");
    }
    ASSERT_TRUE(test_support::write_file(program_, "#!/bin/sh\n" + body + "\n"));
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
  }

  test_support::TempDir dir_;
  std::string program_;
};

TEST_F(StandInPdfReader, AReaderThatCannotStartIsTheDocumentsErrorAndOneWarning) {
  const std::string cannot = "cannot start " + (dir_ / std::string(kPdfReaderProgram)).string() + ": ";
  struct Case {
    std::string body;  // empty: no reader at all
    std::string error;
  };
  const Case cases[] = {
      {"", cannot + std::strerror(ENOENT)},
      {"exit 3", cannot + "the reader ended without an answer (exit status 3)"},
      {"kill -9 $$", cannot + "the reader ended without an answer (signal 9)"},
      {"echo nonsense; exec sleep 600", cannot + "the reader sent a malformed answer"},
      {"exec sleep 600", cannot + "no answer in time"},
      // A reader of another interface version.
      {"printf '\\001\\004\\000\\000\\000\\350\\003\\000\\000'; exec sleep 600",
       cannot + "interface 1000, this program needs 1"},
  };
  const std::string pdf = filetest::read_fixture("files/text.pdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    set_reader(c.body);
    const std::set<pid_t> before = test_support::child_processes();
    PdfReader reader(program_);
    ::testing::internal::CaptureStderr();
    for (int twice = 0; twice < 2; ++twice) {
      const Result<std::string> text = reader.read(pdf, 0, milliseconds(500));
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), "pdf: " + c.error);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "warning: pdf reader unavailable: " + c.error + "\n");
    const Status started = reader.start(milliseconds(500));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_EQ(test_support::child_processes(), before);
  }
}

// Each document starts from a reader that answered its start; what it does with the document is
// that document's outcome.
TEST_F(StandInPdfReader, WhatTheReaderDoesWithADocumentIsItsOutcome) {
  // Takes the request, then answers with `answer` (printf arguments), then `after`.
  const auto answering = [](const std::string& answer, const std::string& after) {
    return "printf READY; head -c 16 >/dev/null; printf " + answer + "; " + after;
  };
  const std::string done = "'\\003\\004\\000\\000\\000\\000\\000\\000\\000'";
  struct Case {
    std::string body;
    Result<std::string> text;
    bool stays;  // the reader is kept for the next document
  };
  const Case cases[] = {
      {answering("'\\002\\005\\000\\000\\000Hello'" + done, "exec cat >/dev/null"),
       std::string("Hello\n"), true},
      {answering("'\\003\\004\\000\\000\\000\\001\\000\\000\\000'", "exec cat >/dev/null"),
       Err("pdf: cannot open document"), true},
      // A reader that failed ends: it is not kept, even when it lingers.
      {answering("'\\003\\021\\000\\000\\000\\003\\000\\000\\000out of memory'", "exit 1"),
       Err("pdf: out of memory"), false},
      {answering("'\\003\\021\\000\\000\\000\\003\\000\\000\\000out of memory'", "exec sleep 600"),
       Err("pdf: out of memory"), false},
      {answering("''", "exec sleep 600"), Err("pdf: stopped at the limit of 500 ms"), false},
      {answering("''", "kill -9 $$"), Err("pdf: the reader ended without an answer (signal 9)"),
       false},
      // A page longer than any page.
      {answering("'\\002\\377\\377\\377\\377'", "exec sleep 600"),
       Err("pdf: the reader sent a malformed answer"), false},
      // Something after the end frame.
      {answering(done + "'\\002'", "exec sleep 600"),
       Err("pdf: the reader sent a malformed answer"), false},
      {answering("'\\003\\004\\000\\000\\000\\011\\000\\000\\000'", "exec sleep 600"),
       Err("pdf: the reader sent a malformed answer"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    set_reader(c.body);
    const std::set<pid_t> before = test_support::child_processes();
    {
      PdfReader reader(program_);
      EXPECT_EQ(reader.read("%PDF-1.4 a stand-in", 0, milliseconds(500)), c.text);
      EXPECT_EQ(test_support::child_processes().size(), before.size() + (c.stays ? 1 : 0));
    }
    EXPECT_EQ(test_support::child_processes(), before);
  }
}

TEST(PdfReaderProcess, StopsEarlyAndReadsTheNextDocument) {
  PdfReader reader(built_pdf_reader());
  const std::string pdf = pdf_of_pages({"First page", "Second page", "Third page"});
  // poppler ends each page's text with a blank line and a form feed.
  const std::string first = "First page\n\n\f\n";
  const std::string all = first + "Second page\n\n\f\nThird page\n\n\f\n";
  EXPECT_EQ(reader.read(pdf, 0, kPdfBaseTime), all);
  // Enough after the first page: the pages sent before the reader saw the stop are dropped.
  EXPECT_EQ(reader.read(pdf, 5, kPdfBaseTime), first);
  // A stop that came after the reader's last page.
  EXPECT_EQ(reader.read(pdf, 25, kPdfBaseTime), all);
  EXPECT_EQ(reader.read(pdf_of_pages({"Next document"}), 0, kPdfBaseTime),
            std::string("Next document\n\n\f\n"));
}

// The peak resident memory of the process `pid`, in bytes (0 when it cannot be told).
long peak_resident_bytes_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  }
  return 0;
}

// The peak resident memory of this process, and of the children it has waited for, in bytes.
struct PeakMemory {
  long self = 0;
  long children = 0;
};
PeakMemory peak_memory() {
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return {self.ru_maxrss * 1024, children.ru_maxrss * 1024};
}

// Damaged PDFs of a few hundred bytes whose cross-reference table poppler rebuilds to the size
// they declare, in forms a check of the bytes misses: 700 MB and seconds each, read in process.
// Read in a fresh copy of the test program, which then ends with 0 when neither it nor the
// readers it started grew past their bounds, 1 when one did, 2 when a document gave text.
[[noreturn]] void read_hostile_documents() {
  constexpr long kBound = 200L << 20;
  if (!read_pdf_text(filetest::read_fixture("files/text.pdf"))) ::_exit(2);
  const long start = peak_memory().self;
  for (const char* seed : {"object_header_run_on.pdf", "object_header_vertical_tab.pdf",
                           "size_name_escaped.pdf"}) {
    const std::string pdf = filetest::read_fixture(std::string("../../fuzz/seeds/pdf/") + seed);
    if (read_pdf_text(pdf) || pdf_text(pdf)) ::_exit(2);
  }
  // Each reader that was ended has been waited for; the one still running is measured by its
  // own peak.
  long running = 0;
  for (pid_t child : test_support::child_processes()) {
    running = std::max(running, peak_resident_bytes_of(child));
  }
  const PeakMemory peak = peak_memory();
  ::_exit(peak.self - start < kBound / 2 && peak.children < kBound && running < kBound ? 0 : 1);
}

TEST(PdfReaderProcess, HostileDocumentsStayWithinTheirBounds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(read_hostile_documents(), ::testing::ExitedWithCode(0), ::testing::_);
}

}  // namespace pdf_reader_test
}  // namespace vesk
