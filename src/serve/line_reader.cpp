/*
 * Reads bytes under the stream's lock into a growing buffer until a line feed, the end of input or
 * the bound.
 */
#include "serve/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk {

// With a bound of 10000 the capacity goes 4096, 8192, 10000, then growth fails. Comparing with
// half the bound keeps the doubling from overflowing.
bool LineReader::grow() {
  size_t want = cap_ == 0 ? 4096 : cap_ > max_bytes_ / 2 ? max_bytes_ : cap_ * 2;
  want = std::min(want, max_bytes_);
  if (want <= cap_) return false;
  // realloc moves large blocks by remapping pages rather than copying them.
  char* p = static_cast<char*>(std::realloc(buf_.get(), want));
  if (!p) return false;
  // realloc has already freed or reused the old block, so reset must not free it again.
  buf_.release();
  buf_.reset(p);
  cap_ = want;
  return true;
}

void LineReader::release() {
  buf_.reset();
  cap_ = 0;
}

Result<LineReader::Next> LineReader::next() {
  if (cap_ > kKeptLineBytes) release();
  len_ = 0;
  std::FILE* in = in_;
  flockfile(in);
  errno = 0;
  int c = 0;
  Next got = Next::Line;
  for (;;) {
    c = getc_unlocked(in);
    if (c == EOF || c == '\n') break;
    if (len_ == cap_) {
      bool over = len_ >= max_bytes_;
      if (over || !grow()) {
        got = over ? Next::TooLong : Next::OutOfMemory;
        release();
        len_ = 0;
        // Drop the rest of the line.
        do c = getc_unlocked(in);
        while (c != EOF && c != '\n');
        break;
      }
    }
    buf_.get()[len_++] = char(c);
  }
  bool failed = c == EOF && ferror(in);
  // Saved before funlockfile, which could change errno.
  int err = errno;
  funlockfile(in);
  fed_ = c == '\n';
  if (failed) {
    release();
    len_ = 0;
    return Err(std::strerror(err ? err : EIO));
  }
  if (got == Next::Line && c == EOF && len_ == 0) return Next::End;
  return got;
}

}  // namespace vesk
