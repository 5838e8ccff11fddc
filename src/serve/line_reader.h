// Reading request lines from a stream, each line bounded in length.
//
// LineReader hands out one line at a time, without its line feed; the last line of the input
// needs none. A line longer than the bound is not kept: its bytes are read and dropped up to the
// next line feed, and the caller learns that one line was too long, so that it can answer that
// line and go on with the next. A line that cannot be held because memory runs out is dropped
// the same way.
//
// The buffer grows with the line being read and is given back before the next line whenever it
// went past kKeptLineBytes, so one huge line does not keep its memory for the rest of the run.
//
// A failed read (as opposed to the end of the input) is an error carrying the system's message.
//
// Example:
//   LineReader reader(stdin, kDefaultMaxRequestLineBytes);
//   for (;;) {
//     Result<LineReader::Next> next = reader.next();
//     if (!next) return Err(next.error());
//     if (*next == LineReader::Next::End) break;
//     if (*next == LineReader::Next::Line) use(reader.line());
//   }
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace vesk {

// Buffers larger than this are released once the line they held has been used.
inline constexpr size_t kKeptLineBytes = size_t(1) << 20;

class LineReader {
 public:
  enum class Next {
    Line,         // line() holds the line
    TooLong,      // the line had more than the bound's bytes; it was dropped
    OutOfMemory,  // the line could not be held in memory; it was dropped
    End,          // the input ended
  };

  // Reads from `in`, which stays the caller's. `max_bytes` bounds a line's bytes, its line
  // feed not counted.
  LineReader(std::FILE* in, size_t max_bytes) : in_(in), max_bytes_(max_bytes) {}

  // Reads the next line. Fails with the system's message when reading fails.
  Result<Next> next();

  // The line of the last call that returned Next::Line; valid until the next call.
  std::string_view line() const { return {buf_.get(), len_}; }
  // Whether that line ended with a line feed (only the input's last line may not).
  bool ended_by_feed() const { return fed_; }

  // Ends the use of the last line: line() is empty after, and a buffer past kKeptLineBytes is
  // given back now rather than at the next call.
  void drop_line() {
    if (cap_ > kKeptLineBytes) release();
    len_ = 0;
  }

  // Bytes the buffer holds on to now (kept small between lines after a huge one).
  size_t capacity() const { return cap_; }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  bool grow();
  void release();

  std::FILE* in_;
  size_t max_bytes_;
  std::unique_ptr<char, Free> buf_;
  size_t cap_ = 0;
  size_t len_ = 0;
  bool fed_ = false;
};

}  // namespace vesk
