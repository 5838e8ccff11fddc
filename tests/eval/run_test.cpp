// The evaluation run and command over a fake classifier: path resolution, limits, progress text,
// failures and the files written.
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eval/markdown.h"
#include "eval/run.h"
#include "support/text_files.h"
#include "support/temp_dir.h"

namespace vesk::eval {
namespace run_test {

namespace fs = std::filesystem;

// Collects what one stream receives.
class Capture {
 public:
  // The returned function keeps a pointer to this object, so the Capture must outlive the run and
  // stay where it is. Text is appended, so several runs given the same sink add up in one string.
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view s) { text_ += s; };
  }
  // Same collecting as sink(), but it reports success after each piece. The command takes this
  // form for standard output, where a write can fail and end the command, and the plain form for
  // progress.
  std::function<Status(std::string_view)> checked_sink() {
    return [this](std::string_view s) -> Status {
      text_ += s;
      return {};
    };
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and an
// empty call list. Within one test, calls_ keeps growing until it is cleared.
class EvalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty dir_, the paths below would be relative and the tests would write into the
    // current folder.
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "corpus");
  }

  // A classifier that records each call and answers by file name.
  ClassifyFn fake() {
    return [this](const fs::path& path, ItemKind kind) -> Result<RecordView> {
      // The call is recorded before the name is checked, so a failing item counts as a call too.
      calls_.push_back({path.string(), kind});
      std::string name = path.filename().string();
      if (name.starts_with("missing")) return Err("read " + path.string() + ": No such file");
      RecordView r;
      // The answer is the name up to its first dot: "a.txt" gives "a" and "code.py" gives "code".
      // A test therefore makes an item right or wrong by choosing its file name and the expected
      // label.
      r.primary = name.substr(0, name.find('.'));
      r.confidence = 0.75f;
      // The current call is already in the list, so the times run 10, 20, 30 and so on.
      r.total_ms = 10 * calls_.size();
      r.kelvo_tags = {r.primary};
      return r;
    };
  }

  // Takes the items as raw JSON, which lets a test pass odd kinds or escapes. The file name is
  // fixed, so a second call in the same test replaces the first manifest.
  fs::path manifest(const std::string& items_json) {
    fs::path p = dir_ / "corpus" / "manifest.json";
    test_support::write_file(p, "{\"items\": [" + items_json + "]}");
    return p;
  }

  test_support::TempDir tmp_;
  // Must stay declared after tmp_: members are initialised in declaration order, and this one
  // reads tmp_.path().
  fs::path dir_ = tmp_.path();
  std::vector<std::pair<std::string, ItemKind>> calls_;
};

TEST_F(EvalRun, ResolvesPathsAndReportsProgress) {
  std::string abs = (dir_ / "elsewhere" / "code.py").string();
  fs::path m = manifest(R"(["url.txt", "string", ["url"]],
      ["sub/photo.jpg", "image", ["photo"]],
      [")" + abs + R"(", "file", ["note_prose", ["code"]]],
      ["r\u00e9sum\u00e9.pdf", "file", ["file_pdf"]])");
  Capture err;
  auto rep = run_eval(m, std::nullopt, fake(), err.sink());
  ASSERT_TRUE(rep) << rep.error();

  const fs::path base = dir_ / "corpus";
  ASSERT_EQ(calls_.size(), 4u);
  EXPECT_EQ(calls_[0], std::make_pair((base / "url.txt").string(), ItemKind::String));
  EXPECT_EQ(calls_[1], std::make_pair((base / "sub/photo.jpg").string(), ItemKind::Image));
  EXPECT_EQ(calls_[2], std::make_pair(abs, ItemKind::File));
  EXPECT_EQ(calls_[3].second, ItemKind::File);

  // Rows report the path as written; padding counts characters, not bytes.
  EXPECT_EQ(rep->rows[1].path, "sub/photo.jpg");
  EXPECT_EQ(rep->rows[2].path, abs);
  EXPECT_EQ(rep->items, 4u);
  // The third item counts as right through its nested list: the fake answers "code", not
  // "note_prose". Only the PDF is wrong, since its answer is the file's own name and not file_pdf.
  EXPECT_EQ(rep->correct, 3u);
  // The length of the temporary folder's path is not fixed, so the padding to 60 characters is
  // worked out here, with none for a longer path.
  std::string pad = [&] {
    std::string s = abs;
    if (s.size() < 60) s.append(60 - s.size(), ' ');
    return s;
  }();
  // Each path fills 60 characters: 7 + 53, 13 + 47 and 10 + 50. The last name has 10 characters
  // but 12 bytes, so padding by bytes would come out two spaces short. The single line feed comes
  // after the last item.
  EXPECT_EQ(err.text(), "\r  [1/4] url.txt" + std::string(53, ' ') +
                            "\r  [2/4] sub/photo.jpg" + std::string(47, ' ') +
                            "\r  [3/4] " + pad +
                            "\r  [4/4] r\u00e9sum\u00e9.pdf" + std::string(50, ' ') + "\n");
}

TEST_F(EvalRun, LongPathIsWrittenWhole) {
  // With its extension the name has 74 characters, past the 60 of the path field, so it is neither
  // cut nor padded.
  std::string longname(70, 'a');
  fs::path m = manifest("[\"" + longname + ".txt\", \"string\", [\"x\"]]");
  Capture err;
  ASSERT_TRUE(run_eval(m, std::nullopt, fake(), err.sink()));
  EXPECT_EQ(err.text(), "\r  [1/1] " + longname + ".txt\n");
}

TEST_F(EvalRun, LimitTakesTheLeadingItems) {
  fs::path m = manifest(R"(["a.txt","string",["a"]],["b.txt","string",["b"]],
      ["c.txt","string",["c"]],["d.txt","string",["d"]],["e.txt","auto",["e"]])");
  {
    Capture err;
    auto rep = run_eval(m, 2, fake(), err.sink());
    ASSERT_TRUE(rep) << rep.error();
    // The bad kind of the fifth item does no harm here, because kinds are checked as items are
    // reached. The total shown in the progress text is the limited count, 2, and not 5.
    EXPECT_EQ(rep->items, 2u);
    EXPECT_EQ(rep->rows[1].path, "b.txt");
    EXPECT_EQ(err.text(), "\r  [1/2] a.txt" + std::string(55, ' ') + "\r  [2/2] b.txt" +
                              std::string(55, ' ') + "\n");
  }
  {
    Capture err;
    auto rep = run_eval(m, 0, fake(), err.sink());
    ASSERT_TRUE(rep) << rep.error();
    EXPECT_EQ(rep->items, 0u);
    // With no items there is no secret to miss, so the recall is 1 rather than the result of a
    // division by zero. The closing line feed is still written.
    EXPECT_EQ(rep->secret_recall, 1.0f);
    EXPECT_EQ(err.text(), "\n");
  }
  {
    // A limit beyond the list still stops at the unknown kind of the fifth item.
    Capture err;
    auto rep = run_eval(m, 100, fake(), err.sink());
    ASSERT_FALSE(rep);
    EXPECT_EQ(rep.error(), "e.txt: unknown kind auto");
    EXPECT_EQ(err.text().find("[5/5]"), std::string::npos);
    EXPECT_NE(err.text().find("[4/5] d.txt"), std::string::npos);
  }
}

TEST_F(EvalRun, Failures) {
  struct Case {
    std::string items;
    std::string error;
    // Classifier calls made before the run ended, the failing one included: an unknown kind stops
    // its item before the call, while "missing.txt" fails inside it.
    size_t calls;
  };
  // Kind names are case-sensitive, so "File" is refused. An empty kind gives a message that ends
  // in a space.
  const Case cases[] = {
      {R"(["a.txt","File",["a"]])", "a.txt: unknown kind File", 0},
      {R"(["a.txt","",["a"]])", "a.txt: unknown kind ", 0},
      {R"(["a.txt","string",["a"]],["missing.txt","file",["b"]],["c.txt","file",["c"]])",
       "read " + (dir_ / "corpus" / "missing.txt").string() + ": No such file", 2},
  };
  for (const auto& c : cases) {
    calls_.clear();
    Capture err;
    auto rep = run_eval(manifest(c.items), std::nullopt, fake(), err.sink());
    ASSERT_FALSE(rep) << c.items;
    EXPECT_EQ(rep.error(), c.error);
    EXPECT_EQ(calls_.size(), c.calls) << c.items;
    // No line feed after a failure: the error line continues the last progress text.
    EXPECT_FALSE(err.text().ends_with("\n")) << c.items;
  }

  calls_.clear();
  Capture err;
  fs::path m = dir_ / "corpus" / "manifest.json";
  // Column 12, counted from 1, is the closing brace, found where a list element should start.
  test_support::write_file(m, "{\"items\": [}");
  EXPECT_EQ(run_eval(m.string(), std::nullopt, fake(), err.sink()).error(),
            "parse manifest: expected value at line 1 column 12");
  test_support::write_file(m, "");
  EXPECT_EQ(run_eval(m.string(), std::nullopt, fake(), err.sink()).error(),
            "parse manifest: EOF while parsing a value at line 1 column 0");
  // The byte e9 starts a multi-byte UTF-8 sequence, but a quote follows it. The run reports this
  // as a read error, ahead of any parsing.
  test_support::write_file(m, "{\"items\": [[\"caf\xe9\", \"string\", [\"x\"]]]}");
  EXPECT_EQ(run_eval(m.string(), std::nullopt, fake(), err.sink()).error(),
            "read " + m.string() + ": stream did not contain valid UTF-8");
  auto absent = run_eval((dir_ / "nope.json").string(), std::nullopt, fake(), err.sink());
  EXPECT_TRUE(absent.error().starts_with("read " + (dir_ / "nope.json").string() + ": "));
  auto folder = run_eval(dir_.string(), std::nullopt, fake(), err.sink());
  EXPECT_TRUE(folder.error().starts_with("read " + dir_.string() + ": "));
  // A manifest is read up to its bound: past it the run fails before parsing, and an endless
  // one (/dev/zero) stops there instead of filling the memory.
  fs::resize_file(m, kMaxManifestBytes + 1);
  for (const fs::path& big : {m, fs::path("/dev/zero")}) {
    // The regular file is just one byte past the bound of 64 × 1024 × 1024 = 67108864 bytes, and
    // it gets the same message as the endless device.
    EXPECT_EQ(run_eval(big, std::nullopt, fake(), err.sink()).error(),
              "read " + big.string() + ": larger than 67108864 bytes");
  }
  EXPECT_TRUE(calls_.empty());
  // One Capture served all the runs since the loop, so this shows that none of them wrote progress
  // before its manifest was read and parsed.
  EXPECT_EQ(err.text(), "");
}

TEST_F(EvalRun, BareManifestNameResolvesAgainstCurrentFolder) {
  manifest(R"(["notes/todo.txt","string",["todo"]])");
  fs::path old = fs::current_path();
  fs::current_path(dir_ / "corpus");
  Capture err;
  auto rep = run_eval("manifest.json", std::nullopt, fake(), err.sink());
  // The current folder belongs to the whole process. It is restored before the first ASSERT, which
  // could return early and leave later tests in this test's folder.
  fs::current_path(old);
  ASSERT_TRUE(rep) << rep.error();
  ASSERT_EQ(calls_.size(), 1u);
  // A bare manifest name has no folder part, so the item path arrives without a leading slash or
  // dot.
  EXPECT_EQ(calls_[0].first, "notes/todo.txt");
}

TEST_F(EvalRun, CommandPrintsAndWritesReports) {
  // The fake answers "b" where "x" is expected, so one of two items is right: 50.0%. Its only tag
  // is "b" as well, so the expected "t" is listed as missing.
  fs::path m = manifest(R"(["a.txt","string",["a"]],["b.txt","file",["x",[],[],["t"]]])");
  EvalCommand cmd;
  cmd.manifest = m;
  cmd.report = (dir_ / "report.md").string();
  cmd.json = (dir_ / "report.json").string();
  cmd.ml = true;
  // The old content is longer than the new report, so writing over it without truncating would
  // leave a tail of z that the ends_with check catches.
  test_support::write_file(*cmd.report, std::string(10000, 'z'));  // an existing file is replaced

  Capture out, err;
  auto st = run_eval_command(cmd, fake(), {out.checked_sink(), err.sink()});
  ASSERT_TRUE(st) << st.error();

  const std::string title = "vesk eval \u2014 " + m.string() + " (2 items, ml=true, ocr=false)";
  const std::string md = vesk::test_support::read_whole_file(*cmd.report);
  EXPECT_TRUE(md.starts_with("# " + title + "\n\n**2 items** \u00b7 accuracy **50.0%**")) << md;
  EXPECT_TRUE(md.ends_with("- b.txt: missing [\"t\"]\n")) << md;
  // Standard output gets one line feed more than the report file.
  EXPECT_EQ(out.text(), md + "\n");

  const std::string js = vesk::test_support::read_whole_file(*cmd.json);
  EXPECT_TRUE(js.starts_with("{\n  \"items\": 2,\n  \"correct\": 1,\n")) << js;
  EXPECT_TRUE(js.ends_with("\n}")) << js;

  // Progress, its line feed, the wall time and the two notices, in that order.
  const std::string e = err.text();
  const std::string progress = "\r  [1/2] a.txt" + std::string(55, ' ') + "\r  [2/2] b.txt" +
                               std::string(55, ' ') + "\neval wall time: ";
  ASSERT_TRUE(e.starts_with(progress)) << e;
  // The search starts after the known prefix, so it finds the unit that follows the seconds. The
  // time itself varies and only its form is checked: in "0.0" the dot is at 1, and 3 - 1 = 2.
  size_t s = e.find("s\n", progress.size());
  ASSERT_NE(s, std::string::npos) << e;
  std::string secs = e.substr(progress.size(), s - progress.size());
  EXPECT_EQ(secs.size() - secs.find('.'), 2u) << secs;  // one decimal
  EXPECT_EQ(e.substr(s + 2), "report written to " + cmd.report->string() +
                                 "\njson written to " + cmd.json->string() + "\n");
}

// The report paths are the user's: a link keeps pointing at the file that gets the report, and
// a FIFO (or a device) is written in place.
TEST_F(EvalRun, CommandWritesThroughLinksAndIntoPipes) {
  EvalCommand cmd;
  cmd.manifest = manifest(R"(["a.txt","string",["a"]])");
  fs::create_directories(dir_ / "reports");
  // A relative link target is resolved from the link's own folder, dir_. The target does not exist
  // yet, so the write has to create it through the link.
  fs::create_symlink("reports/latest.md", dir_ / "report.md");
  cmd.report = dir_ / "report.md";
  cmd.json = dir_ / "json-pipe";
  ASSERT_EQ(::mkfifo(cmd.json->c_str(), 0600), 0);
  // The reading end is open before the run, so that the write needs no reader thread.
  const int reader = ::open(cmd.json->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Capture out, err;
  Status st = run_eval_command(cmd, fake(), {out.checked_sink(), err.sink()});
  std::string piped(1 << 16, '\0');
  // Reading happens before the assertions so that the descriptor is closed even when the run
  // failed. The small JSON waits in the pipe's buffer after the writer is done; with nothing
  // written, the read gives 0 and the text becomes empty.
  const ssize_t n = ::read(reader, piped.data(), piped.size());
  ::close(reader);
  ASSERT_TRUE(st) << st.error();
  piped.resize(n > 0 ? size_t(n) : 0);
  EXPECT_TRUE(piped.starts_with("{\n  \"items\": 1,")) << piped;
  // symlink_status looks at the path itself, so a regular file put in the pipe's place would be
  // noticed.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(*cmd.json)));
  EXPECT_TRUE(fs::is_symlink(*cmd.report));
  EXPECT_EQ(vesk::test_support::read_whole_file(dir_ / "reports" / "latest.md") + "\n", out.text());
}

TEST_F(EvalRun, CommandFileFailures) {
  fs::path m = manifest(R"(["a.txt","string",["a"]])");
  EvalCommand cmd;
  cmd.manifest = m;
  cmd.ocr = true;
  cmd.json = (dir_ / "out.json").string();
  {
    // The markdown is printed before the report file fails; no JSON file is written.
    cmd.report = (dir_ / "no-such-folder" / "r.md").string();
    Capture out, err;
    auto st = run_eval_command(cmd, fake(), {out.checked_sink(), err.sink()});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "write " + cmd.report->string() + ": " + std::strerror(ENOENT));
    EXPECT_TRUE(out.text().starts_with("# vesk eval \u2014 " + m.string() +
                                       " (1 items, ml=false, ocr=true)\n"));
    EXPECT_FALSE(fs::exists(*cmd.json));
    EXPECT_EQ(err.text().find("written to"), std::string::npos);
  }
  {
    // The report is written before the JSON file, so a failure of the second leaves the first in
    // place, along with its notice.
    cmd.report = (dir_ / "r.md").string();
    cmd.json = (dir_ / "no-such-folder" / "out.json").string();
    Capture out, err;
    ASSERT_FALSE(run_eval_command(cmd, fake(), {out.checked_sink(), err.sink()}));
    EXPECT_TRUE(fs::exists(*cmd.report));
    EXPECT_NE(err.text().find("report written to "), std::string::npos);
    EXPECT_EQ(err.text().find("json written to"), std::string::npos);
  }
  {
    // Standard output gone: the command ends with that error before writing any file.
    fs::remove(*cmd.report);
    // The block above left this report behind; without removing it, the check below could not tell
    // whether the command wrote one.
    Capture err;
    auto st = run_eval_command(
        cmd, fake(), {[](std::string_view) -> Status { return Err("Broken pipe"); }, err.sink()});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Broken pipe");
    EXPECT_FALSE(fs::exists(*cmd.report));
    // The wall time is announced only once standard output has taken the report, so it is absent
    // here.
    EXPECT_EQ(err.text().find("eval wall time"), std::string::npos);
  }
  {
    // A failed run prints nothing on standard output and writes no file.
    fs::remove(*cmd.report);
    cmd.manifest = (dir_ / "absent.json").string();
    Capture out, err;
    ASSERT_FALSE(run_eval_command(cmd, fake(), {out.checked_sink(), err.sink()}));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
    EXPECT_FALSE(fs::exists(*cmd.report));
  }
}

TEST_F(EvalRun, FailedReportWriteKeepsTheOldReport) {
  EvalCommand cmd;
  cmd.manifest = manifest(R"(["a.txt","string",["a"]])");
  cmd.report = dir_ / "r.md";
  test_support::write_file(*cmd.report, "old report");
  // Run where files cannot grow past 10 bytes, as on a full disk.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the child.
  // The child leaves through _exit, which runs no destructors, so the folder remains for the
  // parent to inspect.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{10, 10};
    // Code 2 marks a failed setup and code 1 a wrong result. The parent prints the raw wait
    // status, which on Linux shows them as 512 and 256.
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(2);
    Capture out, err;
    Status st = run_eval_command(cmd, fake(), {out.checked_sink(), err.sink()});
    ::_exit(!st && st.error() == "write " + cmd.report->string() + ": " + std::strerror(EFBIG) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(vesk::test_support::read_whole_file(*cmd.report), "old report");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  // A partly written file left beside the report would make this 3.
  EXPECT_EQ(entries, 2u) << "the corpus folder and the old report only";
}

}  // namespace run_test
}  // namespace vesk::eval
