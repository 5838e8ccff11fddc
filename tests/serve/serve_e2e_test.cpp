// `vesk classify --serve` driven the way a host drives it: one request line written through a
// pipe, its reply read back before the next line goes out. Every record reply must equal the
// one-shot compact record of the same item; every failed request gets its one error line and
// the process keeps serving.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../cli/e2e_test_support.h"

namespace vesk::e2e {
namespace serve_e2e_test {

const std::vector<std::string> kServe = {"classify", "--serve", "--no-ml"};

// What one request line must produce.
struct Step {
  std::string line;                          // written as is (line ending included)
  std::optional<std::string> reply;          // an exact reply line
  std::vector<std::string> same_as_oneshot;  // or: the reply is this one-shot run's record
  bool silent = false;                       // or: no reply at all
  std::string error_prefix;                  // or: an error reply whose text starts so
};

Step reply(std::string line, std::string expected) { return {std::move(line), std::move(expected), {}, false, ""}; }
Step error_starting(std::string line, std::string prefix) {
  return {std::move(line), std::nullopt, {}, false, std::move(prefix)};
}
Step same_as(std::string line, std::vector<std::string> oneshot) {
  return {std::move(line), std::nullopt, std::move(oneshot), false, ""};
}
Step silent(std::string line) { return {std::move(line), std::nullopt, {}, true, ""}; }
Step text_record(std::string line, const std::string& text) { return same_as(std::move(line), {"--text", text}); }

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Feeds the steps one at a time, reading each reply before writing the next line.
void run_script(const Home& home, const std::vector<Step>& steps, const std::vector<std::string>& args = kServe) {
  std::vector<std::string> expected(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].same_as_oneshot.empty()) continue;
    std::vector<std::string> oneshot = {"classify", "--no-ml", "--compact"};
    oneshot.insert(oneshot.end(), steps[i].same_as_oneshot.begin(), steps[i].same_as_oneshot.end());
    ProcessResult r = home.run(oneshot);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lines_of(r.out).size(), 1u);
    expected[i] = normalise_records(lines_of(r.out)[0]);
  }
  Child child(VESK_BINARY, args, home.env());
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("request " + std::to_string(i) + ": " + step.line.substr(0, 120));
    ASSERT_TRUE(child.write(step.line));
    // A last line without a line feed is complete only once the input ends.
    if (step.line.empty() || step.line.back() != '\n') child.close_stdin();
    if (step.silent) continue;
    const std::string got = child.read_line();
    if (step.reply) {
      EXPECT_EQ(got, *step.reply);
    } else if (!step.error_prefix.empty()) {
      EXPECT_EQ(got.rfind("{\"error\":\"" + step.error_prefix, 0), 0u) << got;
      EXPECT_EQ(got.back(), '}') << got;
    } else {
      EXPECT_EQ(normalise_records(got), expected[i]);
    }
  }
  ProcessResult end = child.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.out, "") << "one reply per non-blank line, nothing more";
  EXPECT_EQ(end.err, "");
}

TEST(ServeMode, AnswersEveryRequestLineInTurn) {
  Home home;
  TempDir dir;
  const std::string png = data_path("images/ref.png").string();
  const std::string notes = data_path("e2e/files/notes.txt").string();
  const std::string pdf = data_path("files/text.pdf").string();
  const std::string missing = (dir / "missing.png").string();
  const std::string odd_name = (dir / "a \"quoted\" \\name").string();
  fs::create_symlink(png, dir / "link.png");
  const std::string link = (dir / "link.png").string();
  auto path_req = [](const std::string& path, const std::string& extra = "") {
    return "{\"path\":" + json_string(path) + extra + "}\n";
  };
  const std::string needs = R"({"error":"request needs `text` or `path`"})";
  run_script(home, {
      text_record(R"({"kind":"string","text":"hello"})" "\n", "hello"),
      // An empty path still wins over the text.
      reply(R"({"text":"x","path":""})" "\n", "{\"error\":\"read : " + os_text(ENOENT) + "\"}"),
      silent("\n"),
      silent(" \t  \n"),
      silent("\xC2\xA0\xE2\x80\x83\xE3\x80\x80\n"),  // white space beyond the JSON four
      reply("\xC2\xA0{\"text\":\"a\"}\n", R"({"error":"bad request: expected value at line 1 column 1"})"),
      reply("{}\n", needs),
      reply("[]\n", needs),
      reply(R"({"text":null,"path":null,"label":true})" "\n", needs),
      reply(R"("abc")" "\n",
            R"({"error":"bad request: invalid type: string \"abc\", expected struct Req at line 1 column 5"})"),
      reply(R"({"label":1,"text":"a"})" "\n",
            R"({"error":"bad request: invalid type: integer `1`, expected a boolean at line 1 column 10"})"),
      reply(R"({"kind":2,"text":"a"})" "\n",
            R"({"error":"bad request: invalid type: integer `2`, expected a string at line 1 column 9"})"),
      reply(R"({"text":"a","text":"b"})" "\n",
            R"({"error":"bad request: duplicate field `text` at line 1 column 18"})"),
      reply(R"({"text":"a"} x)" "\n", R"({"error":"bad request: trailing characters at line 1 column 14"})"),
      reply(R"({"text":"a)" "\n", R"({"error":"bad request: EOF while parsing a string at line 1 column 10"})"),
      // kind has no effect on a text; the array form is the object form by position.
      text_record(R"({"kind":"image","text":"hi"})" "\n", "hi"),
      text_record(R"(["string","hello"])" "\n", "hello"),
      text_record(R"({"text":"a","extra":{"k":[1,{"z":[[]]}],"m":null},"extra":0})" "\n", "a"),
      text_record("{\"text\":\"crlf\"}  \r\n", "crlf"),
      text_record(R"({"t\u0065xt":"caf\u00e9 \ud83d\ude00\nline two"})" "\n", "caf\xC3\xA9 \xF0\x9F\x98\x80\nline two"),
      // No labeler was loaded: asking for labels changes nothing.
      text_record(R"({"text":"x","label":true})" "\n", "x"),
      // Paths and the kind table: only the exact words file, image and string count.
      same_as(path_req(png), {png}),
      same_as(path_req(png, R"(,"kind":"auto")"), {png}),
      same_as(path_req(png, R"(,"kind":"Image")"), {png}),
      same_as(path_req(png, R"(,"kind":"file")"), {"--kind", "file", png}),
      same_as(path_req(png, R"(,"kind":"string","text":"ignored")"), {"--kind", "string", png}),
      same_as(path_req(notes, R"(,"kind":"image")"), {"--kind", "image", notes}),
      same_as(path_req(pdf), {pdf}),
      same_as(path_req(link), {png}),
      reply(path_req(missing), "{\"error\":\"read " + missing + ": " + os_text(ENOENT) + "\"}"),
      reply(path_req(odd_name),
            R"({"error":"read )" + dir.path().string() + R"(/a \"quoted\" \\name: )" + os_text(ENOENT) + "\"}"),
      // A folder gets the system's text, as in one-shot classification.
      reply(path_req(dir.path().string()),
            "{\"error\":\"read " + dir.path().string() + ": " + os_text(EISDIR) + "\"}"),
      // A NUL byte would cut the path short and name another file.
      reply("{\"path\":\"" + notes + "\\u0000.png\"}\n",
            "{\"error\":\"read " + notes + "\\u0000.png: path contains a NUL byte\"}"),
      reply(path_req("/dev/null"), R"({"error":"read /dev/null: not a regular file"})"),
      // The last line has no line feed and is still answered.
      text_record(R"({"text":"end"})", "end"),
  });
}

TEST(ServeMode, HostileImagesFailAloneAndServingGoesOn) {
  // Crafted JPEG Huffman tables (and broken PNG and GIF files) once aborted the process, or
  // crashed it depending on what earlier requests had left on the heap. Here they come in turn,
  // twice, between valid images: each gets its own image_decode_failed record, in one batch and
  // in one resident process, and the valid ones keep their records.
  Home home;
  const std::vector<std::string> hostile = {
      "jpeg_dc_257_codes.jpg", "jpeg_ac_4080_codes.jpg", "jpeg_oversubscribed.jpg", "jpeg_undefined_table.jpg",
      "png_bad_filter.png",    "png_short_data.png",     "gif_frame_outside.gif",   "gif_bad_code_size.gif",
  };
  std::vector<std::string> files;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : hostile) files.push_back(data_path("images_hostile/" + name).string());
    files.push_back(data_path("images/photo_plain.jpg").string());
  }
  std::vector<std::string> args = {"classify", "--no-ml", "--offline", "--compact"};
  args.insert(args.end(), files.begin(), files.end());
  ProcessResult batch = home.run(args);
  ASSERT_EQ(batch.status, 0) << batch.err;
  std::vector<std::string> records = lines_of(batch.out);
  ASSERT_EQ(records.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const bool valid = files[i].find("images_hostile") == std::string::npos;
    EXPECT_EQ(records[i].find("image_decode_failed") == std::string::npos, valid) << files[i] << ": " << records[i];
  }
  std::vector<Step> steps;
  for (const std::string& f : files) steps.push_back(same_as("{\"path\":" + json_string(f) + "}\n", {f}));
  run_script(home, steps);
}

TEST(ServeMode, AFifoPathIsRefusedWithoutBlocking) {
  Home home;
  TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should the program open the FIFO anyway, a late writer unblocks it so that the test fails
  // instead of hanging.
  std::atomic<bool> done = false;
  std::thread rescue([&] {
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  });
  run_script(home, {
      reply("{\"path\":" + json_string(fifo.string()) + "}\n",
            "{\"error\":\"read " + fifo.string() + ": not a regular file\"}"),
      text_record("{\"text\":\"next\"}\n", "next"),
  });
  done = true;
  rescue.join();
}

// An item over the read bound, or too large for the memory left, gets its error reply and the
// loop goes on.
TEST(ServeMode, OversizedItemsGetAnErrorReplyAndServingGoesOn) {
  const std::string kHint = " (VESK_MAX_ITEM_BYTES sets the bound in bytes)";
  Home home;
  TempDir dir;
  const fs::path huge = dir / "huge";
  write_file(huge, "");
  fs::resize_file(huge, (uint64_t{1} << 30) + 1);
  const fs::path over = dir / "over.txt";
  write_file(over, std::string(1001, 'a'));
  run_script(home, {
      reply("{\"path\":" + json_string(huge.string()) + "}\n",
            "{\"error\":\"read " + huge.string() + ": larger than 1073741824 bytes" + kHint + "\"}"),
      text_record("{\"text\":\"next\"}\n", "next"),
  });

  Child bounded(VESK_BINARY, kServe, [&] {
    auto env = home.env();
    env["VESK_MAX_ITEM_BYTES"] = "1000";
    return env;
  }());
  ASSERT_TRUE(bounded.write("{\"path\":" + json_string(over.string()) + "}\n"));
  EXPECT_EQ(bounded.read_line(),
            "{\"error\":\"read " + over.string() + ": larger than 1000 bytes" + kHint + "\"}");
  // A text is bounded like a file, counted in its bytes once its escapes are decoded; its line
  // may be 64 KiB longer than the bound, for the rest of the request and the escapes.
  const std::string text_over =
      R"x({"error":"text: larger than 1000 bytes (VESK_MAX_ITEM_BYTES sets the bound in bytes)"})x";
  const std::string line_over =
      R"({"error":"bad request: request line longer than )" + std::to_string(1000 + 65536) +
      R"( bytes"})";
  struct TextCase {
    std::string line;
    std::string reply;  // "" for a record
  };
  std::string escaped_at_bound;
  for (int i = 0; i < 1000; ++i) escaped_at_bound += "\\u0061";
  const TextCase text_cases[] = {
      {"{\"text\":\"" + std::string(1001, 'a') + "\"}", text_over},
      {"{\"text\":\"" + std::string(1000, 'a') + "\"}", ""},
      {"{\"text\":\"" + escaped_at_bound + "\"}", ""},
      {"{\"text\":\"" + escaped_at_bound + "b\"}", text_over},
      {"{\"kind\":\"" + std::string(60000, 'k') + "\",\"text\":\"" + std::string(1000, 'a') + "\"}", ""},
      {"{\"text\":\"" + std::string(1000 + 65536 - 11, 'a') + "\"}", text_over},
      {"{\"text\":\"" + std::string(1000 + 65536 - 10, 'a') + "\"}", line_over},
      {"{\"pad\":\"" + std::string(70000, 'p') + "\",\"text\":\"a\"}", line_over},
  };
  for (const TextCase& c : text_cases) {
    SCOPED_TRACE(c.line.substr(0, 40) + " (" + std::to_string(c.line.size()) + " bytes)");
    ASSERT_TRUE(bounded.write(c.line + "\n"));
    const std::string got = bounded.read_line();
    if (c.reply.empty()) {
      EXPECT_EQ(got.rfind("{\"item_id\":", 0), 0u) << got.substr(0, 200);
    } else {
      EXPECT_EQ(got, c.reply);
    }
  }
  EXPECT_EQ(bounded.finish().status, 0);

#ifndef __SANITIZE_ADDRESS__
  const fs::path big = dir / "big.bin";
  write_file(big, "");
  fs::resize_file(big, uint64_t{600} << 20);
  const std::string input = "{\"path\":" + json_string(big.string()) + "}\n{\"text\":\"next\"}\n";
  ProcessResult r = vesk::test_support::run_process(
      "/bin/sh", {"-c", "ulimit -v 400000; exec \"$0\" classify --serve --no-ml", VESK_BINARY},
      input, home.env());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> replies = lines_of(r.out);
  ASSERT_EQ(replies.size(), 2u) << r.out;
  EXPECT_EQ(replies[0], "{\"error\":\"read " + big.string() + ": out of memory\"}");
  EXPECT_EQ(replies[1].rfind("{\"item_id\":", 0), 0u) << replies[1];
#endif
}

TEST(ServeMode, OneShotArgumentsAndStartOptionsDoNotShapeReplies) {
  Home home;
  const std::string notes = data_path("e2e/files/notes.txt").string();
  // --compact, --kind, --text and paths are not consulted: the replies are the compact records
  // of the requests alone, with the automatic kind for the path.
  run_script(home,
             {
                 text_record("{\"text\":\"hello\"}\n", "hello"),
                 same_as("{\"path\":" + json_string(notes) + "}\n", {notes}),
             },
             {"classify", "--serve", "--no-ml", "--kind", "image", "--text", "x", notes});
}

TEST(ServeMode, OversizedAndDeeplyNestedLinesGetOneReplyEach) {
  Home home;
  const size_t kBig = 50'000'000;
  const size_t kDeep = 1'000'000;
  const std::string big(kBig, 'b');
  run_script(home, {
      reply("{\"text\":\"" + big + "\n",
            "{\"error\":\"bad request: EOF while parsing a string at line 1 column " +
                std::to_string(kBig + 9) + "\"}"),
      // The bulk of a 50 MB line sits in a key the request does not know.
      text_record("{\"pad\":\"" + big + "\",\"text\":\"small\"}\n", "small"),
      reply(std::string(kDeep, '[') + "\n",
            R"({"error":"bad request: invalid type: sequence, expected a string at line 1 column 1"})"),
      reply("{\"text\":" + std::string(kDeep, '[') + "\n",
            R"({"error":"bad request: invalid type: sequence, expected a string at line 1 column 8"})"),
      // How deep a skipped value may nest is the reader's choice; either way the line gets its
      // one reply and the loop goes on.
      error_starting(std::string("{\"x\":") + std::string(kDeep, '[') + "\n", "bad request: "),
      error_starting(std::string(kDeep, '{') + "\n", "bad request: "),
      text_record("{\"text\":\"still serving\"}\n", "still serving"),
  });
}

TEST(ServeMode, ALineTooLongToHoldGetsAnErrorReplyAndServingGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  // With the address space limited to 256 MiB, a 320 MB line cannot be held: it is answered and
  // dropped, and the next request is served.
  Home home;
  const std::string script =
      "{ printf '{\"text\":\"'; head -c 320000000 /dev/zero | tr '\\0' x; "
      "printf '\\n{\"text\":\"after\"}\\n'; } | (ulimit -v 262144; exec '" +
      std::string(VESK_BINARY) + "' classify --serve --no-ml)";
  ProcessResult r = home.run_with("/bin/bash", {"-c", script});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> replies = lines_of(r.out);
  ASSERT_EQ(replies.size(), 2u) << r.out.substr(0, 300);
  EXPECT_EQ(replies[0], R"({"error":"bad request: request line too long to hold in memory"})");
  EXPECT_EQ(replies[1].rfind("{\"item_id\":\"" + b3sum_id("after") + "\"", 0), 0u) << replies[1];
}

TEST(ServeMode, StreamedRequestsAreAnsweredInOrder) {
  // A host that writes ahead: thousands of lines of varied length, some far longer than any read
  // buffer, interleaved with blank lines, each answered once and in request order.
  Home home;
  const int kCount = 3000;
  std::string input;
  for (int i = 0; i < kCount; ++i) {
    const size_t pad = i % 97 == 0 ? 70'000 : static_cast<size_t>(i % 300);
    input += "{\"text\":\"request-" + std::to_string(i) + " " + std::string(pad, 'x') + "\"}\n";
    if (i % 7 == 0) input += "\n";
  }
  ProcessResult r = vesk::test_support::run_process(VESK_BINARY, kServe, input, home.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> replies = lines_of(r.out);
  ASSERT_EQ(replies.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    const std::string mark = "\"preview\":\"request-" + std::to_string(i);
    const size_t at = replies[i].find(mark);
    const char next = at == std::string::npos ? '?' : replies[i][at + mark.size()];
    if (next != ' ' && next != '"') {
      ADD_FAILURE() << "reply " << i << " is not the record of request " << i << ": "
                    << replies[i].substr(0, 300);
      break;
    }
  }
}

TEST(ServeMode, InvalidUtf8EndsTheLoopAndEarlierRepliesStand) {
  const std::vector<std::string> bad_lines = {
      "\xFF\xFE\n",
      "{\"text\":\"\xC3\x28\"}\n",      // a lead byte without its continuation
      "{\"text\":\"\xED\xA0\x80\"}\n",  // an encoded surrogate
      "{\"text\":\"\xC0\xAF\"}",        // an overlong form on a last line without line feed
  };
  for (const std::string& bad : bad_lines) {
    SCOPED_TRACE(bad);
    Home home;
    Child child(VESK_BINARY, kServe, home.env());
    ASSERT_TRUE(child.write("{\"text\":\"first\"}\n"));
    EXPECT_EQ(child.read_line().rfind("{\"item_id\":\"" + b3sum_id("first") + "\"", 0), 0u);
    ASSERT_TRUE(child.write(bad));
    child.write("{\"text\":\"never answered\"}\n");  // may fail once the process is gone
    ProcessResult end = child.finish();
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, "error: stream did not contain valid UTF-8\n");
  }
}

TEST(ServeMode, UnreadableInputEndsTheCommandWithTheReadError) {
  // Standard input that cannot be read at all (a directory): the loop, like a one-shot --stdin,
  // ends with the system's text for the failed read.
  Home home;
  for (const std::string& args : {std::string("--serve"), std::string("--stdin")}) {
    SCOPED_TRACE(args);
    const std::string script = "'" + std::string(VESK_BINARY) + "' classify --no-ml " + args + " < '" +
                               home.path().string() + "'";
    ProcessResult r = home.run_with("/bin/bash", {"-c", script});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + os_text(EISDIR) + "\n");
  }
}

TEST(ServeMode, EndsWhenTheHostStopsReading) {
  // The host reads one reply and goes away while requests keep coming: the process must end on
  // its own with status 1, not die on the signal nor spin on a closed output. Its reader
  // having gone is no error worth a message.
  Home home;
  TempDir dir;
  const std::string err = (dir / "err").string();
  const std::string script = "yes '{\"text\":\"x\"}' | timeout 60 '" + std::string(VESK_BINARY) +
                             "' classify --serve --no-ml 2>'" + err +
                             "' | head -n 1 >/dev/null; echo ${PIPESTATUS[1]}";
  ProcessResult r = home.run_with("/bin/bash", {"-c", script});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n") << "124 means the resident process had to be killed";
  EXPECT_EQ(read_whole_file(err), "");
}

}  // namespace serve_e2e_test
}  // namespace vesk::e2e
