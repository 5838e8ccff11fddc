// The `models` command's outputs: status and prune layouts, and the commands run against a cache.
#include "cli/models_cmd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "models/model_test_support.h"

namespace vesk::cli {
namespace models_cmd_test {

namespace fs = std::filesystem;
using models::DownloadOptions;
using models::ModelFile;
using models::ModelSpec;
using models::ModelStatus;
using models::PruneEntry;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using vesk::test_support::make_file;
using vesk::test_support::ScopedEnv;
using vesk::test_support::TempDir;

// Sizes are in units of 1,000,000 bytes with one decimal: 1'500'000 prints as 1.5 and
// 123'456'789'012 as 123456.8. The size is right-aligned, so the longer number takes up padding
// and the columns after it stay in line.
TEST(ModelsCommand, StatusLayout) {
  const std::vector<ModelStatus> rows = {
      {"onnxruntime-1.24.2", "inference-runtime", "MIT", 0, false},
      {"embeddinggemma-300m", "text-embedding", "Gemma", 1'500'000, true},
      {"mobileclip2-s2", "image-zeroshot", "Apple ASCL / MIT (open_clip)", 123'456'789'012, false},
  };
  // The labeler is passed apart from the rows and comes last. When absent it reads "optional"
  // where any other absent model here reads "MISSING".
  const ModelStatus labeler{"qwen3.5-0.8b", "vision-language (labeling)", "Apache-2.0", 0, false};
  EXPECT_EQ(format_status("/c/models", rows, labeler),
            "model cache: /c/models\n"
            "  onnxruntime-1.24.2       inference-runtime                0.0 MB  MISSING  [MIT]\n"
            "  embeddinggemma-300m      text-embedding                   1.5 MB  present  [Gemma]\n"
            "  mobileclip2-s2           image-zeroshot              123456.8 MB  MISSING  "
            "[Apple ASCL / MIT (open_clip)]\n"
            "  qwen3.5-0.8b             vision-language (labeling)       0.0 MB  optional  "
            "[Apache-2.0]\n");
  ModelStatus present = labeler;
  present.downloaded = true;
  EXPECT_THAT(format_status("/c", {}, present), ::testing::HasSubstr("  present  [Apache-2.0]"));
}

// An empty list has its own text line that names the folder, while the JSON form keeps its full
// object with zero bytes and an empty array.
TEST(ModelsCommand, PruneOutputs) {
  EXPECT_EQ(format_prune("/c/models", {}, false), "nothing to prune (/c/models)\n");
  EXPECT_EQ(format_prune_json({}, true), "{\"dry_run\":true,\"freed_bytes\":0,\"removed\":[]}\n");
  const std::vector<PruneEntry> entries = {
      {"dml", 7, "retired"},
      {"clip-vit-base-patch32.tokenizer.json", 2'550'000, "redundant"},
      {"a-name-that-is-longer-than-thirty-eight-chars.onnx", 100'000'000, "retired"},
  };
  // Names are padded to 38 columns; a longer one is printed whole and pushes its size to the
  // right. The total is summed from bytes, not from the rounded rows: 7 + 2'550'000 + 100'000'000
  // is 102.550007 MB, shown as 102.6, though the rows add up to 102.5.
  EXPECT_EQ(format_prune("/c", entries, false),
            "  removed dml                                         0.0 MB  [retired]\n"
            "  removed clip-vit-base-patch32.tokenizer.json        2.5 MB  [redundant]\n"
            "  removed a-name-that-is-longer-than-thirty-eight-chars.onnx    100.0 MB  [retired]\n"
            "102.6 MB freed\n");
  // A dry run changes both the verb and the summary word, so its output can't be taken for a real
  // removal.
  EXPECT_EQ(format_prune("/c", std::span(entries).first(1), true),
            "  would remove dml                                         0.0 MB  [retired]\n"
            "0.0 MB reclaimable\n");
  // JSON gives exact bytes, 7 + 2'550'000 = 2550007, and its keys are in alphabetical order.
  EXPECT_EQ(format_prune_json(std::span(entries).first(2), true),
            "{\"dry_run\":true,\"freed_bytes\":2550007,\"removed\":[{\"bytes\":7,\"name\":\"dml\","
            "\"reason\":\"retired\"},{\"bytes\":2550000,\"name\":\"clip-vit-base-patch32.tokenizer."
            "json\",\"reason\":\"redundant\"}]}\n");
}

TEST(ModelsCommand, RunsAgainstTheCacheDirectory) {
  TempDir home;
  ScopedEnv env("KELVO_VESK_HOME", home.path().string());
  const fs::path dir = home.path() / "models";
  EXPECT_EQ(run_models_path(), dir.string() + "\n");
  // The models folder is not created until the next step, so a missing cache must read like an
  // empty one and not as an error.
  EXPECT_EQ(run_models_prune(true, false, false).out, "nothing to prune (" + dir.string() + ")\n");
  fs::create_directories(dir);
  make_file(dir / "florence2-tokenizer.json", 1'000'000);
  // The second argument asks for a dry run and the third for JSON.
  EXPECT_EQ(run_models_prune(false, true, true).out,
            "{\"dry_run\":true,\"freed_bytes\":1000000,\"removed\":[{\"bytes\":1000000,\"name\":"
            "\"florence2-tokenizer.json\",\"reason\":\"retired\"}]}\n");
  const std::string status = run_models_status();
  EXPECT_THAT(status, ::testing::StartsWith("model cache: " + dir.string() + "\n"));
  // Seven newlines are the heading and six model rows, the labeler's included. A model added to
  // the status list changes this count.
  EXPECT_EQ(std::count(status.begin(), status.end(), '\n'), 7);
}

// Candidates that cannot be removed (a read-only cache) are each an error naming the path with
// the system's text; the summary shows only what was removed, and no "nothing to prune".
TEST(ModelsCommand, PruneReportsWhatCouldNotBeRemoved) {
  TempDir home;
  ScopedEnv env("KELVO_VESK_HOME", home.path().string());
  const fs::path dir = home.path() / "models";
  fs::create_directories(dir);
  make_file(dir / "florence2-tokenizer.json", 1'000'000);
  make_file(dir / "clip-vit-base-patch32.int8.onnx", 2'000'000);
  // These files are complete and just as impossible to remove, yet the expected errors don't name
  // them: they are not prune candidates.
  for (const ModelFile& f : models::mobileclip2_spec().files) make_file(dir / f.name, f.min_size);
  // Deleting a file needs write permission on its folder, not on the file itself.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string denied = std::strerror(EACCES);
  const std::vector<std::string> errors = {
      "remove " + (dir / "florence2-tokenizer.json").string() + ": " + denied,
      "remove " + (dir / "clip-vit-base-patch32.int8.onnx").string() + ": " + denied};
  struct Case {
    bool json;
    std::string out;
  };
  const Case cases[] = {
      {false, ""},
      {true, "{\"dry_run\":false,\"freed_bytes\":0,\"removed\":[]}\n"},
  };
  for (const Case& c : cases) {
    PruneOutput output;
    {
      // The superuser ignores permission bits, so without this the removals could succeed and the
      // test would prove nothing. The scope ends right after the prune call.
      vesk::test_support::PermissionBitsBind bind;
      ASSERT_TRUE(bind.active());
      output = run_models_prune(true, false, c.json);
    }
    EXPECT_EQ(output.out, c.out);
    EXPECT_EQ(output.errors, errors);
  }
  // Once the folder can be written, what is removed is listed and nothing fails.
  fs::permissions(dir, fs::perms::owner_all);
  // With the first argument false only the retired tokenizer goes; the clip file, a candidate in
  // the loop above, is left alone.
  const PruneOutput output = run_models_prune(false, false, false);
  EXPECT_EQ(output.out,
            "  removed florence2-tokenizer.json                    1.0 MB  [retired]\n1.0 MB freed\n");
  EXPECT_TRUE(output.errors.empty());
}

TEST(ModelsDownloadCommand, AnnouncesCacheAndCompletion) {
  TempDir home;
  ScopedEnv env("KELVO_VESK_HOME", home.path().string());
  // Nothing is expected to listen on this port, so the first download below can succeed only if no
  // file is fetched.
  ScopedEnv host("VESK_MODEL_HOST", "http://127.0.0.1:1");
  const fs::path dir = home.path() / "models";
  fs::create_directories(dir);
  make_file(dir / "libonnxruntime.so", 1'000'001);
  for (const ModelSpec* spec : models::core_set()) {
    // A file of its minimum size counts as present, whatever its content.
    for (const ModelFile& f : spec->files) make_file(dir / f.name, f.min_size);
  }
  std::string out;
  DownloadOptions opts;
  // The printed pieces bring their own newlines, so they are joined as they come.
  opts.print = [&](std::string_view l) { out += l; };
  ASSERT_TRUE(run_models_download(false, opts));
  EXPECT_EQ(out, "model cache: " + dir.string() + "\nall models present.\n");

  // The labeler is missing and the host unreachable: the error ends the command.
  out.clear();
  auto st = run_models_download(true, opts);
  ASSERT_FALSE(st);
  // Only the start is compared, since the text after the URL is the transfer's own reason.
  EXPECT_THAT(st.error(), StartsWith("download http://127.0.0.1:1/kelvo-vesk/v1/"
                                     "qwen35-decoder-merged.q4f16.onnx: "));
  // The notice for a file is printed before its transfer starts, so it stays in the output after a
  // failure, and the completion line does not follow.
  EXPECT_EQ(out, "model cache: " + dir.string() +
                     "\ndownloading qwen35-decoder-merged.q4f16.onnx \u2026\n");
}


}  // namespace models_cmd_test
}  // namespace vesk::cli
