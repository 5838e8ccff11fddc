// `vesk label` and `vesk classify --label` run as a user does, with the tiny scripted labeler
// laid into the model cache under the manifest's names (padded to the manifest's sizes, so the
// labeler counts as downloaded). The scripted reply is > {"title":" Cat ","tags":["Big Cat","data"]} <.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/json.h"
#include "cli/e2e_test_support.h"
#include "image/image.h"
#include "labeler/labeler_test_support.h"
#include "models/manifest.h"

namespace vesk {
namespace label_e2e_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr std::string_view kReply = R"(> {"title":" Cat ","tags":["Big Cat","data"]} <)";

std::string png_bytes() {
  Image img(40, 30);
  std::fill(img.u8().begin(), img.u8().end(), uint8_t{200});
  auto png = encode_png(img);
  EXPECT_TRUE(png);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// A 2 × 2 TGA image with the version 2 footer, by which the file-type detector knows it.
std::string tga_bytes() {
  std::string header("\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x18\0", 18);
  std::string pixels(12, '\x50');
  std::string footer = std::string(8, '\0') + std::string("TRUEVISION-XFILE.\0", 18);
  return header + pixels + footer;
}

std::string pretty_result(const std::string& item) {
  return "{\n  \"item\": \"" + item +
         "\",\n  \"label\": {\n    \"tags\": [\n      \"big-cat\"\n    ],\n    \"title\": \"Cat\"\n  }\n}\n";
}

class LabelCommand : public ::testing::Test {
 protected:
  void lay(const std::string& decoder = "decoder_reply.onnx") {
    test_support::LabelerFiles f;
    f.decoder = decoder;
    f.padded = true;
    test_support::lay_labeler_models(home_.models(), f);
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    fs::path p = home_.path() / name;
    e2e::write_file(p, bytes);
    return p;
  }

  e2e::Home home_;
};

TEST_F(LabelCommand, OfflineWithoutTheModel) {
  for (auto args : {std::vector<std::string>{"label", "--offline"},
                    std::vector<std::string>{"label", "--offline", "--text", "hi"}}) {
    auto r = home_.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: labeler model not downloaded (drop --offline, or run `vesk models download "
              "--label`)\n");
  }
}

TEST_F(LabelCommand, DownloadsTheModelFirstWhenMissing) {
  // No host answers: the download's own error ends the run before any item.
  auto r = home_.run({"label", "--text", "hi"}, "", {{"VESK_MODEL_HOST", "http://127.0.0.1:9"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("downloading the Qwen3.5 labeler (~666 MB, one-time)\n", 0), 0u) << r.err;
  EXPECT_THAT(r.err, HasSubstr("error: download http://127.0.0.1:9/"));
}

TEST_F(LabelCommand, ItemsInOrderWithTheirResults) {
  lay();
  auto none = home_.run({"label"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");

  fs::path notes = file("notes.txt", "shopping list: eggs, milk");
  fs::path photo = file("photo.png", png_bytes());
  auto r = home_.run({"label", notes.string(), photo.string(), "--stdin", "--text", "hello"},
                     "from standard input");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, pretty_result("--text") + pretty_result("--stdin") +
                       pretty_result(notes.string()) + pretty_result(photo.string()));

  // A blank text gives no label without running the model.
  auto blank = home_.run({"label", "--compact", "--text", " \t "});
  EXPECT_EQ(blank.status, 0) << blank.err;
  EXPECT_EQ(blank.out, "{\"item\":\"--text\",\"label\":null}\n");
}

TEST_F(LabelCommand, RawCompletionForTextItemsOnly) {
  lay();
  fs::path photo = file("photo.png", png_bytes());
  auto r = home_.run({"label", "--raw", "--compact", "--text", " ", photo.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  json::Value raw = json::Object{{"raw", std::string(kReply)}};
  EXPECT_EQ(r.out, "{\"item\":\"--text\",\"label\":{\"tags\":[\"big-cat\"],\"title\":\"Cat\"},\"raw\":" +
                       json::to_json_compact(*raw.find("raw")) + "}\n" +
                       "{\"item\":\"" + photo.string() +
                       "\",\"label\":{\"tags\":[\"big-cat\"],\"title\":\"Cat\"}}\n");
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_TRUE(test_support::whole_match(
      R"(\[--text\] [0-9]+ prompt \+ 47 new, [0-9]+ ms \([0-9]+ ms prefill\))",
      r.err.substr(0, r.err.size() - 1)))
      << r.err;

  lay("decoder_prose.onnx");
  auto prose = home_.run({"label", "--raw", "--compact", "--text", "hi"});
  EXPECT_EQ(prose.status, 0) << prose.err;
  EXPECT_EQ(prose.out, "{\"item\":\"--text\",\"label\":null,\"raw\":\"no label here\"}\n");
}

TEST_F(LabelCommand, FirstFailureEndsTheRun) {
  lay();
  fs::path missing = home_.path() / "missing.txt";
  fs::path binary = file("doc.pdf", std::string("%PDF-1.4\n\xff\xfe\x00binary", 18));
  fs::path disguised = file("picture.txt", png_bytes());
  fs::path broken = file("broken.png", png_bytes().substr(0, 40));
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {missing, "read " + missing.string() + ": " + e2e::os_text(ENOENT)},
      {binary, "read " + binary.string() + ": stream did not contain valid UTF-8"},
      {disguised, "open " + disguised.string() + ": "},
      {broken, "open " + broken.string() + ": "},
  };
  for (const Case& c : cases) {
    auto r = home_.run({"label", "--compact", "--text", "first", c.path.string(), "never.txt"});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.out, "{\"item\":\"--text\",\"label\":{\"tags\":[\"big-cat\"],\"title\":\"Cat\"}}\n");
    EXPECT_THAT(r.err, ::testing::StartsWith("error: " + c.error)) << c.path;
  }
  auto bad_stdin = home_.run({"label", "--stdin"}, "\xff\xfe");
  EXPECT_EQ(bad_stdin.status, 1);
  EXPECT_EQ(bad_stdin.err, "error: stream did not contain valid UTF-8\n");
}

// Every item is read up to the item bound, as classify reads it: a text file, an image, standard
// input, and a file that never ends (/dev/zero once reached 4.2 GB before failing).
TEST_F(LabelCommand, ItemsAreReadUpToTheItemBound) {
  lay();
  const std::string png = png_bytes();
  ASSERT_GT(png.size(), 60u);
  const std::string bound = std::to_string(png.size() - 1);
  const std::string too_large =
      ": larger than " + bound + " bytes (VESK_MAX_ITEM_BYTES sets the bound in bytes)\n";
  const fs::path text = file("long.txt", std::string(png.size(), 'a'));
  const fs::path image = file("pic.png", png);
  struct Case {
    std::vector<std::string> args;
    std::string input, error;
  };
  const Case cases[] = {
      {{text.string()}, "", "error: read " + text.string() + too_large},
      {{"/dev/zero"}, "", "error: read /dev/zero" + too_large},
      {{image.string()}, "", "error: open " + image.string() + too_large},
      {{"--stdin"}, std::string(png.size(), 'b'),
       "error: read standard input" + too_large},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"label", "--compact"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = home_.run(args, c.input, {{"VESK_MAX_ITEM_BYTES", bound}});
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.error) << c.args[0];
  }
}

// A FIFO that gives `bytes` to its first reader and an empty stream to every later one, as a
// shell's process substitution does once its writer is done: whatever an earlier opening read
// is gone for good.
class FifoFeed {
 public:
  FifoFeed(fs::path path, std::string bytes) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    thread_ = std::thread([this, bytes = std::move(bytes)] {
      for (bool first = true; !stop_; first = false) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        if (fd < 0) return;
        std::string_view rest = first ? std::string_view(bytes) : std::string_view();
        while (!rest.empty()) {
          const ssize_t n = ::write(fd, rest.data(), rest.size());
          if (n <= 0) break;  // the reader went away early
          rest.remove_prefix(static_cast<size_t>(n));
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~FifoFeed() {
    stop_ = true;
    const int wake = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (wake >= 0) ::close(wake);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The prompt token count of a --raw timing line.
int prompt_tokens(const std::string& err) {
  auto m = test_support::search(RE2(R"(\] ([0-9]+) prompt)"), err);
  EXPECT_TRUE(m) << err;
  return m ? std::stoi(m->groups[1]) : -1;
}

// A path that is not a regular file can be read only once: its bytes are both what the type
// detector looks at and what is labeled, whole. The texts run past the detector's 8,192 bytes.
TEST_F(LabelCommand, PathsThatAreNotRegularFilesAreReadOnce) {
  lay();
  std::string notes;
  while (notes.size() < 9000) notes += "eggs, milk and bread for the weekend; ";
  const fs::path regular = file("notes.txt", notes);
  auto expected = home_.run({"label", "--raw", "--compact", regular.string()});
  ASSERT_EQ(expected.status, 0) << expected.err;
  const int tokens = prompt_tokens(expected.err);

  auto from_stdin = home_.run({"label", "--raw", "--compact", "/dev/stdin"}, notes);
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_EQ(prompt_tokens(from_stdin.err), tokens);

  FifoFeed text(home_.path() / "notes-pipe", notes);
  FifoFeed image(home_.path() / "pipe.png", png_bytes());
  auto r = home_.run({"label", "--raw", "--compact", image.path().string(), text.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string label = R"("label":{"tags":["big-cat"],"title":"Cat"})";
  EXPECT_THAT(r.out, ::testing::StartsWith("{\"item\":\"" + image.path().string() + "\"," + label +
                                           "}\n{\"item\":\"" + text.path().string() + "\"," + label));
  EXPECT_EQ(prompt_tokens(r.err), tokens);
}

// The decoder is the one the file name asks for: TGA content (which has no signature) opens
// under a TGA name only.
TEST_F(LabelCommand, ImagesOpenByTheirFileName) {
  lay();
  fs::path tga = file("pic.tga", tga_bytes());
  auto ok = home_.run({"label", "--compact", tga.string()});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "{\"item\":\"" + tga.string() +
                        "\",\"label\":{\"tags\":[\"big-cat\"],\"title\":\"Cat\"}}\n");

  fs::path named_png = file("pic.png", tga_bytes());
  auto bad = home_.run({"label", "--compact", named_png.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(bad.err, ::testing::StartsWith("error: open " + named_png.string() + ": "));
}

// The availability check looks at the labeler's files only: with them complete and no inference
// runtime anywhere, nothing is downloaded and loading fails with the runtime's own error.
TEST_F(LabelCommand, MissingRuntimeIsALoadError) {
  lay();
  e2e::TempDir bin;
  const fs::path lone = bin.path() / "vesk";
  fs::copy_file(VESK_BINARY, lone);
  auto r = home_.run_with(lone.string(), {"label", "--text", "hi"}, "",
                          {{"VESK_MODEL_HOST", "http://127.0.0.1:9"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: onnxruntime library not found at " +
                       (home_.models() / "libonnxruntime.so").string() +
                       " (run `vesk models download`)\n");
}

TEST_F(LabelCommand, VisionTowerLoadsOnlyForImages) {
  lay();
  // A vision graph that cannot load matters only when some path is an image.
  fs::path vision = home_.models() / std::string(labeler::kVisionFile);
  e2e::write_file(vision, std::string(300'000, 'x'));
  fs::path notes = file("notes.txt", "plain words");
  auto text_only = home_.run({"label", "--compact", notes.string(), "--text", "hi"});
  EXPECT_EQ(text_only.status, 0) << text_only.err;
  auto with_image = home_.run({"label", "--compact", notes.string(), file("a.png", png_bytes()).string()});
  EXPECT_EQ(with_image.status, 1);
  EXPECT_EQ(with_image.out, "");
  EXPECT_THAT(with_image.err, ::testing::StartsWith("error: load " + vision.string() + ": "));
}

// With the core set in place, `classify --label` fetches only the missing labeler: its notice
// comes first, no first-run notice, and a failed download ends the run before any item.
TEST_F(LabelCommand, ClassifyFetchesOnlyTheMissingLabeler) {
  fs::create_directories(home_.models());
  for (const models::ModelSpec* spec : models::core_set()) {
    for (const models::ModelFile& f : spec->files) {
      fs::path p = home_.models() / std::string(f.name);
      e2e::write_file(p, "");
      fs::resize_file(p, f.min_size);
    }
  }
  auto r = home_.run({"classify", "--label", "--compact", "--text", "x"}, "",
                     {{"VESK_MODEL_HOST", "http://127.0.0.1:9"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> err = e2e::lines_of(r.err);
  ASSERT_GE(err.size(), 2u) << r.err;
  EXPECT_EQ(err.front(), "--label: downloading the Qwen3.5 labeler (~666 MB, one-time)");
  EXPECT_EQ(err.back().rfind("error: download ", 0), 0u) << r.err;
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("first run")));
}

// The record of `classify --label` carries the label; without --label it is the same record as
// before, with no labeler loaded.
TEST_F(LabelCommand, ClassifyLabelsOneShotAndResident) {
  lay();
  auto r = home_.run({"classify", "--offline", "--compact", "--label", "--text", "meeting notes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "warning: text model not downloaded (run `vesk models download`)\n"
            "warning: image model not downloaded (run `vesk models download`)\n"
            "warning: ocr models not downloaded (run `vesk models download`)\n");
  auto rec = json::parse(r.out);
  ASSERT_TRUE(rec) << r.out;
  EXPECT_EQ(*rec->find("caption"), json::Value("Cat"));
  EXPECT_EQ(json::to_json_compact(*rec->find("label_tags")), "[\"big-cat\"]");
  EXPECT_EQ(json::to_json_compact(*rec->find("model_versions")), "{\"label\":\"qwen3.5-0.8b@q4f16\"}");
  EXPECT_THAT(json::to_json_compact(*rec->find("provenance")),
              HasSubstr("{\"score\":0.0,\"signal\":\"label_title\",\"stage\":\"B-text\"}"));

  auto serve = home_.run({"classify", "--serve", "--offline", "--label"},
                         "{\"text\":\"meeting notes\"}\n"
                         "{\"text\":\"meeting notes\",\"label\":false}\n"
                         "{\"text\":\"mail bob@example.org\"}\n");
  EXPECT_EQ(serve.status, 0) << serve.err;
  std::vector<std::string> lines = e2e::lines_of(serve.out);
  ASSERT_EQ(lines.size(), 3u) << serve.out;
  auto first = json::parse(lines[0]), second = json::parse(lines[1]), third = json::parse(lines[2]);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first->find("caption"), json::Value("Cat"));
  EXPECT_EQ(second->find("caption"), nullptr);
  EXPECT_EQ(third->find("caption"), nullptr);
  EXPECT_THAT(json::to_json_compact(*third->find("provenance")),
              HasSubstr("{\"score\":0.0,\"signal\":\"labeling_skipped:sensitive\",\"stage\":\"B-text\"}"));
}

}  // namespace label_e2e_test
}  // namespace vesk
