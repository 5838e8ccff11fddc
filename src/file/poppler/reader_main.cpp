// The PDF reader: the program that holds poppler, which the program starts to read the text of
// its PDF documents (src/file/pdf.cpp; reader_protocol.h says how the two talk). One reader
// reads one document at a time, for as long as the program runs.
//
// poppler sizes some of its work from numbers inside the file (a damaged cross-reference table
// is rebuilt to the largest object number found, say), so a few hundred bytes can cost it
// hundreds of megabytes and many seconds. The reader bounds it: before each document it caps its
// own address space at what it holds plus the document's allowance (reader_protocol.h), where
// poppler's allocations then fail, and the program kills it at the document's time limit.
//
// The reader ends when its input ends (the program closed it, or is gone) and when the program
// ends (base/child_process.h: stay_with_parent).
//
// Nothing reaches the standard streams: poppler's messages go to a hook that drops them, its
// out-of-memory line to standard error, which the reader points at /dev/null, and the answers
// leave through a descriptor of their own while standard output points at /dev/null too.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "base/child_process.h"
#include "base/frames.h"
#include "base/module_interface.h"
#include "file/poppler/reader_protocol.h"

namespace {

using namespace vesk::pdf_reader;

// poppler reports problems of damaged files through a process-wide hook that prints on standard
// error by default; they are of no use to anyone here, so the hook drops them.
void drop_poppler_message(const std::string&, void*) {}

// poppler builds its process-wide parameters (encoding tables and font settings, some read from
// disk) when a document opens while no other is open, and drops them when the last one closes:
// several times the cost of reading a small PDF. An empty document held open for the rest of the
// process keeps them for every later one.
void keep_global_parameters() {
  static const char kEmpty[] =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  static const std::unique_ptr<poppler::document> kept(
      poppler::document::load_from_raw_data(kEmpty, int(sizeof kEmpty - 1)));
}

// The process's address space in bytes (0 when it cannot be told).
uint64_t address_space() {
  FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  return read ? pages * uint64_t(::sysconf(_SC_PAGESIZE)) : 0;
}

// The answers (base/frames.h). A failed write means the program has stopped listening: the
// reader ends at once.
class FrameWriter {
 public:
  explicit FrameWriter(int fd) : fd_(fd) {}

  void ready() { write(kReadyFrame, {bytes_of(kInterface)}); }

  void page(const char* text, size_t length) {
    write(kPageFrame, {std::string_view(text, std::min<size_t>(length, kMaxPage))});
  }

  void end(Result result, const char* error = "") {
    const int32_t code = result;
    write(kEndFrame, {bytes_of(code), std::string_view(error, std::min(std::strlen(error), kMaxError))});
  }

 private:
  template <class Number>
  static std::string_view bytes_of(const Number& n) {
    return std::string_view(reinterpret_cast<const char*>(&n), sizeof n);
  }
  void write(uint8_t kind, std::initializer_list<std::string_view> parts) {
    vesk::frames::write_frame(fd_, kind, parts);
  }

  int fd_;
};

// Whether the program asked to stop: a stop byte waits on `in`. The reader ends when the input
// has ended or holds anything else (the program sends nothing else during an answer).
bool asked_to_stop(int in) {
  pollfd ready{in, POLLIN, 0};
  int polled = 0;
  while ((polled = ::poll(&ready, 1, 0)) < 0 && errno == EINTR) {
  }
  if (polled <= 0) return false;
  unsigned char byte = 0;
  if (!vesk::frames::read_exact(in, &byte, 1) || byte != kStopByte) _exit(1);
  return true;
}

// Reads the document in data[0, size) and sends its pages' text, then the end frame.
void read_document(const char* data, int size, int in, FrameWriter& out) {
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data, size));
  if (!doc) return out.end(kCannotOpen);
  if (doc->is_locked()) return out.end(kLocked);
  const int count = doc->pages();
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> p(doc->create_page(i));
    if (!p) continue;  // a page poppler cannot create is skipped
    poppler::byte_array utf8 =
        p->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    out.page(utf8.data(), utf8.size());
    if (asked_to_stop(in)) break;
  }
  out.end(kDone);
}

// Answers document requests from `in` until it ends. Returns the process's exit status: 0 at
// the end of the input between two requests, 1 for a request cut short or malformed (the program
// never sends one) and after a document that could not be held or whose reading threw (the
// program then starts a fresh reader: poppler's state is not known to be sound after an exception
// inside it).
int serve(int in, FrameWriter& out) {
  for (;;) {
    unsigned char bytes[kRequestSize];
    ssize_t first = 0;
    do {
      do {
        first = ::read(in, bytes, 1);
      } while (first < 0 && errno == EINTR);
      // A stop byte that came after the last answer's end.
    } while (first == 1 && bytes[0] == kStopByte);
    if (first == 0) return 0;
    uint64_t length = 0;
    if (first < 0 || !vesk::frames::read_exact(in, bytes + 1, kRequestSize - 1) ||
        !get_request(bytes, &length)) {
      return 1;
    }
    // poppler reads at most INT_MAX bytes (the program sends no longer document).
    if (length > uint64_t(INT_MAX)) {
      out.end(kCannotOpen);
      return 1;
    }
    // What the last document left is given back first, so that the cap counts from the
    // reader's own needs.
    ::malloc_trim(0);
    const uint64_t before = address_space();
    if (before == 0 || !vesk::limit_address_space(before + length + kDocumentMemory +
                                                  length * kMemoryPerDocumentByte)) {
      out.end(kFailed, "cannot set the reader's memory limit");
      return 1;
    }
    std::unique_ptr<char[]> document;
    const bool held = vesk::catch_at_boundary(
        [&] {
          document.reset(new char[size_t(length)]);
          return true;
        },
        [&](const char* why) {
          out.end(kFailed, why);
          return false;
        });
    if (!held) return 1;
    if (!vesk::frames::read_exact(in, document.get(), size_t(length))) return 1;
    const bool read = vesk::catch_at_boundary(
        [&] {
          read_document(document.get(), int(length), in, out);
          return true;
        },
        [&](const char* why) {
          out.end(kFailed, why);
          return false;
        });
    if (!read) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The reader ends with the program, and answers through a descriptor of its own while
  // standard output points at /dev/null.
  const int answers = vesk::start_as_child(argv[1]);
  if (answers < 0) return 1;
  // Built without the sanitizers, the reader has no reports to carry on standard error, where
  // poppler would print its out-of-memory line.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) return 1;
  ::close(null);
  FrameWriter out(answers);

  return vesk::catch_at_boundary(
      [&] {
        poppler::set_debug_error_function(drop_poppler_message, nullptr);
        keep_global_parameters();
        out.ready();
        return serve(STDIN_FILENO, out);
      },
      [&](const char* why) {
        out.end(kFailed, why);
        return 1;
      });
}
