// Whole-file reads and writes with the system's error texts.
#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/page_array.h"
#include "support/memory_cap.h"
#include "support/text_files.h"
#include "support/temp_dir.h"

namespace vesk {
namespace fs_test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void put(const fs::path& p, const std::string& bytes) { test_support::write_file(p, bytes); }
  std::string get(const fs::path& p) { return vesk::test_support::read_whole_file(p); }
  // The names in the folder, sorted.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  test_support::TempDir tmp_;
  fs::path dir_ = tmp_.path();
};

TEST_F(FilesTest, PathWithNulByteIsRefusedNotCut) {
  put(dir_ / "good.txt", "the file before the NUL");
  const fs::path cut = dir_.string() + "/good.txt" + std::string(1, '\0') + ".png";
  for (Result<std::string> r : {read_file(cut), read_regular_file(cut)}) {
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), "path contains a NUL byte");
  }
  EXPECT_EQ(file_size_of(cut), std::nullopt);
  EXPECT_EQ(file_size_of(dir_ / "good.txt"), 23u);
}

// read_large_file's result as a string.
Result<std::string> large_as_string(const fs::path& p, uint64_t max_bytes) {
  auto r = read_large_file(p, max_bytes);
  if (!r) return Err(r.error());
  return std::string(r->view());
}

TEST_F(FilesTest, ReadsStopAtTheirBound) {
  put(dir_ / "ten", "0123456789");
  // A sparse file far over the bound is refused by its size, before anything is read.
  { std::ofstream(dir_ / "huge"); }
  fs::resize_file(dir_ / "huge", uint64_t{1} << 34);
  for (auto read : {+[](const fs::path& p, uint64_t n) { return read_file(p, n); },
                    +[](const fs::path& p, uint64_t n) { return read_regular_file(p, n); },
                    +[](const fs::path& p, uint64_t n) { return large_as_string(p, n); }}) {
    EXPECT_EQ(read(dir_ / "ten", 10), "0123456789");
    Result<std::string> over = read(dir_ / "ten", 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "larger than 9 bytes");
    Result<std::string> huge = read(dir_ / "huge", 1'000'000);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "larger than 1000000 bytes");
  }
  // What tells no size is cut off once the bound is passed.
  for (const char* endless : {"/dev/zero", "/proc/self/pagemap"}) {
    for (Result<std::string> r : {read_file(endless, 100'000), large_as_string(endless, 100'000)}) {
      ASSERT_FALSE(r) << endless;
      EXPECT_EQ(r.error(), "larger than 100000 bytes") << endless;
    }
  }
}

// Reading into pages of their own gives what read_file gives: on the huge-page path, across
// growth of the pages where nothing tells the size (a FIFO), and with the same errors.
TEST_F(FilesTest, LargeFileReadsGiveWhatReadFileGives) {
  std::string big(5'000'000, 'x');
  for (size_t k = 0; k < big.size(); k += 4093) big[k] = static_cast<char>('a' + k % 26);
  put(dir_ / "big", big);
  put(dir_ / "empty", "");
  put(dir_ / "small", "{}");
  fs::create_directory(dir_ / "folder");
  for (const char* name : {"big", "empty", "small", "folder", "missing"}) {
    EXPECT_EQ(large_as_string(dir_ / name, kUnboundedRead), read_file(dir_ / name)) << name;
  }
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::thread writer([&] { put(dir_ / "fifo", big); });
  Result<std::string> piped = large_as_string(dir_ / "fifo", kUnboundedRead);
  writer.join();
  EXPECT_TRUE(piped && *piped == big);
}

// A file that tells its size is read into pages of that size: no growth to twice as many on the
// way (a 33 MB tokenizer file once took 64 MiB of address space).
TEST_F(FilesTest, LargeFileReadsMapWhatTheFileSays) {
  for (size_t size : {size_t{100'000}, size_t{5'000'000}, size_t{33'000'000}}) {
    put(dir_ / "file", std::string(size, 'x'));
    auto r = read_large_file(dir_ / "file", kUnboundedRead);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), size);
    EXPECT_EQ(r->capacity(), pages::rounded(size + 1)) << size;
  }
}

TEST_F(FilesTest, MemoryRunningOutWhileReadingIsAnError) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  { std::ofstream(dir_ / "big"); }
  fs::resize_file(dir_ / "big", uint64_t{4} << 30);
  // Room for this process and a little more, not for the file.
  EXPECT_TRUE(test_support::passes_under_address_cap(uint64_t{256} << 20, [&] {
    Result<std::string> r = read_file(dir_ / "big");
    Result<std::string> pages = large_as_string(dir_ / "big", kUnboundedRead);
    return !r && r.error() == "out of memory" && !pages && pages.error() == "out of memory";
  }));
}

// Runs `fn` in a child process whose files cannot grow past `limit` bytes, so that writes fail
// the way they do on a full disk; true when `fn` returned true there.
bool with_file_size_limit(rlim_t limit, const std::function<bool()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(2);
    ::_exit(fn() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FilesTest, WholeFileWritesReplaceAtOnce) {
  const fs::path a = dir_ / "a.json";
  ASSERT_TRUE(write_file_atomically(a, "first, longer content"));
  ASSERT_TRUE(write_file_atomically(a, "second"));
  EXPECT_EQ(get(a), "second");
  ASSERT_TRUE(write_file_atomically(dir_ / "empty", ""));
  EXPECT_EQ(get(dir_ / "empty"), "");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.json", "empty"})) << "no temporary file left";

  // A link in the way is replaced by the file, its target left alone.
  fs::create_directory(dir_ / "sub");
  put(dir_ / "sub" / "target", "kept");
  fs::create_symlink(dir_ / "sub" / "target", dir_ / "link");
  ASSERT_TRUE(write_file_atomically(dir_ / "link", "new"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(get(dir_ / "link"), "new");
  EXPECT_EQ(get(dir_ / "sub" / "target"), "kept");
}

TEST_F(FilesTest, WholeFileWriteCanRefuseAnExistingName) {
  put(dir_ / "taken", "mine");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const char* name : {"taken", "dangling"}) {
    SCOPED_TRACE(name);
    Status st = write_file_atomically(dir_ / name, "theirs", IfExists::Fail);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), std::strerror(EEXIST));
  }
  EXPECT_EQ(get(dir_ / "taken"), "mine");
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  ASSERT_TRUE(write_file_atomically(dir_ / "free", "new", IfExists::Fail));
  EXPECT_EQ(get(dir_ / "free"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling", "free", "taken"}));
}

TEST_F(FilesTest, FailedWholeFileWriteLeavesNothingBehind) {
  put(dir_ / "old", "old content");
  const std::string big(100'000, 'x');
  // A full disk: the old file keeps its content, a new one does not appear.
  EXPECT_TRUE(with_file_size_limit(10'000, [&] {
    Status replace = write_file_atomically(dir_ / "old", big);
    Status create = write_file_atomically(dir_ / "new", big, IfExists::Fail);
    return !replace && replace.error() == std::strerror(EFBIG) && !create &&
           create.error() == std::strerror(EFBIG);
  }));
  EXPECT_EQ(get(dir_ / "old"), "old content");
  EXPECT_EQ(names(), std::vector<std::string>{"old"});

  Status missing = write_file_atomically(dir_ / "no-such-folder" / "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::strerror(ENOENT));
  Status nul = write_file_atomically(dir_.string() + "/f" + std::string(1, '\0') + "g", "x");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "path contains a NUL byte");
  EXPECT_EQ(names(), std::vector<std::string>{"old"});
}

TEST_F(FilesTest, RegularFileReadRefusesWhatCouldBlock) {
  put(dir_ / "plain", "text");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  struct Case {
    fs::path path;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {dir_ / "plain", ""},
      {dir_ / "fifo", "not a regular file"},  // no writer: a read would wait for one for ever
      {"/dev/null", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir_ / "folder", std::strerror(EISDIR)},  // the system's text, as read_file gives it
      {dir_ / "absent", std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::string> r = read_regular_file(c.path);
    if (c.error.empty()) {
      EXPECT_EQ(r, "text");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Sets the last change of `p` (not following a link) `seconds` into the past.
void age_by(const fs::path& p, int64_t seconds) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A killed write leaves its temporary file; the next write of that file clears such leftovers
// once they are stale, and nothing else.
TEST_F(FilesTest, WholeFileWriteClearsStaleTemporariesOfItsFile) {
  const int64_t stale = kStaleTemporarySeconds, fresh = kStaleTemporarySeconds - 60;
  struct Case {
    std::string name;
    int64_t age;
    bool removed;
  };
  const Case cases[] = {
      {".cache.json.0123456789abcdef.tmp", stale, true},
      {".cache.json.fedcba9876543210.tmp", stale * 100, true},
      {".cache.json.00000000ffffffff.tmp", fresh, false},   // perhaps a live writer's
      {".other.json.0123456789abcdef.tmp", stale, false},   // another file's
      {".cache.json.0123456789ABCDEF.tmp", stale, false},   // not a name this program makes
      {".cache.json.0123456789abcde.tmp", stale, false},
      {".cache.json.0123456789abcdef.tmp.x", stale, false},
      {"cache.json.0123456789abcdef.tmp", stale, false},
  };
  for (const Case& c : cases) {
    put(dir_ / c.name, "left over");
    age_by(dir_ / c.name, c.age);
  }
  // Only regular files: a link or a folder of that form is not one of ours.
  fs::create_symlink(dir_ / "elsewhere", dir_ / ".cache.json.1111111111111111.tmp");
  age_by(dir_ / ".cache.json.1111111111111111.tmp", stale);
  fs::create_directory(dir_ / ".cache.json.2222222222222222.tmp");
  age_by(dir_ / ".cache.json.2222222222222222.tmp", stale);

  // Another user's file of that form is theirs, even to root.
  const fs::path foreign = dir_ / ".cache.json.4444444444444444.tmp";
  put(foreign, "someone else's");
  ASSERT_EQ(::chown(foreign.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), -1), 0);
  age_by(foreign, stale);

  ASSERT_TRUE(write_file_atomically(dir_ / "cache.json", "new"));
  EXPECT_EQ(get(dir_ / "cache.json"), "new");
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  EXPECT_EQ(fs::exists(foreign), ::geteuid() == 0);
  fs::remove(foreign);
  EXPECT_TRUE(fs::is_symlink(dir_ / ".cache.json.1111111111111111.tmp"));
  EXPECT_TRUE(fs::is_directory(dir_ / ".cache.json.2222222222222222.tmp"));
  // A write that fails still clears them; a file named without a folder is looked up in the
  // current one.
  put(dir_ / ".cache.json.3333333333333333.tmp", "left over");
  age_by(dir_ / ".cache.json.3333333333333333.tmp", stale);
  EXPECT_FALSE(with_file_size_limit(1, [&] {
    return bool(write_file_atomically(dir_ / "cache.json", "xx"));
  }));
  EXPECT_FALSE(fs::exists(dir_ / ".cache.json.3333333333333333.tmp"));
}

// Paths a user names for output: a regular file is replaced whole, a link is written through
// and stays, and what cannot be replaced is written in place.
TEST_F(FilesTest, OutputFileWritesWhatTheUserNamed) {
  fs::create_directory(dir_ / "sub");
  put(dir_ / "sub" / "target", "old target");
  fs::create_symlink("sub/target", dir_ / "relative-link");
  fs::create_symlink(dir_ / "relative-link", dir_ / "chain");
  fs::create_symlink("absent", dir_ / "sub" / "dangling");
  fs::create_symlink("/dev/null", dir_ / "null-link");
  put(dir_ / "private", "old private");
  fs::permissions(dir_ / "private", fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    fs::path path;       // written
    fs::path holds;      // then holds the content
  };
  const Case cases[] = {
      {dir_ / "new", dir_ / "new"},
      {dir_ / "private", dir_ / "private"},
      {dir_ / "relative-link", dir_ / "sub" / "target"},
      {dir_ / "chain", dir_ / "sub" / "target"},
      {dir_ / "sub" / "dangling", dir_ / "sub" / "absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string content = "content for " + c.path.filename().string();
    ASSERT_TRUE(write_output_file(c.path, content));
    EXPECT_EQ(get(c.holds), content);
  }
  for (const fs::path link : {"relative-link", "chain", "null-link", "sub/dangling"}) {
    EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
  }
  // A replaced file keeps its permission bits.
  EXPECT_EQ(fs::status(dir_ / "private").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A device is written in place, never replaced (as root, a rename would put a plain file in
  // its stead): /dev/null, here through a link so that no fault can touch the system's own.
  ASSERT_TRUE(write_output_file(dir_ / "null-link", "into the void"));
  struct stat st {};
  ASSERT_EQ(::lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A FIFO is written in place to whoever reads it. The reading end is open before the write
  // (so the write need not wait for a reader) and takes what the pipe holds afterwards.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Status to_fifo = write_output_file(fifo, "through the pipe");
  char received[64] = {};
  const ssize_t n = ::read(reader, received, sizeof received);
  ::close(reader);
  ASSERT_TRUE(to_fifo) << to_fifo.error();
  EXPECT_EQ(std::string(received, n > 0 ? size_t(n) : 0), "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

  // A folder, a loop of links, a missing folder, a file taken for a folder: the system's texts
  // after the path as given, and nothing left behind.
  fs::create_symlink(dir_ / "loop-b", dir_ / "loop-a");
  fs::create_symlink(dir_ / "loop-a", dir_ / "loop-b");
  const std::pair<fs::path, int> failures[] = {{dir_ / "sub", EISDIR},
                                               {dir_ / "loop-a", ELOOP},
                                               {dir_ / "no-such" / "f", ENOENT},
                                               {dir_ / "new" / "f", ENOTDIR}};
  for (const auto& [path, error] : failures) {
    Status written = write_output_file(path, "x");
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error(), "write " + path.string() + ": " + std::strerror(error));
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"chain", "fifo", "loop-a", "loop-b", "new",
                                               "null-link", "private", "relative-link", "sub"}));
}

// Runs `fn` in a child process and gives its exit status (-1 when it did not exit).
int in_child(const std::function<int()>& fn) {
  std::fflush(nullptr);  // nothing buffered here is written twice by the child
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The file standard output writes to is written through that descriptor, after what standard
// output already holds: the shell's `>> log` keeps the log's earlier lines, `> log` keeps what the
// command printed first. Replacing the file would lose both, reopening it would write over them.
TEST_F(FilesTest, OutputFileThatIsStandardOutputIsWrittenThroughIt) {
  const fs::path log = dir_ / "log.txt";
  for (const std::string target : {"/dev/stdout", "/proc/self/fd/1", log.c_str()}) {
    for (const bool append : {true, false}) {
      SCOPED_TRACE(target + (append ? " >>" : " >"));
      put(log, "earlier\n");
      const int status = in_child([&] {
        const int fd = ::open(log.c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC));
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) return 2;
        // Left in standard output's buffer (a file is fully buffered) until the write.
        std::fputs("summary\n", stdout);
        Status st = write_output_file(target, "report");
        if (!st) std::fprintf(stderr, "%s\n", st.error().c_str());
        return st ? 0 : 1;
      });
      EXPECT_EQ(status, 0);
      EXPECT_EQ(get(log), std::string(append ? "earlier\n" : "") + "summary\nreport");
    }
  }
  EXPECT_EQ(names(), std::vector<std::string>{"log.txt"});
}

// A replaced file keeps its owner, group and mode (set-ID bits too); a file with another hard
// link is written in place, so that both names see the new content.
TEST_F(FilesTest, OutputFileKeepsOwnerModeAndLinks) {
  const bool root = ::geteuid() == 0;
  const fs::path program = dir_ / "program.json";
  put(program, "old");
  if (root) {
    ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);  // nobody's
  }
  ASSERT_EQ(::chmod(program.c_str(), root ? 06755 : 0750), 0);
  struct stat before {};
  ASSERT_EQ(::stat(program.c_str(), &before), 0);
  ASSERT_TRUE(write_output_file(program, "new content"));
  struct stat after {};
  ASSERT_EQ(::stat(program.c_str(), &after), 0);
  EXPECT_EQ(get(program), "new content");
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode) << std::oct << after.st_mode;

  put(dir_ / "report.json", "old report");
  ASSERT_EQ(::link((dir_ / "report.json").c_str(), (dir_ / "other-name.json").c_str()), 0);
  ASSERT_EQ(::stat((dir_ / "report.json").c_str(), &before), 0);
  ASSERT_TRUE(write_output_file(dir_ / "report.json", "new"));
  EXPECT_EQ(get(dir_ / "other-name.json"), "new");
  ASSERT_EQ(::stat((dir_ / "report.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{"other-name.json", "program.json", "report.json"}));
}

// A file the user may not write is refused as the shell's `>` refuses it, although the folder
// would let a rename replace it; a file of someone else's that the user may write is written in
// place and stays theirs. Run as an unprivileged user (root may write anything).
TEST_F(FilesTest, OutputFileRefusesWhatTheUserMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  struct Case {
    std::string name;
    uid_t owner;
    mode_t mode;
    bool refused;
  };
  const Case cases[] = {
      {"read-only.json", kNobody, 0444, true},
      {"roots.json", 0, 0644, true},
      {"shared.json", 0, 0666, false},  // written in place: a new file could not be root's
      {"own.json", kNobody, 0640, false},
  };
  for (const Case& c : cases) {
    put(dir_ / c.name, "old");
    ASSERT_EQ(::chown((dir_ / c.name).c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod((dir_ / c.name).c_str(), c.mode), 0);
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int status = in_child([&] {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      return 2;
    }
    std::string errors;
    for (const Case& c : cases) {
      Status st = write_output_file(dir_ / c.name, "new");
      errors += (st ? std::string("written") : st.error()) + "\n";
    }
    return ::write(pipe_fds[1], errors.data(), errors.size()) == ssize_t(errors.size()) ? 0 : 3;
  });
  ::close(pipe_fds[1]);
  char buf[4096];
  const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
  ::close(pipe_fds[0]);
  ASSERT_EQ(status, 0);
  std::string expected;
  for (const Case& c : cases) {
    expected += c.refused ? "write " + (dir_ / c.name).string() + ": " + std::strerror(EACCES) + "\n"
                          : "written\n";
  }
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get(dir_ / c.name), c.refused ? "old" : "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  EXPECT_EQ(names().size(), std::size(cases)) << "no temporary file left";
}

}  // namespace fs_test
}  // namespace vesk
