/*
 * Turns failed writes and flushes of standard output into error texts, and sets a process-wide
 * flag, never reset here, when the cause was EPIPE.
 */
#include "cli/output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vesk::cli {
namespace {

std::atomic<bool> reader_gone{false};

// The failure of a write to standard output, from the errno the failed call left.
std::string write_error() {
  // The callers set errno to 0 before the stdio call, so 0 here means that the failure left no
  // cause, and EIO stands in.
  const int error = errno != 0 ? errno : EIO;
  if (error == EPIPE) reader_gone.store(true, std::memory_order_relaxed);
  return std::string("write standard output: ") + std::strerror(error);
}

}  // namespace

void configure_standard_streams() {
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

Status write_stdout(std::string_view text) {
  if (text.empty()) return {};
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) {
    std::string why = write_error();
    // The stream's error indicator is sticky: left set, it would make the ferror test fail a later
    // write that succeeded.
    std::clearerr(stdout);
    return Err(why);
  }
  return {};
}

Status flush_stdout() {
  errno = 0;
  if (std::fflush(stdout) != 0) {
    std::string why = write_error();
    std::clearerr(stdout);
    return Err(why);
  }
  return {};
}

bool stdout_reader_gone() { return reader_gone.load(std::memory_order_relaxed); }

}  // namespace vesk::cli
