// PDF text through the PDF reader, the program vesk_pdf_reader beside this one, which alone holds
// poppler (src/file/poppler/; reader_protocol.h there says how the two talk).
//
// poppler sizes some of its work from numbers inside the file, so a few hundred bytes can cost
// it hundreds of megabytes and many seconds, in forms no check of the bytes can list. Each
// document is therefore read in the reader under bounds of its own: the reader caps its address
// space at the document's allowance before reading it, and is killed here once the document's
// time is up. An overrun is that document's error, as a PDF that cannot be opened is.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "base/child_process.h"
#include "base/result.h"
#include "base/thread_annotations.h"

namespace vesk {

// The reader's file name, looked up in the running program's own folder (never through PATH).
inline constexpr std::string_view kPdfReaderProgram = "vesk_pdf_reader";

// The time one document may take, a reader's start included: kPdfBaseTime, and
// kPdfTimePerMebibyte more for each whole MiB of the document (a long document has more pages to
// read).
inline constexpr std::chrono::milliseconds kPdfBaseTime{4000};
inline constexpr std::chrono::milliseconds kPdfTimePerMebibyte{2000};
std::chrono::milliseconds pdf_time_limit(size_t document_bytes);

// A PDF reader process: started at the first document, kept for the next ones, and started
// afresh after one that ended or was killed. Thread-safe: documents are read one at a time.
// The process ends with this object (the program's own reader is never destroyed: it ends with
// the program).
class PdfReader {
 public:
  // `program`: the reader's path.
  explicit PdfReader(std::string program) : program_(std::move(program)) {}

  // Starts the reader when none runs, waiting up to `limit` for it to answer. The error is
  // "cannot start {program}: {why}", {why} being the system's text, "interface {N}, this program
  // needs {M}" for a reader of another version, or how it failed to answer.
  Status start(std::chrono::milliseconds limit) EXCLUDES(lock_);

  // The text of every page of the PDF in `bytes`, each page followed by a line feed, read within
  // `limit`. Errors, each beginning "pdf: ": "cannot open document", "document is locked", the
  // reader's own message, "stopped at the limit of {ms} ms", or how the reader failed (it is
  // then ended, and the next document starts a fresh one). A reader that cannot start is the
  // error "pdf: {start's error}"; the first such error of this object also prints "warning: pdf
  // reader unavailable: {start's error}" on standard error.
  //
  // `enough_visible_bytes`, when not zero, lets reading stop early: once the text gathered holds
  // more than that many bytes outside white space, later pages are not read. (A caller that keeps
  // only the first N bytes of tidied text loses nothing by passing N.)
  Result<std::string> read(std::string_view bytes, size_t enough_visible_bytes,
                           std::chrono::milliseconds limit) EXCLUDES(lock_);

 private:
  using Clock = ChildProcess::Clock;

  Status start_by(Clock::time_point end) REQUIRES(lock_);

  const std::string program_;
  Mutex lock_;
  ChildProcess child_ GUARDED_BY(lock_);
  std::once_flag warned_;
};

// Starts the program's own reader if none runs: ok, or PdfReader::start's error. Prints nothing
// (reading a document without it prints the run's one warning).
Status pdf_reader_status();

// Whether `bytes` declares a cross-reference table with more entries than the file has bytes: an
// "xref" subsection whose first object number plus entry count, or a /Size, or a pair of an /Index
// array, above the file's length. No real document can hold that many objects (each takes several
// bytes), while poppler sizes its table to the declared count before reading a single entry.
// read_pdf_text refuses such a document as one it cannot open without handing it to the reader,
// whose bounds it would only run into.
bool pdf_declares_oversized_xref(std::string_view bytes);

// The text of every page of the PDF in `bytes` through the program's own reader, within
// pdf_time_limit(bytes.size()) (see PdfReader::read); an error too for a document larger than
// poppler reads ("pdf: file too large") and for one that declares an oversized cross-reference
// table ("pdf: cannot open document").
Result<std::string> read_pdf_text(std::string_view bytes, size_t enough_visible_bytes = 0);

}  // namespace vesk
