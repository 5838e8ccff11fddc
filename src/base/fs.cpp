#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <utility>

#include "base/utf8.h"

namespace vesk {
namespace {

// The system takes a path as a C string, which would end at a NUL byte and name another file.
bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}
constexpr const char* kNulInPath = "path contains a NUL byte";
constexpr const char* kOutOfMemory = "out of memory";

}  // namespace

std::string read_bound_error(uint64_t max_bytes) {
  return "larger than " + std::to_string(max_bytes) + " bytes";
}

namespace {

// How much a regular file says is left to read from where `fd` stands (0 when it tells
// nothing), or the bound's error when that is more than `max_bytes`.
Result<uint64_t> bytes_left(int fd, uint64_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return uint64_t{0};
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const off_t from = at < 0 ? 0 : std::min(at, st.st_size);
  const auto left = static_cast<uint64_t>(st.st_size - from);
  if (left > max_bytes) return Err(read_bound_error(max_bytes));
  return left;
}

// Reads `fd` from where it stands to its end into `out`, at most `max_bytes` in all. `out`
// offers room() (a place and how many bytes may be read into it) and commit(n) (the first n of
// them were read). The caller catches std::bad_alloc.
template <class Out>
Status read_to_end(int fd, uint64_t max_bytes, Out& out) {
  for (;;) {
    const auto [room, want] = out.room();
    const ssize_t n = ::read(fd, room, want);
    if (n > 0) {
      // Files that grow, report no size (/proc) or never end (/dev/zero) stop at the bound.
      if (static_cast<uint64_t>(n) > max_bytes - out.size()) {
        return Err(read_bound_error(max_bytes));
      }
      out.commit(static_cast<size_t>(n));
    } else if (n == 0) {
      return {};
    } else if (errno != EINTR) {
      return Err(std::strerror(errno));
    }
  }
}

// Reads `fd` from where it stands to its end, at most `max_bytes`.
Result<std::string> read_fd(int fd, uint64_t max_bytes) {
  // A string has no room that is not zero-filled first: reads go through a buffer.
  struct StringOut {
    std::string data;
    char buf[1 << 16];
    std::pair<char*, size_t> room() { return {buf, sizeof buf}; }
    void commit(size_t n) { data.append(buf, n); }
    size_t size() const { return data.size(); }
  };
  try {
    // A regular file says how much is left: too much is refused before anything is read, and
    // the rest is read into one allocation of the right size.
    auto left = bytes_left(fd, max_bytes);
    if (!left) return Err(left.error());
    StringOut out;
    out.data.reserve(static_cast<size_t>(*left));
    if (Status st = read_to_end(fd, max_bytes, out); !st) return Err(st.error());
    return std::move(out.data);
  } catch (const std::bad_alloc&) {
    return Err(kOutOfMemory);
  }
}

// The same straight into pages of their own.
Result<PageArray<char>> read_fd_pages(int fd, uint64_t max_bytes) {
  struct PagesOut {
    PageArray<char> data;
    // What is left of the pages reserved first (sized from the file's length), and only
    // when that is full half as much again: a file of the length it said ends without a
    // move, and the mapping stays the file's size.
    std::pair<char*, size_t> room() {
      const size_t left = data.capacity() - data.size();
      const size_t want = left > 0 ? left : std::max<size_t>(data.size() / 2, size_t{1} << 16);
      return {data.room(want), want};
    }
    void commit(size_t n) { data.commit(n); }
    size_t size() const { return data.size(); }
  };
  try {
    auto left = bytes_left(fd, max_bytes);
    if (!left) return Err(left.error());
    PagesOut out;
    // One byte more than the size, so that the end is seen without growing.
    out.data.reserve(static_cast<size_t>(*left) + 1);
    if (Status st = read_to_end(fd, max_bytes, out); !st) return Err(st.error());
    return std::move(out.data);
  } catch (const std::bad_alloc&) {
    return Err(kOutOfMemory);
  }
}

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Writes all of `bytes` to `fd`; returns 0 or an error number.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Writes all of `bytes` to `fd` and flushes them to disk; returns 0 or an error number.
int write_all_and_sync(int fd, std::string_view bytes) {
  if (const int error = write_all(fd, bytes); error != 0) return error;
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


constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kTempRandomDigits = 16;

// The prefix of the temporary files write_file_atomically makes for a file named `name`.
std::string temp_prefix(const std::string& name) { return "." + name + "."; }

// Whether `entry` is the name of a temporary made for the file with `prefix`: the prefix, 16
// lowercase hexadecimal digits, ".tmp".
bool is_temp_name(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kTempRandomDigits + kTempSuffix.size()) return false;
  if (!entry.starts_with(prefix) || !entry.ends_with(kTempSuffix)) return false;
  const std::string_view digits = entry.substr(prefix.size(), kTempRandomDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the temporaries of earlier writes of `path` that a killed process left behind: regular
// files of that name form, owned by the running user, whose last change is kStaleTemporarySeconds
// old or more. Another user's file of that form is theirs (root could remove it, but must not).
// Best effort: what cannot be listed or removed stays.
void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = temp_prefix(path.filename().string());
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temp_name(entry->d_name, prefix)) continue;
    struct stat st {};
    // Relative to the listed folder and without following a link: only the folder's own entry.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const int64_t age = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(st.st_mtim.tv_sec);
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && age >= kStaleTemporarySeconds) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// write_file_atomically, with the owner, group and permission bits of `keep` given to the new
// file when `keep` is given. When the new file cannot take that owner and group (a user other
// than root replacing someone else's file that they may write), nothing is changed, the result
// is success and `*owner_not_kept` is set.
Status replace_whole(const std::filesystem::path& path, std::string_view bytes, IfExists if_exists,
                     const struct stat* keep = nullptr, bool* owner_not_kept = nullptr) {
  if (has_nul(path)) return Err(kNulInPath);
  remove_stale_temporaries(path);
  Result<NewFile> created =
      create_unique_file(path.parent_path(), temp_prefix(path.filename().string()), kTempSuffix);
  if (!created) return Err(created.error());
  const int fd = created->fd.get();
  const std::filesystem::path& temp = created->path;
  int error = 0;
  if (keep) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) {
      error = errno;
    } else if ((made.st_uid != keep->st_uid || made.st_gid != keep->st_gid) &&
               ::fchown(fd, keep->st_uid, keep->st_gid) != 0) {
      created->fd.close();
      ::unlink(temp.c_str());
      *owner_not_kept = true;
      return {};
    }
    // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
    if (error == 0 && ::fchmod(fd, keep->st_mode & 07777) != 0) error = errno;
  }
  if (error == 0) error = write_all_and_sync(fd, bytes);
  if (const int closed = created->fd.close(); closed != 0 && error == 0) error = closed;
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

// The most symbolic links followed in a chain, as the system's own limit.
constexpr int kMaxLinkHops = 40;

// The name the chain of symbolic links at `path` ends at: `path` itself when it is no link, else
// the first name along the chain that is no link or does not exist. A relative link target is
// taken from the link's folder.
Result<std::filesystem::path> end_of_links(std::filesystem::path path) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return Err(ec.message());
    path = target.is_absolute() ? std::move(target) : path.parent_path() / target;
  }
  return Err(std::strerror(ELOOP));
}

// Opens the existing `path` for writing, empties it if it can be emptied, and writes `bytes`.
Status write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Err(std::strerror(errno));
  int error = write_all(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return Err(std::strerror(error));
  return {};
}

// Empties the regular file open for writing at `fd` and writes `bytes` into it from its start.
Status rewrite_open_file(int fd, std::string_view bytes) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return Err(std::strerror(errno));
  if (const int error = write_all(fd, bytes); error != 0) return Err(std::strerror(error));
  return {};
}

// Whether `st` is the file standard output writes to.
bool is_standard_output(const struct stat& st) {
  struct stat out {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

// Writes `bytes` through standard output's own descriptor, where it stands (at the end when it
// appends), after whatever the program's buffered standard output still holds.
Status write_to_standard_output(std::string_view bytes) {
  errno = 0;
  if (std::fflush(stdout) != 0) return Err(std::strerror(errno != 0 ? errno : EIO));
  if (const int error = write_all(STDOUT_FILENO, bytes); error != 0) {
    return Err(std::strerror(error));
  }
  return {};
}

// write_output_file without the path in its error.
Status write_named_file(const std::filesystem::path& path, std::string_view bytes) {
  if (has_nul(path)) return Err(kNulInPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Err(std::strerror(errno));
    // Nothing there yet, or a link to a name where nothing is: the file is made at the end of
    // the links.
    Result<std::filesystem::path> file = end_of_links(path);
    if (!file) return Err(file.error());
    return replace_whole(*file, bytes, IfExists::Replace);
  }
  // The file the shell handed over as standard output (/dev/stdout, /proc/self/fd/1, its own
  // name): opening it anew would empty it or write over what is there, and replacing it would
  // cut the shell's descriptor off. A shell writes such a file through the descriptor.
  if (is_standard_output(st)) return write_to_standard_output(bytes);
  if (!S_ISREG(st.st_mode)) return write_in_place(path, bytes);

  // A regular file the user may not write is refused as a shell's redirect refuses it, although
  // the folder might let a rename put another file in its place. The check is the opening itself
  // (access() asks about the real user, not the effective one, and knows nothing of read-only
  // mounts or files being executed). Opening a regular file without O_TRUNC changes nothing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Err(std::strerror(errno));
  FdCloser closer{fd};
  if (::fstat(fd, &st) != 0) return Err(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return write_in_place(path, bytes);
  // The other names of a file with several links are to see the new content too.
  if (st.st_nlink > 1) return rewrite_open_file(fd, bytes);
  // A regular file is replaced under the name the links end at, when that name is the same file.
  // It may not be: a link of /proc names an open file that has no name any more.
  Result<std::filesystem::path> file = end_of_links(path);
  struct stat at {};
  if (!file || ::lstat(file->c_str(), &at) != 0 || at.st_dev != st.st_dev ||
      at.st_ino != st.st_ino) {
    return rewrite_open_file(fd, bytes);
  }
  bool owner_not_kept = false;
  Status replaced = replace_whole(*file, bytes, IfExists::Replace, &st, &owner_not_kept);
  if (owner_not_kept) return rewrite_open_file(fd, bytes);
  return replaced;
}

// Opens `path` for reading a whole file: a descriptor the caller closes, or the error of a NUL in
// the path, of the open, or of a folder.
Result<int> open_to_read(const std::filesystem::path& path) {
  if (has_nul(path)) return Err(kNulInPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Err(std::strerror(EISDIR));
  }
  return fd;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  auto fd = open_to_read(path);
  if (!fd) return Err(fd.error());
  FdCloser closer{*fd};
  return read_fd(*fd, max_bytes);
}

Result<PageArray<char>> read_large_file(const std::filesystem::path& path, uint64_t max_bytes) {
  auto fd = open_to_read(path);
  if (!fd) return Err(fd.error());
  FdCloser closer{*fd};
  return read_fd_pages(*fd, max_bytes);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes) {
  if (has_nul(path)) return Err(kNulInPath);
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(std::strerror(errno));
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Err(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return Err("not a regular file");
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
    if (fd >= 0) return NewFile{UniqueFd(fd), std::move(path)};
    if (errno != EEXIST || attempt == 100) return Err(std::strerror(errno));
  }
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             IfExists if_exists) {
  return replace_whole(path, bytes, if_exists);
}

Status write_output_file(const std::filesystem::path& path, std::string_view bytes) {
  if (Status st = write_named_file(path, bytes); !st) {
    return Err("write " + display_path(path) + ": " + st.error());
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
