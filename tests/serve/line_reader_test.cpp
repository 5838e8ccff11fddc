// Bounded request lines: what the reader hands out, what it drops, the memory it keeps, and how
// a failed read differs from the end of the input.
#include "serve/line_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "serve/serve.h"

namespace vesk {
namespace line_reader_test {

using Next = LineReader::Next;

// A stream over `data`; when `fail_with` is set, reading fails with it once the data is used up.
struct Source {
  std::string data;
  int fail_with = 0;
  size_t pos = 0;
};

std::FILE* open_source(Source& src) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, size_t size) -> ssize_t {
    auto* s = static_cast<Source*>(cookie);
    if (s->pos == s->data.size() && s->fail_with) {
      errno = s->fail_with;
      return -1;
    }
    // Small pieces, as a pipe delivers them.
    size_t n = std::min({size, s->data.size() - s->pos, size_t(1000)});
    std::memcpy(buf, s->data.data() + s->pos, n);
    s->pos += n;
    return ssize_t(n);
  };
  return fopencookie(&src, "r", io);
}

// Every outcome up to the end or the error, lines shown as "line:<text>" (and "+lf" when a
// line feed ended them).
std::vector<std::string> read_all(const std::string& data, size_t bound, int fail_with = 0) {
  Source src{data, fail_with};
  std::FILE* f = open_source(src);
  LineReader reader(f, bound);
  std::vector<std::string> got;
  for (;;) {
    Result<Next> next = reader.next();
    if (!next) {
      got.push_back("error:" + next.error());
      break;
    }
    if (*next == Next::End) break;
    if (*next == Next::TooLong) got.push_back("too long");
    if (*next == Next::OutOfMemory) got.push_back("out of memory");
    if (*next == Next::Line)
      got.push_back("line:" + std::string(reader.line()) + (reader.ended_by_feed() ? "+lf" : ""));
  }
  std::fclose(f);
  return got;
}

TEST(LineReader, BoundsEachLineAndGoesOn) {
  struct Case {
    std::string data;
    size_t bound;
    std::vector<std::string> expected;
  };
  const std::string nul("a\0b", 3);
  const Case cases[] = {
      {"", 4, {}},
      {"\n", 4, {"line:+lf"}},
      {"abcd\nabcde\nxy", 4, {"line:abcd+lf", "too long", "line:xy"}},
      {"abcde", 4, {"too long"}},
      {"abcdefgh\r\n\n", 4, {"too long", "line:+lf"}},
      {"ab\r\n" + nul + "\n", 4, {"line:ab\r+lf", "line:" + nul + "+lf"}},
      {"x\n", 0, {"too long"}},
      {"\n\n", 0, {"line:+lf", "line:+lf"}},
      // Far past the stream's own buffer, on both sides of the bound.
      {std::string(100'000, 'a') + "\n" + std::string(100'001, 'b') + "\nc\n", 100'000,
       {"line:" + std::string(100'000, 'a') + "+lf", "too long", "line:c+lf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 40));
    EXPECT_EQ(read_all(c.data, c.bound), c.expected);
  }
}

TEST(LineReader, AFailedReadIsAnErrorNotTheEnd) {
  const std::string eio = "error:" + std::string(std::strerror(EIO));
  const std::string enomem = "error:" + std::string(std::strerror(ENOMEM));
  EXPECT_EQ(read_all("", 8, EIO), std::vector<std::string>({eio}));
  EXPECT_EQ(read_all("one\ntwo\n", 8, EIO), std::vector<std::string>({"line:one+lf", "line:two+lf", eio}));
  // A line cut short by the failure is not handed out.
  EXPECT_EQ(read_all("one\npart", 8, ENOMEM), std::vector<std::string>({"line:one+lf", enomem}));
  EXPECT_EQ(read_all("one\n" + std::string(20, 'x'), 8, EIO), std::vector<std::string>({"line:one+lf", eio}));
}

TEST(LineReader, GivesBackTheMemoryOfAHugeLine) {
  for (size_t huge : {size_t(6) << 20, size_t(40) << 20}) {
    SCOPED_TRACE(huge);
    // 40 MiB goes past the 32 MiB bound and is dropped; 6 MiB is handed out.
    Source src{std::string(huge, 'h') + "\nsmall\n"};
    std::FILE* f = open_source(src);
    LineReader reader(f, size_t(32) << 20);
    Result<Next> next = reader.next();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, huge < (size_t(32) << 20) ? Next::Line : Next::TooLong);
    // A line done with early gives its memory back at once.
    reader.drop_line();
    EXPECT_EQ(reader.line(), "");
    EXPECT_LE(reader.capacity(), kKeptLineBytes);
    next = reader.next();
    ASSERT_TRUE(next);
    ASSERT_EQ(*next, Next::Line);
    EXPECT_EQ(reader.line(), "small");
    EXPECT_LE(reader.capacity(), kKeptLineBytes);
    std::fclose(f);
  }
}

// A request line may hold its item and 64 KiB more; the sum saturates.
TEST(ServeLoop, TheLineBoundFollowsTheItemBound) {
  EXPECT_EQ(request_line_bound(1'000'000), 1'000'000u + 65'536u);
  EXPECT_EQ(request_line_bound(uint64_t{1} << 30), (size_t{1} << 30) + 65'536u);
  EXPECT_EQ(request_line_bound(UINT64_MAX - 65'536), SIZE_MAX);
  EXPECT_EQ(request_line_bound(UINT64_MAX), SIZE_MAX);
}

// The loop answers an over-long line like any bad request line and reports a failed read.
TEST(ServeLoop, AnswersOverLongLinesAndReportsReadFailures) {
  const Pipeline pipeline;
  const std::string needs = R"({"error":"request needs `text` or `path`"})";
  const std::string too_long = R"({"error":"bad request: request line longer than 16 bytes"})";
  struct Case {
    std::string data;
    int fail_with;
    std::vector<std::string> replies;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"{}\n{\"text\":\"0123456789\"}\n{}\n", 0, {needs, too_long, needs}, ""},
      {"{}\n" + std::string(16, ' ') + "\n" + std::string(17, ' ') + "\n{}", 0, {needs, too_long, needs}, ""},
      {"{}\n", EIO, {needs}, std::strerror(EIO)},
      {"{}\n{", ENOMEM, {needs}, std::strerror(ENOMEM)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Source src{c.data, c.fail_with};
    std::FILE* f = open_source(src);
    std::vector<std::string> replies;
    Status st = serve_loop(pipeline, f, [&](std::string_view reply) -> Status {
      replies.emplace_back(reply.substr(0, reply.size() - 1));
      EXPECT_EQ(reply.back(), '\n');
      return {};
    }, ServeOptions{16});
    std::fclose(f);
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(st ? "" : st.error(), c.error);
  }
}

}  // namespace line_reader_test
}  // namespace vesk
