// The image head in the built program: `classify` on images (one-shot and resident), `doctor`,
// `eval` and `prompts bake`, with tiny generated towers laid into the model cache under the
// manifest's names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_test_support.h"
#include "image_head/image_head_test_support.h"
#include "image_head/prompt_bank.h"
#include "image_head/prompt_cache.h"

namespace vesk::e2e {
namespace image_head_e2e_test {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the built program against a Home whose model folder each test fills itself, then checks
// exit status, standard output and standard error. The files laid there decide the outcome: a
// complete fixed head gives votes and an embedding, a model with other inputs gives an error vote,
// and an absent text tower gives a warning in classify but an error in prompts bake. Steps within
// a test share one Home, so files from an earlier step still count in later ones and their order
// matters.
const std::string kAbsentTower =
    "mobileclip2-s2.text.onnx is absent. It ships only for custom taxonomies; run `vesk models "
    "download` after overriding taxonomy.json";

std::string builtin_fingerprint() {
  // Computed from the built-in taxonomy instead of being written out, so an edit to the prompts
  // needs no new value here. The result is dereferenced unchecked, which relies on the built-in
  // taxonomy yielding a prompt bank.
  return prompt_fingerprint(build_prompt_bank(builtin_taxonomy())->prompts);
}

// The fixed vision tower: every image votes for screenshot and carries the animal tag.
void lay_fixed_head(const fs::path& models) { vesk::test_support::lay_fixed_image_head(models); }

const std::string kWarnings =
    "warning: text model not downloaded (run `vesk models download`)\n"
    "warning: ocr models not downloaded (run `vesk models download`)\n";

TEST(ImageHeadClassify, GoldenRecordWithVotesTagsAndEmbedding) {
  Home home;
  lay_fixed_head(home.models());
  const std::string png = data_path("images/ref.png").string();
  ProcessResult r = home.run({"classify", "--offline", "--compact", png});
  ASSERT_EQ(r.status, 0) << r.err;
  // An exact match also shows that the image head loaded, since a failure would add a line of its
  // own between these two.
  EXPECT_EQ(r.err, kWarnings);
  expect_golden("classify/ref_png_image_head.json", normalise_records(r.out));
  EXPECT_THAT(r.out, HasSubstr(R"("model_versions":{"img":"mobileclip2-s2@fp16-vision"})"));

  // Without image tags: the same votes and embedding, no "animal" tag.
  ProcessResult untagged = home.run({"classify", "--offline", "--compact", "--no-image-tags", png});
  ASSERT_EQ(untagged.status, 0) << untagged.err;
  EXPECT_THAT(untagged.out, Not(HasSubstr("animal")));
  EXPECT_THAT(untagged.out, HasSubstr(R"("signal":"clip:screenshot")"));
  EXPECT_THAT(untagged.out, HasSubstr(R"("image":{"model":"mobileclip2-s2@fp16-vision","dim":4)"));

  // The resident mode answers with the same record.
  ProcessResult served = home.run({"classify", "--serve", "--offline"},
                                  "{\"path\":\"" + png + "\"}\n");
  ASSERT_EQ(served.status, 0) << served.err;
  // The resident run is not given --compact, so the two outputs are compared only after both went
  // through normalise_records.
  EXPECT_EQ(normalise_records(served.out), normalise_records(r.out));

  // --no-ml: no image head, no model versions.
  ProcessResult no_ml = home.run({"classify", "--no-ml", "--compact", png});
  ASSERT_EQ(no_ml.status, 0) << no_ml.err;
  // The head's files are still in the cache at this point, so the empty object comes from the flag
  // and not from a missing model.
  EXPECT_THAT(no_ml.out, HasSubstr(R"("model_versions":{})"));
  EXPECT_THAT(no_ml.out, Not(HasSubstr("clip:")));
}

TEST(ImageHeadClassify, AFailingRunIsAnErrorVoteAndTextsAreUntouched) {
  Home home;
  fs::create_directories(home.models());
  // A "CLIP model" that takes other inputs: it loads, and every run fails.
  vesk::test_support::lay_clip(home.models(), "vision_echo.onnx");
  ProcessResult r = home.run({"classify", "--offline", "--compact", data_path("images/ref.png").string()});
  // A failing model does not fail the command: the error is carried as a vote inside the record,
  // and the status stays 0.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"({"stage":"B-image","signal":"error:)"));
  EXPECT_THAT(r.out, HasSubstr(R"("model_versions":{"img":"clip-vit-base-patch32@int8"})"));
  // The model is still listed under model_versions because it loaded, but with no successful run
  // there is no embedding to write.
  EXPECT_THAT(r.out, Not(HasSubstr(R"("image":{)")));
}

TEST(ImageHeadLoad, UnavailableModelIsAWarning) {
  Home home;
  fs::create_directories(home.models());
  vesk::test_support::lay_vision_tower(home.models(), "vision_fixed.onnx");
  // A custom taxonomy (so no compiled-in asset can serve it), no prompt cache, no text tower.
  write_file(home.models() / "taxonomy.json",
             R"({"version":"1","categories":[{"id":"photo","modality":"image","threshold":0.5,)"
             R"("clip_prompts":["a photo"]}]})");
  // Plain text is enough to bring out the warning, because the image model is loaded even when no
  // image is given.
  ProcessResult r = home.run({"classify", "--offline", "--compact", "--text", "hello"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Exact equality fixes the order as well: text model, image model, then OCR.
  EXPECT_EQ(r.err,
            "warning: text model not downloaded (run `vesk models download`)\n"
            "warning: image model unavailable: " + kAbsentTower + "\n"
            "warning: ocr models not downloaded (run `vesk models download`)\n");
}

TEST(ImageHeadDoctor, RunsTheImagePipelineSelfTest) {
  Home home;
  lay_fixed_head(home.models());
  // Added up over the file list of the model's spec, so the expected size follows the generated
  // towers. Each listed file must have been laid, as file_size throws for one that does not exist.
  uintmax_t clip_bytes = 0;
  for (const auto& f : vesk::models::mobileclip2_spec().files) {
    clip_bytes += fs::file_size(home.models() / std::string(f.name));
  }
  // This Home has no runtime library of its own, so the one beside the built program is the one
  // reported.
  const fs::path runtime = fs::path(VESK_BINARY).parent_path() / "libonnxruntime.so";
  ProcessResult r = home.run({"doctor"});
  ASSERT_EQ(r.status, 0) << "missing models never fail the check: " << r.err;
  // Unlike classify, doctor prints its warnings inside the report on standard output, which leaves
  // standard error empty.
  EXPECT_EQ(r.err, "");
  // The escapes are the UTF-8 bytes of an arrow and an ellipsis. Each is followed by a space,
  // which matters when editing: a hex escape also swallows any hex digits directly after it.
  EXPECT_EQ(r.out,
            "vesk doctor\n"
            "  model cache : " + home.models().string() + "\n"
            "  onnxruntime-1.24.2       present (" + megabytes(fs::file_size(runtime)) + " MB)\n"
            "  embeddinggemma-300m      MISSING\n"
            "  mobileclip2-s2           present (" + megabytes(clip_bytes) + " MB)\n"
            "  ppocrv6-mobile           MISSING\n"
            "  tesseract                MISSING\n"
            "  qwen3.5-0.8b             not downloaded (optional)\n"
            "  \xE2\x86\x92 run `vesk models download` (or any classify, which auto-downloads)\n" +
            kDoctorModulesLoaded +
            "  loading pipeline \xE2\x80\xA6 ok (text-ml=false, image-ml=true, ocr=false)\n"
            "  warning: text model not downloaded (run `vesk models download`)\n"
            "  warning: ocr models not downloaded (run `vesk models download`)\n"
            "  self-test: secret detection \xE2\x80\xA6 ok\n"
            "  self-test: url detection \xE2\x80\xA6 ok\n"
            "  self-test: image pipeline \xE2\x80\xA6 ok\n"
            "  all checks passed.\n");
}

TEST(ImageHeadEval, TitleCountsTheImageHeadAsMl) {
  Home home;
  lay_fixed_head(home.models());
  const fs::path manifest = home.path() / "manifest.json";
  write_file(manifest, R"({"items":[{"path":")" + data_path("images/ref.png").string() +
                           R"(","kind":"image","gold":{"primary":"screenshot"}}]})");
  ProcessResult r = home.run({"eval", "--offline", manifest.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // ml=true although no text model was laid, so the image head alone is enough to set it.
  EXPECT_THAT(r.out, StartsWith("# vesk eval \u2014 " + manifest.string() + " (1 items, ml=true, ocr=false)\n"));
}

// The last parameter holds whatever follows the three fixed lines, either the embedding report or
// an error, so one helper serves runs that succeed and runs that stop early.
std::string bake_progress(size_t rows, const std::string& embedded) {
  return "prompt bank: " + std::to_string(rows) + " rows\nfingerprint: " + builtin_fingerprint() +
         "\nembedding with the text tower (this loads 254 MB)...\n" + embedded;
}

TEST(PromptsBake, WritesTheDocumentToStandardOutputOrAFile) {
  Home home;
  fs::create_directories(home.models());
  vesk::test_support::lay_text_tower(home.models(), "text_echo.onnx");

  ProcessResult out = home.run({"prompts", "bake"});
  ASSERT_EQ(out.status, 0) << out.err;
  // The 8 is the output width of the generated text_echo tower. Using another tower means changing
  // it here and in the cache_document_serves check below.
  EXPECT_EQ(out.err, bake_progress(60, "embedded: 60 rows x 8\n"));
  ASSERT_EQ(lines_of(out.out).size(), 1u);
  ASSERT_EQ(out.out.back(), '\n');
  // The newline is added only when printing and is not part of the document. Without it, doc can
  // be compared directly with what --out writes.
  const std::string doc = out.out.substr(0, out.out.size() - 1);
  Result<models::CacheDocument> parsed = models::parse_cache_document(doc, kPromptCacheForm);
  ASSERT_TRUE(parsed) << parsed.error();
  // Parsing and writing again must give the same bytes, so the program prints the document in
  // exactly the writer's form.
  EXPECT_EQ(doc, models::write_cache_document(*parsed, kPromptCacheForm));
  // Asks whether the document would be accepted for this fingerprint, model, row count and width.
  // The model named is the vision tower, although the text tower did the embedding.
  EXPECT_TRUE(models::cache_document_serves(*parsed, builtin_fingerprint(),
                                            "mobileclip2-s2@fp16-vision", 60, 8));
  EXPECT_FALSE(fs::exists(home.models() / kPromptCacheFileName)) << "baking writes no cache file";

  // --out replaces an existing file with exactly the document.
  const fs::path file = home.path() / "prompts.json";
  // If the file were written over without being cut to length, the rest of this filler would
  // remain after a shorter document.
  write_file(file, std::string(1'000'000, 'x'));
  ProcessResult to_file = home.run({"prompts", "bake", "--out", file.string()});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(to_file.err, bake_progress(60, "embedded: 60 rows x 8\nbaked " +
                                               std::to_string(doc.size()) + " bytes -> " +
                                               file.string() + "\n"));
  EXPECT_EQ(read_whole_file(file), doc);

  // A folder that does not exist is not created.
  const fs::path missing = home.path() / "no-such-folder" / "p.json";
  ProcessResult failed = home.run({"prompts", "bake", "--out", missing.string()});
  // The command line itself is valid, so the status is 1 and not the 2 of an argument error.
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  // The embedding line comes before the error because the file is written only once all rows are
  // embedded.
  EXPECT_EQ(failed.err, bake_progress(60, "embedded: 60 rows x 8\nerror: write " +
                                              missing.string() + ": " + os_text(ENOENT) + "\n"));
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST(PromptsBake, OutReplacesTheContentBehindLinksAndWritesIntoStandardOutput) {
  Home home;
  fs::create_directories(home.models());
  vesk::test_support::lay_text_tower(home.models(), "text_echo.onnx");
  const std::string doc = home.run({"prompts", "bake"}).out;
  ASSERT_FALSE(doc.empty());
  const std::string json = doc.substr(0, doc.size() - 1);

  // A link keeps pointing at its file, whose content is replaced.
  const fs::path target = home.path() / "asset.json";
  const fs::path link = home.path() / "link.json";
  write_file(target, "old");
  fs::create_symlink(target, link);
  ProcessResult linked = home.run({"prompts", "bake", "--out", link.string()});
  ASSERT_EQ(linked.status, 0) << linked.err;
  // Fails if the new content is put in place by renaming a file over the link, which would leave a
  // regular file here and the old content in the target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_whole_file(target), json);

  // Standard output is written into, never replaced: the document alone, without a newline.
  ProcessResult out = home.run({"prompts", "bake", "--out", "/dev/stdout"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, json);
  // The size report goes to standard error, so it cannot end up inside the document on standard
  // output.
  EXPECT_THAT(out.err, HasSubstr("\nbaked " + std::to_string(json.size()) + " bytes -> /dev/stdout\n"));
}

TEST(PromptsBake, Errors) {
  Home home;
  fs::create_directories(home.models());
  // No text tower: the first three progress lines, then the error.
  ProcessResult absent = home.run({"prompts", "bake"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.out, "");
  // Row count and fingerprint still appear, as the prompt bank is built before the text tower is
  // needed.
  EXPECT_EQ(absent.err, bake_progress(60, "error: " + kAbsentTower + "\n"));

  // An invalid custom taxonomy: its warning, then the built-in prompts are baked.
  vesk::test_support::lay_text_tower(home.models(), "text_echo.onnx");
  write_file(home.models() / "taxonomy.json", "{");
  ProcessResult fallback = home.run({"prompts", "bake", "--out", (home.path() / "p.json").string()});
  EXPECT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_THAT(fallback.err, StartsWith("warning: ignoring invalid "));
  // The leading newline makes the progress text start on a fresh line after the warning. It
  // contains the built-in fingerprint, which shows that the built-in prompts were used.
  EXPECT_THAT(fallback.err, HasSubstr("\n" + bake_progress(60, "embedded: 60 rows x 8\n")));

  // A taxonomy without image prompts: the error alone, no progress line.
  write_file(home.models() / "taxonomy.json",
             R"({"version":"1","categories":[{"id":"note","modality":"text","threshold":0.5,)"
             R"("clip_prompts":["not an image prompt"]}]})");
  // This taxonomy is valid, so nothing falls back to the built-in one. Its only category is for
  // text, and prompts there do not count as image prompts.
  ProcessResult no_prompts = home.run({"prompts", "bake"});
  EXPECT_EQ(no_prompts.status, 1);
  EXPECT_EQ(no_prompts.out, "");
  EXPECT_EQ(no_prompts.err, "error: taxonomy has no clip_prompts\n");

  // A runtime that cannot start fails first: no taxonomy warning.
  write_file(home.models() / "taxonomy.json", "{");
  // A library in the model folder is used ahead of the one beside the program, so this step has to
  // stay last: later runs in this Home could not start the runtime.
  write_file(home.models() / "libonnxruntime.so", "not a library");
  ProcessResult no_runtime = home.run({"prompts", "bake"});
  EXPECT_EQ(no_runtime.status, 1);
  EXPECT_EQ(no_runtime.out, "");
  EXPECT_THAT(no_runtime.err, StartsWith("error: "));
  // The taxonomy was made invalid again just above, so a warning would show up here if it were
  // read before the runtime starts.
  EXPECT_THAT(no_runtime.err, Not(HasSubstr("warning")));
  EXPECT_EQ(lines_of(no_runtime.err).size(), 1u);
}

}  // namespace image_head_e2e_test
}  // namespace vesk::e2e
