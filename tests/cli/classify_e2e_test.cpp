// `vesk classify` run as a user runs it, with the deterministic stages only: golden records for
// texts and files of every kind, the indented layout against the compact one, the order in which
// one-shot items are taken, and the errors that end a run before anything is printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_test_support.h"

namespace vesk::e2e {
namespace classify_e2e_test {

// Drops the white space outside JSON strings: the indented record minus its layout.
std::string minify(const std::string& json) {
  std::string out;
  bool in_string = false, escaped = false;
  for (char c : json) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

// Splits indented output into its documents; each ends with a line holding only "}".
std::vector<std::string> documents_of(const std::string& out) {
  std::vector<std::string> docs;
  std::string current;
  for (const std::string& line : lines_of(out)) {
    current += line + "\n";
    if (line == "}") {
      docs.push_back(current);
      current.clear();
    }
  }
  EXPECT_EQ(current, "") << "output does not end with a complete record";
  return docs;
}

struct Item {
  std::string golden;  // file name under tests/data/e2e/classify/
  std::string path;    // relative to tests/data
};

// Files classified in one run per kind hint; each record is compared with its golden file.
const std::vector<std::pair<std::string, std::vector<Item>>> kFileRuns = {
    {"auto",
     {
         {"notes_txt", "e2e/files/notes.txt"},
         {"latin1_txt", "e2e/files/latin1.txt"},
         {"pem_txt", "e2e/files/pem.txt"},
         {"upper_html", "e2e/files/upper.html"},
         {"doctype_html", "e2e/files/doctype.html"},
         {"bare_html", "e2e/files/bare.html"},
         {"decl_xml", "e2e/files/decl.xml"},
         {"secret_html", "e2e/files/secret.html"},
         {"page_html", "files/page.html"},
         {"text_pdf", "files/text.pdf"},
         {"scan_pdf", "files/scan.pdf"},
         {"report_docx", "files/report.docx"},
         {"budget_xlsx", "files/budget.xlsx"},
         {"deck_pptx", "files/deck.pptx"},
         {"legacy_doc", "files/legacy.doc"},
         {"plain_zip", "files/plain.zip"},
         {"truncated_zip", "files/truncated.zip"},
         {"blob_bin", "e2e/files/blob.bin"},
         {"ref_png", "images/ref.png"},
         {"grey_jpg", "images/grey.jpg"},
         {"corrupt_png", "e2e/files/corrupt.png"},
     }},
    {"file", {{"ref_png_kind_file", "images/ref.png"}}},
    {"image",
     {
         {"notes_txt_kind_image", "e2e/files/notes.txt"},
         {"corrupt_png_kind_image", "e2e/files/corrupt.png"},
     }},
    {"string", {{"ref_png_kind_string", "images/ref.png"}}},
};

TEST(ClassifyFiles, GoldenRecordsForEveryKind) {
  Home home;
  for (const auto& [kind, items] : kFileRuns) {
    SCOPED_TRACE("--kind " + kind);
    std::vector<std::string> args = {"classify", "--no-ml", "--compact", "--kind", kind};
    for (const Item& item : items) args.push_back(data_path(item.path).string());
    ProcessResult r = home.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), items.size()) << "one line per path";
    ASSERT_EQ(r.out.back(), '\n');
    for (size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(items[i].path);
      EXPECT_EQ(lines[i].rfind("{\"item_id\":\"" + b3sum_id(read_whole_file(data_path(items[i].path))) + "\"", 0), 0u)
          << "item_id is the BLAKE3 of the file's bytes";
      expect_golden("classify/" + items[i].golden + ".json", normalise_records(lines[i]) + "\n");
    }
  }
}

TEST(ClassifyFiles, IndentedRecordsCarryTheCompactRecordExactly) {
  Home home;
  const auto& items = kFileRuns.front().second;
  std::vector<std::string> compact_args = {"classify", "--no-ml", "--compact"};
  std::vector<std::string> pretty_args = {"classify", "--no-ml"};
  for (const Item& item : items) {
    compact_args.push_back(data_path(item.path).string());
    pretty_args.push_back(data_path(item.path).string());
  }
  ProcessResult compact = home.run(compact_args);
  ProcessResult pretty = home.run(pretty_args);
  ASSERT_EQ(compact.status, 0) << compact.err;
  ASSERT_EQ(pretty.status, 0) << pretty.err;
  std::vector<std::string> lines = lines_of(compact.out);
  std::vector<std::string> docs = documents_of(pretty.out);
  ASSERT_EQ(docs.size(), items.size());
  ASSERT_EQ(lines.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].path);
    EXPECT_EQ(normalise_records(minify(docs[i])), normalise_records(lines[i]));
  }
  // Two full layouts: a record with empty containers, and one with entities and extracted text.
  expect_golden("classify/notes_txt.pretty.json", normalise_records(docs[0]));
  expect_golden("classify/secret_html.pretty.json", normalise_records(docs[7]));
}

TEST(ClassifyTexts, GoldenRecords) {
  struct Case {
    std::string golden;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"text_empty", ""},
      {"text_hello", "hello world"},
      // An e-mail address is personal data (labelled); a credential alone is not.
      {"text_email_and_key", "contact me at bob@example.org, key AKIAIOSFODNN7EXAMPLE"},
      {"text_ip_only", "the server at 192.168.1.20 is down"},
      // The signed token ends where a second credential begins: the masked preview must not leave
      // the tail of the second one in clear.
      {"text_overlapping_secrets",
       "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.SG.abcdefghijklmnopqr.abcdefghijklmnopqrstu end"},
      {"text_escapes", "tab\there \"quoted\" back\\slash \x01 caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  Home home;
  for (const Case& c : cases) {
    ProcessResult r = home.run({"classify", "--no-ml", "--compact", "--text", c.text});
    SCOPED_TRACE(c.golden);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("{\"item_id\":\"" + b3sum_id(c.text) + "\"", 0), 0u);
    expect_golden("classify/" + c.golden + ".json", normalise_records(r.out));
  }
  ProcessResult pretty = home.run({"classify", "--no-ml", "--text", "hello world"});
  ASSERT_EQ(pretty.status, 0) << pretty.err;
  expect_golden("classify/text_hello.pretty.json", normalise_records(pretty.out));
}

TEST(ClassifyOneShot, ItemsAreTakenTextThenStdinThenPathsWhateverTheArgumentOrder) {
  Home home;
  const std::string png = data_path("images/ref.png").string();
  const std::string txt = data_path("e2e/files/notes.txt").string();
  ProcessResult r =
      home.run({"classify", "--no-ml", "--compact", png, "--stdin", txt, "--text", "A"}, "B\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::string> ids = {b3sum_id("A"), b3sum_id("B\n"), b3sum_id(read_whole_file(png)),
                                        b3sum_id(read_whole_file(txt))};
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("{\"item_id\":\"" + ids[i] + "\"", 0), 0u) << "record " << i;
  }
  // The final line feed of standard input belongs to the text.
  EXPECT_NE(lines[1].find(R"("source_kind":"string")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("preview":"B")"), std::string::npos);
  // --kind touches paths only, never the --text and --stdin items.
  r = home.run({"classify", "--no-ml", "--compact", "--kind", "image", "--text", "A", png});
  ASSERT_EQ(r.status, 0) << r.err;
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("source_kind":"string")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("source_kind":"image")"), std::string::npos);
}

TEST(ClassifyOneShot, AFailingItemEndsTheRunWithNothingPrinted) {
  Home home;
  TempDir dir;
  const std::string png = data_path("images/ref.png").string();
  const std::string missing = (dir / "missing.txt").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"missing second path", {"--text", "A", png, missing}, "",
       "error: read " + missing + ": " + os_text(ENOENT) + "\n"},
      {"directory", {png, dir.path().string()}, "", "error: read " + dir.path().string() + ": " + os_text(EISDIR) + "\n"},
      {"stdin not UTF-8", {"--text", "A", "--stdin", png}, "ok \xC3\x28 no",
       "error: stream did not contain valid UTF-8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"classify", "--no-ml"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = home.run(args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// One item reads at most VESK_MAX_ITEM_BYTES (1 GiB by default); more fails like a read error.
TEST(ClassifyOneShot, AnItemOverTheReadBoundFailsWithItsReadError) {
  Home home;
  TempDir dir;
  const std::string at = (dir / "at.txt").string(), over = (dir / "over.txt").string();
  write_file(at, std::string(1000, 'a'));
  write_file(over, std::string(1001, 'a'));
  const std::map<std::string, std::string> bound = {{"VESK_MAX_ITEM_BYTES", "1000"}};
  const std::string hint = " (VESK_MAX_ITEM_BYTES sets the bound in bytes)\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"endless device", {"/dev/zero"}, "", "error: read /dev/zero: larger than 1000 bytes" + hint},
      {"file", {at, over}, "", "error: read " + over + ": larger than 1000 bytes" + hint},
      {"standard input", {"--stdin"}, std::string(1001, 'a'),
       "error: read standard input: larger than 1000 bytes" + hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"classify", "--no-ml"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = home.run(args, c.input, bound);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  ProcessResult fits = home.run({"classify", "--no-ml", "--compact", at, "--stdin"},
                                std::string(1000, 'b'), bound);
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(lines_of(fits.out).size(), 2u);

  const fs::path huge = dir / "huge";
  write_file(huge, "");
  fs::resize_file(huge, (uint64_t{1} << 30) + 1);
  ProcessResult r = home.run({"classify", "--no-ml", huge.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: read " + huge.string() + ": larger than 1073741824 bytes" + hint);

  // A bound that is no number is said once, and the default bound is used.
  ProcessResult unusable = home.run({"classify", "--no-ml", "--compact", over, huge.string()}, "",
                                    {{"VESK_MAX_ITEM_BYTES", "1k"}});
  EXPECT_EQ(unusable.status, 1);
  EXPECT_EQ(lines_of(unusable.out).size(), 0u);
  EXPECT_EQ(unusable.err,
            "warning: ignoring VESK_MAX_ITEM_BYTES=\"1k\": not a positive whole number of bytes; "
            "items are read up to 1073741824 bytes\n"
            "error: read " + huge.string() + ": larger than 1073741824 bytes" + hint);
}

// An item too large for the memory left is that item's error, never an abort.
TEST(ClassifyOneShot, MemoryRunningOutOnAnItemIsItsError) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  Home home;
  TempDir dir;
  const fs::path big = dir / "big.bin";
  write_file(big, "");
  fs::resize_file(big, uint64_t{600} << 20);
  ProcessResult r = home.run_with(
      "/bin/sh", {"-c", "ulimit -v 400000; exec \"$0\" classify --no-ml \"$1\"", VESK_BINARY,
                  big.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: read " + big.string() + ": out of memory\n");
}

TEST(ClassifyOneShot, NothingToClassifyFailsBeforeAnyModelWork) {
  Home home;
  // No --offline: a run that built a pipeline would try to download the models first.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"classify"}, std::vector<std::string>{"classify", "--kind", "image"}}) {
    ProcessResult r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: nothing to classify: pass paths, --text, --stdin, or --serve\n");
  }
  EXPECT_FALSE(fs::exists(home.models())) << "nothing may be fetched or created";
}

TEST(ClassifyOneShot, ReadsAFifoTheUserNames) {
  Home home;
  TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { write_file(fifo, "from a fifo"); });
  ProcessResult r = home.run({"classify", "--no-ml", "--compact", fifo.string()});
  writer.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"item_id\":\"" + b3sum_id("from a fifo") + "\"", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(R"("preview":"from a fifo")"), std::string::npos);
}

// --stdin takes UTF-8 text only; a file's bytes coming through a pipe are classified by naming
// standard input as the path, as a file of their own kind.
TEST(ClassifyOneShot, BytesOnAPipeAreClassifiedThroughDevStdin) {
  Home home;
  const std::string png = read_whole_file(data_path("images/ref.png"));
  ProcessResult r = home.run({"classify", "--no-ml", "--compact", "/dev/stdin"}, png);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"item_id\":\"" + b3sum_id(png) + "\"", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(R"("source_kind":"image")"), std::string::npos) << r.out;
}

// A loopback port that nothing listens on: bound once to get a free number, then released.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 9;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(ClassifyOneShot, AFailedFirstRunDownloadEndsTheRunBeforeAnyItem) {
  // Without --offline a fresh cache starts the first-run download; with the model host down the
  // command ends with the download's error: no record, no load warning, no reply.
  Home home;
  TempDir bin;
  const fs::path lone = bin / "vesk";
  fs::copy_file(VESK_BINARY, lone);
  const std::string host = "http://127.0.0.1:" + std::to_string(closed_port());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"classify", "--text", "x"},
                                               std::vector<std::string>{"classify", "--serve"}}) {
    SCOPED_TRACE(args[1]);
    ProcessResult r = home.run_with(lone.string(), args, "{\"text\":\"x\"}\n", {{"VESK_MODEL_HOST", host}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> err = lines_of(r.err);
    ASSERT_GE(err.size(), 2u) << r.err;
    EXPECT_EQ(err.front(), "first run: downloading 5 model(s) to " + home.models().string() +
                               " (one-time, ~750 MB total; use --offline to skip)");
    EXPECT_EQ(err.back().rfind("error: download " + host + "/", 0), 0u) << r.err;
    for (const std::string& line : err) EXPECT_NE(line.rfind("warning: ", 0), 0u) << line;
  }
}

TEST(ClassifyOneShot, StdinIsReadFromWhereTheCallerLeftIt) {
  // A script consumes a header line from a file on standard input and hands the rest over: the
  // item is the rest, not the file from its start.
  Home home;
  TempDir dir;
  write_file(dir / "in.txt", "header line\nthe body\n");
  const std::string script = "{ read -r header; '" + std::string(VESK_BINARY) +
                             "' classify --no-ml --compact --stdin; } < '" + (dir / "in.txt").string() + "'";
  ProcessResult r = home.run_with("/bin/bash", {"-c", script});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"item_id\":\"" + b3sum_id("the body\n") + "\"", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(R"("preview":"the body")"), std::string::npos) << r.out;
}

TEST(ClassifyOneShot, StandardErrorCarriesOnlyTheLoadWarnings) {
  // The program alone in a directory: no inference runtime beside it and none in the cache.
  Home home;
  TempDir bin;
  const fs::path lone = bin / "vesk";
  fs::copy_file(VESK_BINARY, lone);
  const std::string runtime = (home.models() / "libonnxruntime.so").string();
  const std::string offline_warnings =
      "warning: onnxruntime unavailable: onnxruntime library not found at " + runtime +
      " (run `vesk models download`)\n"
      "warning: ocr models not downloaded (run `vesk models download`)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"classify", "--offline", "--compact", "--text", "x"}, offline_warnings},
      {{"classify", "--offline", "--no-ocr", "--compact", "--text", "x"},
       "warning: onnxruntime unavailable: onnxruntime library not found at " + runtime +
           " (run `vesk models download`)\n"},
      {{"classify", "--no-ml", "--compact", "--text", "x"}, ""},
      {{"classify", "--no-ml", "--label", "--compact", "--text", "x"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    ProcessResult r = home.run_with(lone.string(), c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(lines_of(r.out).size(), 1u) << "the record is still produced";
    EXPECT_NE(r.out.find(R"("model_versions":{})"), std::string::npos);
  }
}

}  // namespace classify_e2e_test
}  // namespace vesk::e2e
