/*
 * Runs model and runtime downloads against a loopback server and checks what reaches the cache,
 * what is printed and how errors read. The fixture serves a temporary folder and points
 * VESK_MODEL_HOST at it, so download_model and install_onnxruntime fetch the files a test has
 * placed there first. download_file takes a full address instead, which lets tests ask for special
 * server paths such as stalls or endless bodies. Printed text gathers in one string, which a test
 * clears before judging a later call alone. The rule behind the failure cases is that a body takes
 * its final name only once it is complete and accepted.
 */
#include "models/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "models/http_server_fixture.h"
#include "models/model_test_support.h"
#include "models/sha256.h"
#include "onnx/onnx_test_support.h"
#include "support/regex_match.h"

namespace vesk::models {
namespace download_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test_support::HttpServer;
using test_support::make_file;
using test_support::ScopedEnv;
using test_support::TempDir;

// A maximum no test file comes near.
constexpr uint64_t kMax = 100'000'000;

// Hashes the data in a single update. It serves as the reference for the hash fed in pieces and
// supplies the digest expected in the checksum error.
std::string sha256_hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.hex_digest();
}

// Only the last extension is cut off, so ".int8" stays, and the prefix ends in a dot even for a
// name without an extension. A temporary name such as eng.0123456789abcdef.part continues from
// there.
TEST(DownloadHelpers, TempNames) {
  EXPECT_EQ(temp_download_prefix("/c/embeddinggemma-300m.int8.onnx"), "embeddinggemma-300m.int8.");
  EXPECT_EQ(temp_download_prefix("/c/model_quantized.onnx_data"), "model_quantized.");
  EXPECT_EQ(temp_download_prefix("/c/LICENSE"), "LICENSE.");
}

TEST(DownloadHelpers, ContentLength) {
  EXPECT_EQ(parse_content_length("123"), 123u);
  EXPECT_EQ(parse_content_length("+7"), 7u);
  // A sign needs digits after it, and the whole text has to be a number, so "12a" does not count
  // as 12. The last entry does not fit 64 bits and is refused instead of wrapping around.
  for (const char* bad : {"", "+", "-1", "1 2", "0x10", "12a", "99999999999999999999999"}) {
    EXPECT_EQ(parse_content_length(bad), std::nullopt) << bad;
  }
}

TEST(DownloadHelpers, ProgressEveryTenPercent) {
  ProgressMeter m(1'000'000);
  std::vector<std::string> lines;
  // The ten points are counted from the last printed line, not from fixed marks: 7% prints
  // nothing, 14% prints, 21% is only 7 points further and stays silent, and 28% prints again. With
  // marks at every ten, 21% would have printed.
  for (uint64_t total : {70'000, 140'000, 210'000, 280'000, 1'000'000}) {
    if (auto l = m.on_chunk(total)) lines.push_back(*l);
  }
  EXPECT_THAT(lines, ElementsAre("  14% (0.1 / 1.0 MB)\n", "  28% (0.3 / 1.0 MB)\n",
                                 "  100% (1.0 / 1.0 MB)\n"));
  // Without a total there is no percentage to work out, so no line is given.
  ProgressMeter unknown(std::nullopt);
  EXPECT_EQ(unknown.on_chunk(5), std::nullopt);
  ProgressMeter zero(0);  // a zero length divides by one
  EXPECT_EQ(zero.on_chunk(1), "  100% (0.0 / 0.0 MB)\n");
  EXPECT_EQ(megabytes(2'500'000), "2.5");
  EXPECT_EQ(megabytes(1'250'000), "1.2");  // ties go to the nearest even tenth of the binary value
}

TEST(DownloadHelpers, Sha256KnownAnswers) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This text is 56 bytes long. Padding takes at least 9 more, which no longer fit the 64-byte
  // block, so a second block is needed.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  Sha256 pieces;  // fed in uneven pieces across block boundaries
  const std::string a(1000, 'a');
  // 27 pieces of 37 bytes make 999, so the last piece is a single byte, and the block boundaries
  // fall inside pieces.
  for (size_t i = 0; i < a.size(); i += 37) pieces.update(std::string_view(a).substr(i, 37));
  EXPECT_EQ(pieces.hex_digest(), sha256_hex(a));
  // A million bytes are exactly 15,625 blocks, so the padding takes a block of its own.
  EXPECT_EQ(sha256_hex(std::string(1'000'000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A loopback model host with a cache directory and captured progress lines.
class DownloadTest : public ::testing::Test {
 protected:
  // The order matters: the served folder is made first, and the host variable is set only after
  // the server is known to run, because its address comes from the server. A failed assertion
  // leaves before that address is used.
  void SetUp() override {
    fs::create_directories(hosted());
    server_ = std::make_unique<HttpServer>(root_.path());
    ASSERT_TRUE(server_->ok()) << "test server did not start";
    host_.emplace("VESK_MODEL_HOST", server_->base());
    // The callback holds a pointer to the fixture, so a copy of these options still appends to the
    // same out_ unless its print is replaced.
    opts_.print = [this](std::string_view l) { out_ += l; };
    opts_.search_beside_exe = false;
  }

  // The folders repeat the path that url() puts after the server address. The two have to change
  // together, or hosted files are no longer found.
  fs::path hosted() const { return root_.path() / "kelvo-vesk" / "v1"; }
  // This subfolder is not created by SetUp. Tests of download_model can thus leave its creation to
  // the download or put something in its way, while tests of download_file create it themselves.
  fs::path cache() const { return cache_.path() / "models"; }
  std::string url(const std::string& name) const {
    return server_->base() + "/kelvo-vesk/v1/" + name;
  }
  // A cache that was never created holds no part files. It has to be asked about first, since
  // iterating over a missing directory throws.
  bool no_part_files() const {
    if (!fs::exists(cache())) return true;
    for (const auto& e : fs::directory_iterator(cache())) {
      if (e.path().extension() == ".part") return false;
    }
    return true;
  }

  // Members are destroyed in reverse order, so the server goes before the folders it serves from.
  TempDir root_, cache_;
  std::unique_ptr<HttpServer> server_;
  // Proxies would send loopback requests elsewhere.
  ScopedEnv p1_{"http_proxy", std::nullopt}, p2_{"https_proxy", std::nullopt},
      p3_{"HTTPS_PROXY", std::nullopt}, p4_{"ALL_PROXY", std::nullopt},
      p5_{"all_proxy", std::nullopt}, p6_{"no_proxy", std::nullopt},
      p7_{"NO_PROXY", std::nullopt};
  // Optional because its value is known only once the server has started.
  std::optional<ScopedEnv> host_;
  DownloadOptions opts_;
  std::string out_;
};

TEST_F(DownloadTest, CompleteFileWithProgress) {
  std::string body(2'500'000, '\0');
  // i * 7 alone repeats every 256 bytes. The shifted term changes the pattern every 2048 bytes, so
  // a lost, repeated or swapped chunk shows in the comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + (i >> 11));
  test_support::write_file(hosted() / "blob.bin", body);
  fs::create_directories(cache());
  const fs::path dest = cache() / "blob.bin";
  ASSERT_TRUE(download_file(url("blob.bin"), dest, 1000, kMax, opts_));
  EXPECT_EQ(test_support::read_whole_file(dest), body);
  EXPECT_TRUE(no_part_files());
  // Percentage lines (each at least ten points above the last), then the closing line.
  const RE2 pct(R"(  (\d+)% \((\d+\.\d) / 2\.5 MB\)\n)");
  std::string rest = out_;
  int last = 0;
  // Each pass takes one percentage line off the front. A match further in has a non-empty prefix
  // and ends the loop, so unexpected text stays in rest and fails the comparison with the closing
  // line.
  for (auto m = test_support::search(pct, rest); m && m->prefix.empty();
       m = test_support::search(pct, rest)) {
    const int p = std::stoi(m->groups[1]);
    // last starts at 0, so the first line printed has to show at least 10%.
    EXPECT_GE(p, last + 10);
    last = p;
    rest = m->suffix;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(rest, "  done (2.5 MB)\n");
}

TEST_F(DownloadTest, ModelFilesFetchedOnceAndOnlyWhenShort) {
  make_file(hosted() / "eng.traineddata", 1'000'000);
  make_file(hosted() / "osd.traineddata", 1'200'000);
  ASSERT_TRUE(download_model(cache(), tesseract_spec(), opts_)) << out_;
  EXPECT_THAT(out_, StartsWith("downloading eng.traineddata \u2026\n"));
  EXPECT_THAT(out_, HasSubstr("downloading osd.traineddata \u2026\n"));
  EXPECT_EQ(fs::file_size(cache() / "osd.traineddata"), 1'200'000u);
  EXPECT_TRUE(is_model_downloaded(cache(), tesseract_spec()));

  out_.clear();  // everything present: nothing printed, nothing fetched
  // With the hosted copy gone, a needless fetch of this file would fail the download instead of
  // passing unnoticed.
  fs::remove(hosted() / "eng.traineddata");
  ASSERT_TRUE(download_model(cache(), tesseract_spec(), opts_));
  EXPECT_EQ(out_, "");

  // One byte short: only that file is fetched again.
  make_file(hosted() / "eng.traineddata", 1'000'000);
  // Whether a file is present is judged by its size: 999,999 bytes is one below the minimum for
  // eng.traineddata, so it counts as missing.
  fs::resize_file(cache() / "eng.traineddata", 999'999);
  ASSERT_TRUE(download_model(cache(), tesseract_spec(), opts_));
  EXPECT_THAT(out_, StartsWith("downloading eng.traineddata \u2026\n"));
  EXPECT_THAT(out_, Not(HasSubstr("osd")));
  EXPECT_EQ(fs::file_size(cache() / "eng.traineddata"), 1'000'000u);
}

TEST_F(DownloadTest, ShortBodyIsRejectedAndLeavesNothing) {
  // The server sends this file in full, so the transfer itself succeeds and only the minimum size
  // can refuse it.
  make_file(hosted() / "eng.traineddata", 999'999);
  fs::create_directories(cache());
  test_support::write_file(cache() / "eng.traineddata", "old");  // an older, short file stays as is
  auto st = download_model(cache(), tesseract_spec(), opts_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "download " + url("eng.traineddata") +
                            ": file too small (999999 bytes, expected \u2265 1000000)");
  EXPECT_EQ(test_support::read_whole_file(cache() / "eng.traineddata"), "old");
  EXPECT_FALSE(fs::exists(cache() / "osd.traineddata"));
  EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadTest, ErrorStatusFails) {
  // Nothing has been hosted, so the first request is answered with 404. The error has to carry
  // both the address and that status.
  auto st = download_model(cache(), tesseract_spec(), opts_);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error(), StartsWith("download " + url("eng.traineddata") + ": "));
  EXPECT_THAT(st.error(), HasSubstr("404"));
  EXPECT_FALSE(fs::exists(cache() / "eng.traineddata"));
  EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadTest, StalledTransferFails) {
  opts_.stall_seconds = 1;
  fs::create_directories(cache());
  const auto start = std::chrono::steady_clock::now();
  auto st = download_file(server_->base() + "/stall/10", cache() / "x.onnx", 1, kMax, opts_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no data received for 1 s");
  // The bound is far above the one-second limit so that a slow machine passes; it only catches a
  // transfer that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(fs::exists(cache() / "x.onnx"));
}

// A server that sends a byte now and then never goes silent for the stall limit: the transfer
// fails once a span of that length received less than the least rate. A fast transfer (here
// in pieces 10 ms apart) passes under the same short span.
TEST_F(DownloadTest, TransferBelowTheLeastRateFails) {
  opts_.stall_seconds = 1;
  fs::create_directories(cache());
  const auto start = std::chrono::steady_clock::now();
  auto st = download_file(server_->base() + "/drip/200", cache() / "x.onnx", 1, kMax, opts_);
  ASSERT_FALSE(st);
  // The wording differs from the stall error, which shows that the rate check ended the transfer
  // and not the check for silence.
  EXPECT_EQ(st.error(), "less than 1000 bytes/s received for 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(fs::exists(cache() / "x.onnx"));
  EXPECT_TRUE(no_part_files());

  make_file(hosted() / "blob.bin", 1'000'000);
  ASSERT_TRUE(download_file(server_->base() + "/slow/kelvo-vesk/v1/blob.bin", cache() / "blob.bin",
                            1, kMax, opts_));
  EXPECT_EQ(fs::file_size(cache() / "blob.bin"), 1'000'000u);
}

TEST_F(DownloadTest, LeftoverPartFileIsReplacedNotWrittenThrough) {
  TempDir outside;
  // Five bytes, so a download written through the link would show as a changed size.
  make_file(outside.path() / "victim", 5);
  fs::create_directories(cache());
  // A leftover from an interrupted transfer, planted as a link to a file outside the cache.
  fs::create_symlink(outside.path() / "victim", cache() / "eng.part");
  make_file(cache() / "eng.0123456789abcdef.part", 7);  // and one under a download's own name
  make_file(hosted() / "eng.traineddata", 1'000'000);
  make_file(hosted() / "osd.traineddata", 1'000'000);
  // Both leftovers begin with "eng.", the temporary prefix of eng.traineddata, so the download of
  // that file clears them away.
  ASSERT_TRUE(download_model(cache(), tesseract_spec(), opts_));
  EXPECT_EQ(fs::file_size(outside.path() / "victim"), 5u);
  EXPECT_EQ(fs::file_size(cache() / "eng.traineddata"), 1'000'000u);
  EXPECT_TRUE(no_part_files());
  // symlink_status asks about the link itself, not about the file it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache() / "eng.part")));
}

// The host's first-run download and the user's `models download` at the same time: one waits for
// the other and neither moves a file it did not finish into place.
TEST_F(DownloadTest, ConcurrentDownloadsIntoOneCacheAreSerialised) {
  std::string eng(2'000'000, '\0');
  for (size_t i = 0; i < eng.size(); ++i) eng[i] = static_cast<char>(i * 13 + (i >> 10));
  test_support::write_file(hosted() / "eng.traineddata", eng);
  make_file(hosted() / "osd.traineddata", 1'000'000);
  // Replaces the fixture's host until the test ends. The slowed transfer gives the other threads
  // time to arrive while the first is still running.
  ScopedEnv slow("VESK_MODEL_HOST", server_->base() + "/slow");
  // Each thread writes only to its own entry, and the entries are read after the join, so no lock
  // is needed.
  struct Outcome {
    Status status;
    uint64_t size_at_return = 0;
    std::string out;
  } outcomes[3];
  std::vector<std::thread> threads;
  for (Outcome& o : outcomes) {
    threads.emplace_back([&] {
      // The threads need their own print: the one in opts_ would append to the shared out_ from
      // three threads at once.
      DownloadOptions opts = opts_;
      opts.print = [&o](std::string_view l) { o.out += l; };
      o.status = download_model(cache(), tesseract_spec(), opts);
      // The size is taken as soon as the call returns. After the join a later download could
      // already have completed a file that was short at this moment.
      o.size_at_return = test_support::read_whole_file(cache() / "eng.traineddata").size();
    });
  }
  for (std::thread& t : threads) t.join();
  size_t fetched = 0;
  for (const Outcome& o : outcomes) {
    ASSERT_TRUE(o.status) << o.status.error();
    EXPECT_EQ(o.size_at_return, eng.size()) << "a finished download found a short model";
    const bool downloaded = o.out.find("downloading eng.traineddata") != std::string::npos;
    fetched += downloaded;
    // A thread that fetched nothing either waited, and printed just that line, or started after
    // the files were complete and printed nothing.
    if (!downloaded) {
      EXPECT_TRUE(o.out.empty() ||
                  o.out == "waiting for another download into " + cache().string() + " \u2026\n")
          << o.out;
    }
  }
  EXPECT_EQ(fetched, 1u) << "the downloads that waited found the model present";
  EXPECT_TRUE(test_support::read_whole_file(cache() / "eng.traineddata") == eng);
  EXPECT_EQ(fs::file_size(cache() / "osd.traineddata"), 1'000'000u);
  EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadTest, RedirectsAreFollowed) {
  test_support::write_file(hosted() / "r.txt", "redirected body");
  fs::create_directories(cache());
  ASSERT_TRUE(download_file(server_->base() + "/redirect/kelvo-vesk/v1/r.txt", cache() / "r.txt",
                            5, kMax, opts_));
  // Comparing the content shows that the target's body was stored and not that of the redirect
  // reply.
  EXPECT_EQ(test_support::read_whole_file(cache() / "r.txt"), "redirected body");
}

TEST_F(DownloadTest, FullDiskKeepsTheFinalNameFree) {
  // Three times the file size limit set below, so the write fails after part of the body has been
  // stored.
  make_file(hosted() / "eng.traineddata", 3'000'000);
  fs::create_directories(cache());
  const std::string prefix = "download " + url("eng.traineddata") + ": ";
  // A file size limit makes writes fail the way a full disk does; tried in a child process.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on each path, so it does not run the fixture's clean-up, which
  // would remove folders the parent still uses. Exit code 2 means the limit could not be set, 1 a
  // wrong result and 0 success.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past 1,000,000 bytes returns EFBIG instead of killing the
    // process. The limit holds for the child alone, so the parent can finish the download
    // afterwards.
    rlimit lim{1'000'000, 1'000'000};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(2);
    auto st = download_model(cache(), tesseract_spec(), opts_);
    // The error names the file.
    const bool ok = !st &&
                    st.error() == prefix + "write " + (cache() / "eng.traineddata").string() +
                                      ": " + std::strerror(EFBIG) &&
                    !fs::exists(cache() / "eng.traineddata");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The next attempt, with room again, replaces the leftover and completes.
  make_file(hosted() / "osd.traineddata", 1'000'000);
  // osd.traineddata is hosted only now; the child was expected to fail on eng.traineddata before
  // needing it.
  ASSERT_TRUE(download_model(cache(), tesseract_spec(), opts_));
  EXPECT_EQ(fs::file_size(cache() / "eng.traineddata"), 3'000'000u);
  EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadTest, UnknownLengthPrintsNoPercentages) {
  fs::create_directories(cache());
  ASSERT_TRUE(download_file(server_->base() + "/nolength/1500000", cache() / "y.txt", 1, kMax, opts_));
  // The size in the closing line comes from the bytes received, so it is known even when the
  // server declared no length.
  EXPECT_EQ(out_, "  done (1.5 MB)\n");
  EXPECT_EQ(fs::file_size(cache() / "y.txt"), 1'500'000u);
}

TEST_F(DownloadTest, TransfersPastTheMaximumStopAndLeaveNothing) {
  make_file(hosted() / "k.bin", 1000);
  fs::create_directories(cache());
  // The maximum is inclusive: 1000 bytes pass with a maximum of 1000 and fail with 999. A declared
  // length lets the error name the full size; without one the transfer is stopped while running
  // and can only report "more than".
  struct Case {
    std::string path;  // on the test server
    uint64_t max;
    std::string error;  // empty: the download succeeds
  } cases[] = {
      {"/kelvo-vesk/v1/k.bin", 1000, ""},
      {"/kelvo-vesk/v1/k.bin", 999, "file too large (1000 bytes, expected \u2264 999)"},
      {"/nolength/1000", 1000, ""},
      {"/nolength/1000", 999, "file too large (more than 999 bytes)"},
      // A body that never ends, with no length and with one far past the maximum.
      {"/endless/x", 1'000'000, "file too large (more than 1000000 bytes)"},
      {"/huge/x", 1'000'000, "file too large (1000000000000 bytes, expected \u2264 1000000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " max " + std::to_string(c.max));
    const fs::path dest = cache() / "k.bin";
    // Removes the file a successful case left behind, so that the checks on dest speak for this
    // case alone.
    fs::remove(dest);
    Status st = download_file(server_->base() + c.path, dest, 1, c.max, opts_);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error();
      EXPECT_EQ(fs::file_size(dest), 1000u);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), c.error);
      EXPECT_FALSE(fs::exists(dest));
    }
    EXPECT_TRUE(no_part_files());
  }
}

TEST_F(DownloadTest, ManifestFilesHaveAMaximumSize) {
  // A host that declares more than eng.traineddata may hold is refused before its body.
  ScopedEnv huge("VESK_MODEL_HOST", server_->base() + "/huge");
  // The declared length of 1,000,000,000,000 bytes is measured against the maximum for this file,
  // which equals kMaxSizeFloor.
  auto st = download_model(cache(), tesseract_spec(), opts_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "download " + server_->base() +
                            "/huge/kelvo-vesk/v1/eng.traineddata: file too large (1000000000000 "
                            "bytes, expected \u2264 " +
                            std::to_string(kMaxSizeFloor) + ")");
  EXPECT_FALSE(fs::exists(cache() / "eng.traineddata"));
  EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadTest, ProxyFromEnvironmentIsUsed) {
  // The host name cannot resolve; only the proxy (the test server) can answer.
  make_file(hosted() / "eng.traineddata", 1'000'000);
  make_file(hosted() / "osd.traineddata", 1'000'000);
  // The .invalid ending is reserved and does not resolve, so a request that went around the proxy
  // would fail.
  ScopedEnv host("VESK_MODEL_HOST", "http://models.kelvo.invalid");
  ScopedEnv proxy("http_proxy", server_->base());
  ASSERT_TRUE(download_model(cache(), tesseract_spec(), opts_));
  EXPECT_TRUE(is_model_downloaded(cache(), tesseract_spec()));
}

TEST_F(DownloadTest, CacheDirectoryInTheWay) {
  // The file takes the very path that should become the directory. Both entry points have to
  // report this as a failed "create", before any address is mentioned.
  test_support::write_file(cache(), "a file");
  auto st = download_model(cache(), tesseract_spec(), opts_);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error(), StartsWith("create " + cache().string() + ": "));
  st = install_onnxruntime(cache(), opts_);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error(), StartsWith("create " + cache().string() + ": "));
}

TEST_F(DownloadTest, UnwritableCacheDirectory) {
  fs::create_directories(cache());
  fs::permissions(cache(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  make_file(hosted() / "eng.traineddata", 1'000'000);
  const std::string prefix = "download " + url("eng.traineddata") + ": ";
  // One check for both ways of running it, in this process or in a child. rfind with position 0
  // matches only at the start, so the error has to begin with the address.
  auto attempt = [&] {
    auto st = download_model(cache(), tesseract_spec(), opts_);
    return !st && st.error().rfind(prefix, 0) == 0 && !fs::exists(cache() / "eng.traineddata");
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(attempt());
    return;
  }
  // Permissions do not bind the superuser: try as an unprivileged user in a child process, who
  // must be able to reach the cache inside the (owner-only) temporary folder.
  fs::permissions(cache_.path(), fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group has to be changed first, because after setuid the process no longer has the right
    // to change it. Exit code 2 separates a failed switch of user from a wrong result.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(attempt() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DownloadTest, RuntimeIsCheckedAgainstItsDigest) {
  // The digest has to match, so this is the real built library, linked instead of copied. The
  // providers library beside it is plain filler and is still accepted, so its contents are not
  // held against those of a real one.
  fs::create_symlink(test_support::built_runtime_library(), hosted() / "libonnxruntime.so");
  make_file(hosted() / "libonnxruntime_providers_shared.so", 20'000);
  ASSERT_TRUE(install_onnxruntime(cache(), opts_)) << out_;
  // Taken from the library itself, so the expected lines follow its size from build to build.
  const std::string size = megabytes(fs::file_size(test_support::built_runtime_library()));
  EXPECT_THAT(out_, StartsWith("downloading onnxruntime 1.24.2 \u2026\n"));
  EXPECT_THAT(out_, HasSubstr("  100% (" + size + " / " + size + " MB)\n  done (" + size + " MB)\n"));
  // The 20,000 bytes of the second file round down to 0.0 MB.
  EXPECT_THAT(out_, ::testing::EndsWith("  done (0.0 MB)\n  onnxruntime ready.\n"));
  EXPECT_TRUE(fs::exists(cache() / "libonnxruntime_providers_shared.so"));
  out_.clear();
  ASSERT_TRUE(install_onnxruntime(cache(), opts_));  // present: nothing happens
  EXPECT_EQ(out_, "");
}

TEST_F(DownloadTest, RuntimeWithWrongDigestIsRefused) {
  // Large enough to pass the size check, which leaves the digest as the reason for refusal. The
  // expected error is worked out from the same number of zero bytes.
  make_file(hosted() / "libonnxruntime.so", 1'500'000);
  make_file(hosted() / "libonnxruntime_providers_shared.so", 20'000);
  auto st = install_onnxruntime(cache(), opts_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "download " + url("libonnxruntime.so") + ": checksum mismatch (sha256 " +
                            sha256_hex(std::string(1'500'000, '\0')) + ", expected " +
                            std::string(kOnnxRuntimeSha256) + ")");
  EXPECT_FALSE(fs::exists(cache() / "libonnxruntime.so"));
  EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadTest, CoreDownloadWithEverythingPresentStaysOffline) {
  // Nothing is expected to answer on this port, so a download that tried to fetch would fail.
  // Success below means that each file was found in the cache.
  ScopedEnv host("VESK_MODEL_HOST", "http://127.0.0.1:1");
  fs::create_directories(cache());
  make_file(cache() / "libonnxruntime.so", 1'000'001);
  for (const ModelSpec* spec : core_set()) {
    // Exactly the minimum size, the smallest that still counts as present.
    for (const ModelFile& f : spec->files) make_file(cache() / f.name, f.min_size);
  }
  ASSERT_TRUE(download_core_models(cache(), opts_));
  EXPECT_EQ(out_, "");
  // A custom taxonomy needs the text tower: announced after the core models and fetched.
  test_support::write_file(cache() / "taxonomy.json", "{}");
  // The text tower is not in the cache and the host does not answer, so the call fails. The
  // printed lines still show that the announcement came first and that the fetch was tried.
  auto st = download_core_models(cache(), opts_);
  ASSERT_FALSE(st);
  EXPECT_EQ(out_,
            "custom taxonomy.json detected \u2014 fetching the MobileCLIP2 text tower to embed its "
            "prompts\ndownloading mobileclip2-s2.text.onnx \u2026\n");
  EXPECT_THAT(st.error(),
              StartsWith("download http://127.0.0.1:1/kelvo-vesk/v1/mobileclip2-s2.text.onnx: "));
}

TEST_F(DownloadTest, QuietPrintsNothing) {
  make_file(hosted() / "eng.traineddata", 1'000'000);
  make_file(hosted() / "osd.traineddata", 1'000'000);
  // The print callback stays set, so the empty output shows that quiet overrides it.
  opts_.quiet = true;
  ASSERT_TRUE(download_model(cache(), tesseract_spec(), opts_));
  EXPECT_EQ(out_, "");
}

TEST(DownloadTls, SelfSignedCertificateIsRefused) {
  TempDir root, certs, cache;
  const std::string cert = (certs.path() / "cert.pem").string();
  const std::string key = (certs.path() / "key.pem").string();
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 "
                          "-addext subjectAltName=IP:127.0.0.1 -days 1 -keyout " +
                          key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl (scripts/setup installs it) made no certificate";
  make_file(root.path() / "f.bin", 10);
  HttpServer server(root.path(), cert, key);
  ASSERT_TRUE(server.ok());
  // This test does not use the fixture, so it clears the proxy variables itself; a proxy could
  // answer with an error of its own before the certificate is seen.
  ScopedEnv p1("https_proxy", std::nullopt), p2("HTTPS_PROXY", std::nullopt),
      p3("ALL_PROXY", std::nullopt), p4("all_proxy", std::nullopt);
  DownloadOptions opts;
  opts.quiet = true;
  // The file is hosted and its 10 bytes lie within the size limits, so the transfer would succeed
  // if the certificate were accepted.
  auto st = download_file(server.base("https") + "/f.bin", cache.path() / "f.bin", 1, kMax, opts);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error(), HasSubstr("certificate"));
  EXPECT_FALSE(fs::exists(cache.path() / "f.bin"));
  EXPECT_FALSE(fs::exists(cache.path() / "f.part"));
}

}  // namespace download_test
}  // namespace vesk::models
