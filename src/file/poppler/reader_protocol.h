// What the program (src/file/pdf.cpp) and its PDF reader (reader_main.cpp, the executable
// vesk_pdf_reader built beside the program, which alone holds poppler) say to each other.
//
// The program starts the reader as
//
//     vesk_pdf_reader PARENT
//
// PARENT being its own process id, with a connected stream socket as the reader's standard input
// and output. The reader answers with a ready frame (its interface version), then reads one
// document request after another from its standard input and answers each with page frames and
// an end frame, until its input ends.
//
// A document request: a kind byte (kDocumentRequest), the document's length (uint64), then that
// many bytes. While the reader sends pages, the program may send one kStopByte: it has enough
// text, and the reader ends the answer after the page it is on. (A stop byte that comes after
// the answer's end is skipped before the next request.)
//
// The answers are frames (base/frames.h: a kind byte, a 4-byte length, the body). A page frame holds
// one page's text as poppler gives it, at most kMaxPage bytes of it. An end frame, the last of an
// answer, holds the result (int32, a Result) and an error text. A ready frame holds the interface
// version (uint32). Numbers are in host order: both ends run on the same machine.
//
// Header only; plain constants and copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesk::pdf_reader {

// The program's file name, looked up in the running program's own folder.
inline constexpr const char* kProgram = "vesk_pdf_reader";

// The version of what this header describes; a reader of another version is refused.
inline constexpr uint32_t kInterface = 1;

// The memory one document may cost the reader: its own copy of the document, kDocumentMemory
// and kMemoryPerDocumentByte for each of its bytes, above what the reader held before the
// request. The reader caps its address space there (RLIMIT_AS) before it reads the document;
// poppler's allocations past the cap fail, and the document is then one it cannot open (or the
// reader ends, which the program takes the same way).
inline constexpr uint64_t kDocumentMemory = uint64_t{128} << 20;
inline constexpr uint64_t kMemoryPerDocumentByte = 4;

inline constexpr uint8_t kDocumentRequest = 1;
inline constexpr uint8_t kStopByte = 2;
inline constexpr size_t kRequestSize = 1 + sizeof(uint64_t);

// Frame kinds (base/frames.h).
enum FrameKind : uint8_t { kReadyFrame = 1, kPageFrame = 2, kEndFrame = 3 };
// A page's text past this is cut: far more than the program keeps of a whole document.
inline constexpr uint32_t kMaxPage = 16u << 20;
inline constexpr size_t kMaxError = 1024;

// What an end frame reports.
enum Result : int32_t {
  kDone = 0,
  kCannotOpen = 1,  // not a document poppler can open
  kLocked = 2,      // locked by a password
  kFailed = 3,      // reading failed: the reason is the error text; the reader then ends
};

inline void put_request(uint64_t length, unsigned char (&out)[kRequestSize]) {
  out[0] = kDocumentRequest;
  std::memcpy(out + 1, &length, sizeof length);
}

// The document's length; false when `in` is no document request.
inline bool get_request(const unsigned char (&in)[kRequestSize], uint64_t* length) {
  if (in[0] != kDocumentRequest) return false;
  std::memcpy(length, in + 1, sizeof *length);
  return true;
}

// The number a ready frame (uint32_t) or an end frame (int32_t) begins with.
template <class Number>
Number get_number(const char* body) {
  Number value = 0;
  std::memcpy(&value, body, sizeof value);
  return value;
}

}  // namespace vesk::pdf_reader
