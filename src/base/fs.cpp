#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace vesk {
namespace {

// The system takes a path as a C string, which would end at a NUL byte and name another file.
bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}
constexpr const char* kNulInPath = "path contains a NUL byte";

// Reads `fd` to its end and closes it unless `keep_open`.
Result<std::string> read_fd(int fd, bool keep_open = false) {
  std::string data;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int e = errno;
      if (!keep_open) ::close(fd);
      return Err(std::strerror(e));
    }
  }
  if (!keep_open) ::close(fd);
  return data;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  if (has_nul(path)) return Err(kNulInPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Err(std::strerror(EISDIR));
  }
  return read_fd(fd);
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  if (has_nul(path)) return Err(kNulInPath);
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err("not a regular file");
  }
  return read_fd(fd);
}

Result<std::string> read_standard_input() { return read_fd(STDIN_FILENO, /*keep_open=*/true); }

std::optional<uint64_t> file_size_of(const std::filesystem::path& path) {
  struct stat st;
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::string display_path(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

}  // namespace vesk
