#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "base/utf8.h"

namespace vesk {
namespace {

// The system takes a path as a C string, which would end at a NUL byte and name another file.
bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}
constexpr const char* kNulInPath = "path contains a NUL byte";
constexpr const char* kOutOfMemory = "out of memory";

std::string too_large(uint64_t max_bytes) {
  return "larger than " + std::to_string(max_bytes) + " bytes";
}

// Reads `fd` from where it stands to its end, at most `max_bytes`.
Result<std::string> read_fd(int fd, uint64_t max_bytes) {
  std::string data;
  try {
    // A regular file says how much is left: too much is refused before anything is read, and
    // the rest is read into one allocation of the right size.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const off_t at = ::lseek(fd, 0, SEEK_CUR);
      const off_t from = at < 0 ? 0 : std::min(at, st.st_size);
      const auto left = static_cast<uint64_t>(st.st_size - from);
      if (left > max_bytes) return Err(too_large(max_bytes));
      data.reserve(static_cast<size_t>(left));
    }
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        // Files that grow, report no size (/proc) or never end (/dev/zero) stop at the bound.
        if (static_cast<uint64_t>(n) > max_bytes - data.size()) return Err(too_large(max_bytes));
        data.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        return Err(std::strerror(errno));
      }
    }
  } catch (const std::bad_alloc&) {
    return Err(kOutOfMemory);
  }
  return data;
}

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Writes all of `bytes` to `fd` and flushes them to disk; returns 0 or an error number.
int write_all_and_sync(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Renames `from` to `to` unless `to` exists; returns 0 or an error number.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that flag: a hard link is refused the same way when `to` exists.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  if (has_nul(path)) return Err(kNulInPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(std::strerror(errno));
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return Err(std::strerror(EISDIR));
  return read_fd(fd, max_bytes);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes) {
  if (has_nul(path)) return Err(kNulInPath);
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(std::strerror(errno));
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Err("not a regular file");
  return read_fd(fd, max_bytes);
}

Result<std::string> read_standard_input(uint64_t max_bytes) {
  return read_fd(STDIN_FILENO, max_bytes);
}

Result<NewFile> create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                   std::string_view suffix) {
  if (has_nul(folder) || prefix.find('\0') != std::string_view::npos ||
      suffix.find('\0') != std::string_view::npos) {
    return Err(kNulInPath);
  }
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    char middle[17];
    std::snprintf(middle, sizeof middle, "%08x%08x", random(), random());
    std::filesystem::path path = folder / (std::string(prefix) + middle + std::string(suffix));
    // O_EXCL: never an existing file, nor through a link planted under the name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return NewFile{fd, std::move(path)};
    if (errno != EEXIST || attempt == 100) return Err(std::strerror(errno));
  }
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             IfExists if_exists) {
  if (has_nul(path)) return Err(kNulInPath);
  Result<NewFile> created =
      create_unique_file(path.parent_path(), "." + path.filename().string() + ".", ".tmp");
  if (!created) return Err(created.error());
  const auto& [fd, temp] = *created;
  int error = write_all_and_sync(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    if (if_exists == IfExists::Replace) {
      if (::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    } else {
      error = rename_no_replace(temp, path);
    }
  }
  if (error != 0) {
    ::unlink(temp.c_str());
    return Err(std::strerror(error));
  }
  return {};
}

std::optional<uint64_t> file_size_of(const std::filesystem::path& path) {
  struct stat st;
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::string display_path(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

}  // namespace vesk
