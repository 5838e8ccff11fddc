// `vesk eval` end to end on the committed corpus with the deterministic stages only: the
// layout of the markdown on standard output and in --report, the JSON file, and the exact
// shape of standard error. Figures depend on the classifier, so they are matched by form. Also
// the items an unattended run refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "eval/manifest.h"
#include "support/process.h"
#include "support/regex_match.h"
#include "support/text_files.h"
#include "support/temp_dir.h"

namespace vesk::eval {
namespace eval_command_test {

namespace fs = std::filesystem;

TEST(EvalCommand, CorpusReportLayout) {
  const fs::path corpus = fs::path(VESK_TEST_DATA).parent_path() / "corpus";
  const test_support::TempDir tmp_dir;
  const fs::path tmp = tmp_dir.path();
  fs::create_directories(tmp / "home");
  const fs::path md_path = tmp / "report.md", json_path = tmp / "report.json";

  test_support::ChildSetup in_corpus;
  in_corpus.cwd = corpus.string();
  const test_support::ProcessResult run = test_support::run_process(
      VESK_BINARY,
      {"eval", "manifest.json", "--no-ml", "--offline", "--report", md_path.string(), "--json",
       json_path.string()},
      "", {{"KELVO_VESK_HOME", (tmp / "home").string()}}, in_corpus);
  const std::string& out = run.out;
  const std::string& err = run.err;
  ASSERT_EQ(run.status, 0) << err;

  auto manifest = parse_manifest(vesk::test_support::read_whole_file(corpus / "manifest.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  const size_t n = manifest->items.size();
  size_t secrets = 0;
  for (const auto& item : manifest->items) {
    secrets += item.gold.primary == "api_key" || item.gold.primary == "secret_other";
  }

  // Standard output is the report file plus one line feed.
  const std::string md = vesk::test_support::read_whole_file(md_path);
  EXPECT_EQ(out, md + "\n");

  auto lines = vesk::test_support::lines_of(md);
  ASSERT_GE(lines.size(), 10u) << md;
  size_t i = 0;
  EXPECT_EQ(lines[i++], "# vesk eval \u2014 manifest.json (" + std::to_string(n) +
                            " items, ml=false, ocr=false)");
  EXPECT_EQ(lines[i++], "");
  const std::string summary =
      "\\*\\*" + std::to_string(n) +
      " items\\*\\* \u00b7 accuracy \\*\\*\\d+\\.\\d%\\*\\* \u00b7 macro-F1 \\*\\*\\d\\.\\d{3}\\*\\* "
      "\u00b7 secret recall \\*\\*\\d+\\.\\d%\\*\\* \\(" + std::to_string(secrets) +
      " items\\) \u00b7 label recall \\d+\\.\\d% \u00b7 required-tag pass \\d+\\.\\d% \u00b7 "
      "needs_review \\d+\\.\\d% \u00b7 p50 \\d+ ms \u00b7 p95 \\d+ ms";
  EXPECT_TRUE(vesk::test_support::whole_match(summary, lines[i++])) << lines[i - 1];
  EXPECT_EQ(lines[i++], "");
  EXPECT_EQ(lines[i++], "## Per-category");
  EXPECT_EQ(lines[i++], "");
  EXPECT_EQ(lines[i++], "| category | tp | fp | fn | precision | recall | F1 |");
  EXPECT_EQ(lines[i++], "|---|---|---|---|---|---|---|");
  const std::string category_row =
      "\\| ([a-z_]+) \\| \\d+ \\| \\d+ \\| \\d+ \\| \\d\\.\\d\\d \\| \\d\\.\\d\\d \\| \\d\\.\\d\\d \\|";
  std::string previous;
  for (std::optional<std::vector<std::string>> m;
       i < lines.size() && (m = vesk::test_support::whole_match(category_row, lines[i])); ++i) {
    EXPECT_LT(previous, (*m)[1]);
    previous = (*m)[1];
  }
  EXPECT_FALSE(previous.empty());
  ASSERT_LT(i + 1, lines.size());
  EXPECT_EQ(lines[i++], "");
  const auto misses = vesk::test_support::whole_match("## Misses \\((\\d+)\\)", lines[i++]);
  ASSERT_TRUE(misses) << lines[i - 1];
  const size_t miss_count = std::stoul((*misses)[1]);
  EXPECT_EQ(lines[i++], "");
  if (miss_count > 0) {
    EXPECT_EQ(lines[i++], "| item | gold | predicted | conf | signals |");
    EXPECT_EQ(lines[i++], "|---|---|---|---|---|");
    const std::string miss_row = "\\| \\S+ \\| [a-z_]+ \\| [a-z_]+ \\| \\d\\.\\d\\d \\| .* \\|";
    for (size_t k = 0; k < miss_count; ++k, ++i) {
      ASSERT_LT(i, lines.size());
      EXPECT_TRUE(vesk::test_support::whole_match(miss_row, lines[i])) << lines[i];
    }
  }
  if (i < lines.size()) {
    EXPECT_EQ(lines[i++], "");
    const auto lacking =
        vesk::test_support::whole_match("## Missing required kelvo_tags \\((\\d+)\\)", lines[i++]);
    ASSERT_TRUE(lacking);
    EXPECT_EQ(lines[i++], "");
    const std::string tag_item = "- \\S+: missing \\[\"[a-z]+\"(, \"[a-z]+\")*\\]";
    for (size_t k = 0; k < std::stoul((*lacking)[1]); ++k, ++i) {
      ASSERT_LT(i, lines.size());
      EXPECT_TRUE(vesk::test_support::whole_match(tag_item, lines[i])) << lines[i];
    }
  }
  EXPECT_EQ(i, lines.size()) << md;

  // The JSON report: fixed key order, rows in manifest order, no line feed at the end.
  const std::string js = vesk::test_support::read_whole_file(json_path);
  EXPECT_TRUE(js.starts_with("{\n  \"items\": " + std::to_string(n) + ",\n  \"correct\": ")) << js;
  EXPECT_TRUE(js.ends_with("\n}"));
  auto tree = json::parse(js);
  ASSERT_TRUE(tree) << tree.error();
  const auto& rows = tree->find("rows")->as_array();
  ASSERT_EQ(rows.size(), n);
  for (size_t k = 0; k < n; ++k) {
    EXPECT_EQ(rows[k].find("path")->as_string(), manifest->items[k].path);
    EXPECT_EQ(rows[k].find("gold")->as_string(), manifest->items[k].gold.primary);
  }
  EXPECT_EQ(tree->find("correct")->as_u64() + miss_count, n);

  // Standard error: progress texts, a line feed, the wall time and the two notices, nothing else.
  std::string progress;
  for (size_t k = 0; k < n; ++k) {
    std::string path = manifest->items[k].path;
    if (path.size() < 60) path.append(60 - path.size(), ' ');
    progress += "\r  [" + std::to_string(k + 1) + "/" + std::to_string(n) + "] " + path;
  }
  ASSERT_TRUE(err.starts_with(progress + "\n")) << err;
  EXPECT_TRUE(vesk::test_support::whole_match("eval wall time: \\d+\\.\\ds\nreport written to " +
                                              md_path.string() + "\njson written to " +
                                              json_path.string() + "\n",
                                          err.substr(progress.size() + 1)))
      << err.substr(progress.size());
}

// An unattended run never blocks on an item: a FIFO (or a device) is refused at once, as the
// resident mode refuses it; a folder gets the system's text.
TEST(EvalCommand, RefusesItemsThatAreNotRegularFiles) {
  const test_support::TempDir tmp_dir;
  const fs::path tmp = tmp_dir.path();
  fs::create_directories(tmp / "home");
  fs::create_directories(tmp / "folder");
  test_support::write_file(tmp / "ok.txt", "https://example.com/a");
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  // Should the program open the FIFO anyway, a late writer unblocks it so that the test fails
  // instead of hanging.
  std::atomic<bool> done = false;
  std::thread rescue([&] {
    for (int i = 0; i < 300 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!done) {
      const int fd = ::open((tmp / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  });
  struct Case {
    std::string item, error;
  };
  const Case cases[] = {
      {"pipe", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {"folder", std::strerror(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    test_support::write_file(
        tmp / "m.json", R"({"items": [["ok.txt", "string", ["url"]], [")" + c.item + R"(", "file", ["x"]]]})");
    const test_support::ProcessResult run = test_support::run_process(
        VESK_BINARY, {"eval", (tmp / "m.json").string(), "--no-ml", "--offline"}, "",
        {{"KELVO_VESK_HOME", (tmp / "home").string()}});
    const fs::path resolved = c.item.starts_with("/") ? fs::path(c.item) : tmp / c.item;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with("error: read " + resolved.string() + ": " + c.error + "\n"))
        << run.err;
  }
  done = true;
  rescue.join();
}

// `--json /dev/stdout` with standard output appended to a log: the report follows the log's
// earlier lines and the markdown summary, as the shell's `>>` asks; the log is never replaced.
TEST(EvalCommand, JsonToStandardOutputAppendsToTheLog) {
  const test_support::TempDir tmp_dir;
  const fs::path tmp = tmp_dir.path();
  fs::create_directories(tmp / "home");
  test_support::write_file(tmp / "ok.txt", "https://example.com/a");
  test_support::write_file(tmp / "m.json", R"({"items": [["ok.txt", "string", ["url"]]]})");
  test_support::write_file(tmp / "log.txt", "earlier line\n");
  const test_support::ProcessResult run = test_support::run_process(
      "/bin/sh",
      {"-c", R"(exec "$0" eval "$1" --no-ml --offline --json /dev/stdout >> "$2")", VESK_BINARY,
       (tmp / "m.json").string(), (tmp / "log.txt").string()},
      "", {{"KELVO_VESK_HOME", (tmp / "home").string()}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.ends_with("json written to /dev/stdout\n")) << run.err;
  const std::string log = test_support::read_whole_file(tmp / "log.txt");
  EXPECT_TRUE(log.starts_with("earlier line\n# vesk eval \u2014 ")) << log;
  const size_t json = log.find("\n{\n  \"items\": 1,");
  ASSERT_NE(json, std::string::npos) << log;
  EXPECT_EQ(log.find("**1 items**"), log.rfind("**1 items**")) << "the summary once";
  EXPECT_LT(log.find("**1 items**"), json);
  EXPECT_TRUE(log.ends_with("\n}")) << log;
}

}  // namespace eval_command_test
}  // namespace vesk::eval
