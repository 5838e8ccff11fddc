#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vesk::cli {
namespace {

std::string last_error() { return std::strerror(errno != 0 ? errno : EIO); }

}  // namespace

void configure_standard_streams() {
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

Status write_stdout(std::string_view text) {
  if (text.empty()) return {};
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) {
    std::string why = last_error();
    std::clearerr(stdout);
    return Err(why);
  }
  return {};
}

Status flush_stdout() {
  errno = 0;
  if (std::fflush(stdout) != 0) {
    std::string why = last_error();
    std::clearerr(stdout);
    return Err(why);
  }
  return {};
}

}  // namespace vesk::cli
