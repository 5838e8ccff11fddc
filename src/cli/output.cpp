#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vesk::cli {
namespace {

// The failure of a write to standard output, from the errno the failed call left.
std::string write_error() {
  return std::string("write standard output: ") + std::strerror(errno != 0 ? errno : EIO);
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

}  // namespace vesk::cli
