// The image head on tiny generated models: loading from a model cache directory (prompt
// embeddings from the cache file or the text tower, CLIP's tokenised prompts), the exact input
// tensor, scoring end to end, baking, and the errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/fs.h"
#include "image_head/image_head.h"
#include "image_head/image_head_test_support.h"
#include "image_head/preprocess.h"
#include "image_head/prompt_cache.h"
#include "onnx/onnx_test_support.h"
#include "support/image_files.h"

namespace vesk {
namespace image_head_test {

namespace fs = std::filesystem;
using test_support::image_category;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The tests compare this text in full with the error from loading, embedding and baking when the
// text tower is missing, so a change of wording there has to be made here as well.
constexpr std::string_view kAbsentTower =
    "mobileclip2-s2.text.onnx is absent. It ships only for custom taxonomies; run `vesk models "
    "download` after overriding taxonomy.json";

// photo (rows 0, 1), shot (row 2); tags people (3), animal (4); background (5).
Taxonomy small_taxonomy() {
  // Six prompts in all: two for photo, one for shot, one for each tag and one for the background.
  // The logits handed to write_cache follow the row order above, not the order of the
  // initialisers, where the background prompt stands before the tags.
  Taxonomy t;
  t.categories = {image_category("photo", {"a photo", "the cat"}), image_category("shot", {"a screen"})};
  t.image_tags = ImageTagBank{0.6f, 10.0f, {"a texture"}, {{"people", {"a face"}}, {"animal", {"a dog"}}}};
  return t;
}

// The bank is used without checking the result, so t must be a taxonomy that build_prompt_bank
// accepts. An empty one does not belong here.
std::string fingerprint_of(const Taxonomy& t) { return prompt_fingerprint(build_prompt_bank(t)->prompts); }

// A cache file whose rows make the fixed tower's logit of row r equal logits[r] (the tower's
// embedding is [1, 0, 0, 0]).
void write_cache(const fs::path& dir, const Taxonomy& t, const std::vector<float>& logits,
                 std::string model = std::string(kPromptCacheModel), size_t extra_rows = 0) {
  // With the default model and no extra rows the document matches what the loader looks for. The
  // stale file test changes one of these properties at a time.
  models::CacheDocument c{fingerprint_of(t), std::move(model), {}, {}};
  for (size_t r = 0; r < logits.size() + extra_rows; ++r) {
    // Only the first value meets the tower's [1, 0, 0, 0], so the product is logits[r] / 100, and
    // the logit scale of 100 brings it back: 24.5 is stored as 0.245 and scores 24.5. The 0.5 adds
    // nothing to the product but keeps a row with logit 0 from being all zeros. Rows past the
    // given logits count as logit 0.
    c.rows.push_back({r < logits.size() ? logits[r] / 100.0f : 0.0f, 0.5f, 0.0f, 0.0f});
  }
  test_support::write_file(dir / kPromptCacheFileName, models::write_cache_document(c, kPromptCacheForm));
}

// Every sample has the same value, so resizing and cropping leave the picture's content alone and
// a test can choose any size.
Image grey(uint32_t w, uint32_t h, uint8_t v = 128) {
  Image img(w, h);
  std::fill(img.u8().begin(), img.u8().end(), v);
  return img;
}

// GoogleTest builds a new fixture for each test, so each starts with its own empty model directory
// and no cache file written by one test can serve another. The runtime is started in SetUp, before
// any model is loaded.
class ImageHeadTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::start_test_runtime(); }
  TempDir cache;
  const fs::path& dir() const { return cache.path(); }
};

// No text tower is laid here, so the load can only succeed if the cache file is accepted. This is
// the positive counterpart of the stale file test below, which uses the same tower and taxonomy.
TEST_F(ImageHeadTest, FixedTowerScoresWithTheCachedPromptEmbeddings) {
  test_support::lay_vision_tower(dir(), "vision_fixed.onnx");
  const Taxonomy t = small_taxonomy();
  // Rows: photo 0, 0; shot 1 | people 20, animal 24.5 | background 0.
  write_cache(dir(), t, {0.0f, 0.0f, 1.0f, 20.0f, 24.5f, 0.0f});
  Result<ImageHead> head = load_image_head(dir(), t);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->version, "mobileclip2-s2@fp16-vision");
  ASSERT_TRUE(std::holds_alternative<VisionTower>(head->model));
  EXPECT_EQ(std::get<VisionTower>(head->model).dim, 4u);

  Result<ImageHeadScores> s = score_image(*head, grey(31, 17));
  ASSERT_TRUE(s) << s.error();
  // The softmax runs over the prompts of all categories and a category adds up its own. Photo has
  // two prompts at logit 0, giving 1 + 1, and shot has one at logit 1, giving e: photo gets 2 / (2
  // + 2.718) = 0.424 and shot the remaining 0.576.
  const double photo = 2 / (2 + std::exp(1.0));
  ASSERT_EQ(s->votes.size(), 2u);
  EXPECT_EQ(s->votes[0].signal, "clip:photo");
  EXPECT_NEAR(s->votes[0].score, photo, 1e-5);
  EXPECT_EQ(s->votes[0].stage, Stage::BImage);
  EXPECT_EQ(s->votes[1].signal, "clip:shot");
  EXPECT_NEAR(s->votes[1].score, 1 - photo, 1e-5);
  EXPECT_THAT(s->tags, ElementsAre("animal")) << "people dropped: animal beats it by 4.5";
  EXPECT_THAT(s->embedding, ElementsAre(1.0f, 0.0f, 0.0f, 0.0f));
  // Loading neither needed the text tower nor put one in the directory.
  EXPECT_FALSE(fs::exists(dir() / kTextTowerFileName));
}

// Each case spoils one property of a file that would otherwise be used. Without a text tower to
// fall back on, a refused file shows up as the absent tower error, while a file wrongly accepted
// would make the load succeed.
TEST_F(ImageHeadTest, StaleCacheFilesAreNeverUsed) {
  test_support::lay_vision_tower(dir(), "vision_fixed.onnx");
  const Taxonomy t = small_taxonomy();
  // The values do not matter here, only that there are six of them, one for each prompt.
  const std::vector<float> logits = {1, 1, 1, 1, 1, 1};
  struct Case {
    const char* what;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"the text tower's model", [&] { write_cache(dir(), t, logits, "mobileclip2-s2@fp32-text"); }},
      {"one row more", [&] { write_cache(dir(), t, logits, std::string(kPromptCacheModel), 1); }},
      {"one row less", [&] { write_cache(dir(), t, {1, 1, 1, 1, 1}); }},
      {"other prompts",
       [&] {
         Taxonomy other = t;
         // One trailing space is enough to change the fingerprint. The number of rows, their width
         // and the model still match, so the fingerprint alone has to give the file away.
         other.categories[0].clip_prompts[0] += " ";
         write_cache(dir(), other, logits);
       }},
      {"a second document",
       [&] {
         write_cache(dir(), t, logits);
         std::string doc = test_support::read_whole_file(dir() / kPromptCacheFileName);
         // Each half is a usable document by itself, so a parser that stopped after the first one
         // would accept the file.
         test_support::write_file(dir() / kPromptCacheFileName, doc + doc);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one directory, so the file has to be written anew before each load.
    c.write();
    // The compiled-in asset holds the built-in prompts only, so the text tower is asked for.
    Result<ImageHead> head = load_image_head(dir(), t);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), kAbsentTower);
  }
}

TEST_F(ImageHeadTest, TextTowerEmbedsOnceAndTheCacheFileServesLaterLoads) {
  test_support::lay_vision_tower(dir(), "vision_fixed8.onnx");
  test_support::lay_text_tower(dir(), "text_echo.onnx");
  const Taxonomy t = small_taxonomy();
  Result<ImageHead> first = load_image_head(dir(), t);
  ASSERT_TRUE(first) << first.error();
  // This refers into first, which therefore has to live until the last comparison of the test.
  const VisionTower& tower = std::get<VisionTower>(first->model);
  EXPECT_EQ(tower.dim, 8u);
  // The embeddings lie in one flat array, row after row: six prompts of 8 values each.
  EXPECT_EQ(tower.prompt_embeds.size(), 6u * 8u);

  Result<std::string> file = read_file(dir() / kPromptCacheFileName);
  ASSERT_TRUE(file) << file.error();
  Result<models::CacheDocument> cached = models::parse_cache_document(*file, kPromptCacheForm);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(cached->fingerprint, fingerprint_of(t));
  // The rows are labelled with the vision tower's version although the text tower produced them. A
  // file that names the text model is refused, as the stale file test shows.
  EXPECT_EQ(cached->model, "mobileclip2-s2@fp16-vision");
  EXPECT_EQ(cached->rows, models::split_rows(tower.prompt_embeds, 8));
  EXPECT_EQ(*file, models::write_cache_document(*cached, kPromptCacheForm))
      << "compact, no final newline";

  // With the text tower gone, the second load has only the cache file to go by. The exact
  // comparison below also shows that writing the floats as text and reading them back loses
  // nothing.
  fs::remove(dir() / kTextTowerFileName);
  Result<ImageHead> second = load_image_head(dir(), t);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(std::get<VisionTower>(second->model).prompt_embeds, tower.prompt_embeds);
}

TEST_F(ImageHeadTest, CachedRowsNarrowerThanTheVisionTowerAreRebuilt) {
  // The right prompts and model, but rows of 4 values for a tower whose embeddings have 8: such
  // rows would give every image the same scores.
  test_support::lay_vision_tower(dir(), "vision_fixed8.onnx");
  test_support::lay_text_tower(dir(), "text_echo.onnx");
  const Taxonomy t = small_taxonomy();
  // Fingerprint, model and row count are all right, so only the comparison of the row width with
  // the tower's 8 can reject this file.
  write_cache(dir(), t, {1, 1, 1, 1, 1, 1});
  Result<ImageHead> head = load_image_head(dir(), t);
  ASSERT_TRUE(head) << head.error();
  const VisionTower& tower = std::get<VisionTower>(head->model);
  EXPECT_EQ(tower.dim, 8u);
  // The same prompts are embedded directly, without the cache, to give the rows that the rebuilt
  // head and the rewritten file must both hold.
  Result<PromptEmbeddings> fresh = embed_prompts_with_text_tower(dir(), build_prompt_bank(t)->prompts);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(tower.prompt_embeds, fresh->values);
  Result<models::CacheDocument> rewritten = models::parse_cache_document(
      test_support::read_whole_file(dir() / kPromptCacheFileName), kPromptCacheForm);
  ASSERT_TRUE(rewritten) << rewritten.error();
  EXPECT_EQ(rewritten->rows, models::split_rows(fresh->values, 8));
  // The stale rows scored both categories alike; the prompts' own rows tell them apart.
  Result<ImageHeadScores> s = score_image(*head, grey(8, 8));
  ASSERT_TRUE(s) << s.error();
  // Photo gives no vote at all here, whereas two categories with close scores both give one, as in
  // the fixed tower test.
  ASSERT_EQ(s->votes.size(), 1u);
  EXPECT_EQ(s->votes[0].signal, "clip:shot");
}

TEST_F(ImageHeadTest, AnUnwritableCacheFileIsIgnored) {
  test_support::lay_vision_tower(dir(), "vision_fixed.onnx");
  test_support::lay_text_tower(dir(), "text_echo.onnx");
  // A directory under the cache file's name can be neither read nor written as a file, so the load
  // has to embed the prompts with the text tower and carry on when saving them fails.
  fs::create_directory(dir() / kPromptCacheFileName);
  Result<ImageHead> head = load_image_head(dir(), small_taxonomy());
  ASSERT_TRUE(head) << head.error();
  // The loader must not clear away what stands in the cache file's place.
  EXPECT_TRUE(fs::is_directory(dir() / kPromptCacheFileName));
}

// The echo tower returns [1, the input tensor]; normalised, row[j + 1] / row[0] is value j.
std::vector<float> tensor_seen(const ImageHead& head, const Image& img) {
  // For a tensor t the embedding is [1/n, t/n], where n is the length of the tower's output, so
  // dividing by the first value cancels n. EXPECT is used because a fatal ASSERT needs a function
  // that returns void. On failure the result is empty, and the callers' size checks catch that
  // before they index it.
  Result<ImageHeadScores> s = score_image(head, img);
  EXPECT_TRUE(s) << s.error();
  std::vector<float> t;
  if (!s || s->embedding.empty()) return t;
  for (size_t j = 1; j < s->embedding.size(); ++j) t.push_back(s->embedding[j] / s->embedding[0]);
  return t;
}

TEST_F(ImageHeadTest, VisionTowerReceivesThePlanarTensorOfTheDecodedImage) {
  test_support::lay_vision_tower(dir(), "vision_echo.onnx");
  const Taxonomy t = small_taxonomy();
  // The scores are of no interest here. The file only lets the head load without a text tower.
  write_cache(dir(), t, {0, 0, 0, 0, 0, 0});
  Result<ImageHead> head = load_image_head(dir(), t);
  ASSERT_TRUE(head) << head.error();

  // A 300 × 256 RGBA PNG: no resize, the square starts at column 22. Alpha is 0 in the left
  // half: those pixels count with their stored colour.
  const int w = 300, h = 256;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t((i * 13 + i / 7) % 256);
  for (int y = 0; y < h; ++y) {
    // This replaces the alpha bytes that the pattern above has just filled in, so it has to come
    // second. Columns 0 to 149 become transparent, which after the crop are tensor columns 0 to
    // 127, so both kinds of pixel are compared.
    for (int x = 0; x < w; ++x) rgba[(size_t(y) * w + x) * 4 + 3] = x < w / 2 ? 0 : 255;
  }
  std::string png;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size_t(size));
      },
      &png, w, h, 4, rgba.data(), w * 4);
  Result<Image> img = decode_image({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
  ASSERT_TRUE(img) << img.error();

  const std::vector<float> seen = tensor_seen(*head, *img);
  ASSERT_EQ(seen.size(), 3u * 256 * 256);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 256; y += 5) {
      for (int x = 0; x < 256; x += 3) {
        // The file is interleaved and the tensor planar, with 256 × 256 = 65536 values per
        // channel. For c = 1, y = 5, x = 3 the tensor index is 65536 + 1280 + 3 = 66819 and the
        // byte is (1500 + 22 + 3) * 4 + 1 = 6101. The offset 22 is (300 - 256) / 2. Values are
        // only scaled to [0, 1], with no mean taken off.
        const float want = float(rgba[(size_t(y) * w + 22 + x) * 4 + c]) / 255.0f;
        ASSERT_NEAR(seen[size_t(c) * 65536 + size_t(y) * 256 + x], want, 1e-6)
            << "channel " << c << " at " << x << "," << y;
      }
    }
  }
  // Any other size: the tensor is the preprocessing of the image at 256.
  const Result<Image> small_image =
      test_support::decode_image_at(std::filesystem::path(VESK_TEST_DATA) / "images" / "ref.png");
  ASSERT_TRUE(small_image) << small_image.error();
  const Image& small = *small_image;
  // This part checks that the head hands the preprocessed tensor to the model unchanged. It says
  // nothing about whether the resizing itself is right.
  const std::vector<float> want = preprocess_image(small, kMobileClipPreprocess);
  const std::vector<float> got = tensor_seen(*head, small);
  ASSERT_EQ(got.size(), want.size());
  // The step of 97 shares no factor with 256, so the samples move across columns and rows in all
  // three channels instead of staying in one column.
  for (size_t i = 0; i < want.size(); i += 97) ASSERT_NEAR(got[i], want[i], 1e-6) << i;
}

// "the cat": <|startoftext|> the</w> c a t</w> <|endoftext|> with the test tokenizer's ids
// (its end token 515 is not the filler 49407).
const std::vector<int64_t> kTheCat = {514, 513, 99, 97, 372, 515};

TEST_F(ImageHeadTest, ClipTokenisesPromptsOnceAndFeedsAllThreeInputs) {
  test_support::lay_clip(dir(), "clip_echo.onnx");
  Taxonomy t;
  std::string long_prompt;
  // This gives 100 one-letter words, well past the 77 tokens a row can hold once the start and end
  // tokens are added.
  for (int i = 0; i < 100; ++i) long_prompt += "x ";
  // Rows: photo "the cat" (6 tokens); shot "a dog x" (7) | people long (77) | background "bg" (4).
  t.categories = {image_category("photo", {"the cat"}), image_category("shot", {"a dog x"})};
  t.image_tags = ImageTagBank{0.6f, 10.0f, {"bg"}, {{"people", {long_prompt}}}};
  Result<ImageHead> head = load_image_head(dir(), t);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->version, "clip-vit-base-patch32@int8");
  ASSERT_TRUE(std::holds_alternative<FullModel>(head->model));
  const FullModel& full = std::get<FullModel>(head->model);
  ASSERT_EQ(full.width, 77u) << "the long prompt is cut to 77 tokens";
  ASSERT_EQ(full.input_ids.size(), 4u * 77);
  auto row = [&](const std::vector<int64_t>& v, size_t r) {
    return std::vector<int64_t>(v.begin() + ptrdiff_t(r * 77), v.begin() + ptrdiff_t((r + 1) * 77));
  };
  // Past a prompt's tokens the ids hold the fill value and the mask holds 0. "the cat" has 6
  // tokens, so 71 places are filling.
  std::vector<int64_t> want_ids(77, kClipFillId), want_mask(77, 0);
  std::copy(kTheCat.begin(), kTheCat.end(), want_ids.begin());
  std::fill(want_mask.begin(), want_mask.begin() + 6, 1);
  EXPECT_EQ(row(full.input_ids, 0), want_ids);
  EXPECT_EQ(row(full.attention_mask, 0), want_mask);
  const std::vector<int64_t> cut = row(full.input_ids, 2);
  EXPECT_EQ(cut.front(), 514);
  EXPECT_EQ(cut[76], 515) << "the prompt's last tokens are dropped, the end token stays";
  // In the test tokenizer a letter that ends a word has its byte value plus 256, so x</w> is 120 +
  // 256 = 376. Start token, 75 words and end token make up the 77.
  EXPECT_EQ(std::count(cut.begin(), cut.end(), 120 + 256), 75) << "75 of the 100 x</w>";
  EXPECT_EQ(row(full.attention_mask, 2), std::vector<int64_t>(77, 1));

  Result<ImageHeadScores> s = score_image(*head, grey(64, 64));
  ASSERT_TRUE(s) << s.error();
  // The embedding echoes the pixel channel means, then the ids and the mask as given.
  ASSERT_EQ(s->embedding.size(), 3u + 2 * 4 * 77);
  for (int c = 0; c < 3; ++c) {
    // The picture is a uniform 128, so each channel's mean equals the normalised value of a single
    // pixel.
    EXPECT_NEAR(s->embedding[size_t(c)],
                (128.0f / 255.0f - kClipPreprocess.mean[size_t(c)]) / kClipPreprocess.std[size_t(c)], 1e-5);
  }
  for (size_t i = 0; i < full.input_ids.size(); ++i) {
    ASSERT_EQ(s->embedding[3 + i], float(full.input_ids[i])) << i;
    ASSERT_EQ(s->embedding[3 + full.input_ids.size() + i], float(full.attention_mask[i])) << i;
  }
  // The logits are the token counts, used unscaled: softmax(6, 7) over the categories, and
  // people against the background at 77 - 4.
  const double shot = 1 / (1 + std::exp(-1.0));
  ASSERT_EQ(s->votes.size(), 2u);
  EXPECT_NEAR(s->votes[0].score, 1 - shot, 1e-5);
  EXPECT_NEAR(s->votes[1].score, shot, 1e-5);
  EXPECT_THAT(s->tags, ElementsAre("people"));
}

// The image embedding is an optional output of a CLIP model. Without it the votes still come from
// the logits and the embedding stays empty, with no error.
TEST_F(ImageHeadTest, ClipWithoutImageEmbedsGivesVotesAndNoEmbedding) {
  test_support::lay_clip(dir(), "clip_no_embeds.onnx");
  Taxonomy t;
  t.categories = {image_category("photo", {"the cat"}), image_category("shot", {"a dog x"})};
  Result<ImageHead> head = load_image_head(dir(), t);
  ASSERT_TRUE(head) << head.error();
  Result<ImageHeadScores> s = score_image(*head, grey(5, 9));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->votes.size(), 2u);
  EXPECT_THAT(s->embedding, IsEmpty());
}

// Each block has a directory of its own, so files laid for one case cannot affect the next.
TEST_F(ImageHeadTest, LoadAndRunErrors) {
  const Taxonomy t = small_taxonomy();
  {
    SCOPED_TRACE("a vision tower that is no model");
    TempDir d;
    const models::ModelSpec& spec = models::mobileclip2_spec();
    // The file has exactly the smallest size the spec allows, and the tokenizer beside it is
    // usable, so the error has to come from loading the model.
    test_support::make_file(d.path() / spec.files[0].name, spec.files[0].min_size);
    test_support::lay_padded_json(test_support::image_head_data("clip_tokenizer.json"),
                                  d.path() / spec.files[1].name, spec.files[1].min_size);
    Result<ImageHead> head = load_image_head(d.path(), t);
    ASSERT_FALSE(head);
    EXPECT_THAT(head.error(), StartsWith("load " + (d.path() / spec.files[0].name).string() + ": "));
  }
  {
    SCOPED_TRACE("a CLIP tokenizer that does not load");
    TempDir d;
    test_support::lay_clip(d.path(), "clip_echo.onnx");
    const fs::path tok = d.path() / models::clip_b32_spec().files[1].name;
    // This overwrites the tokenizer that lay_clip put there, so it has to come after that call.
    // Whitespace is valid JSON, so the parser reads through all of it and fails only at the end of
    // the file, where the object is still open.
    test_support::write_file(tok, "{" + std::string(600'000, ' '));
    Result<ImageHead> head = load_image_head(d.path(), t);
    ASSERT_FALSE(head);
    EXPECT_THAT(head.error(), StartsWith("load " + tok.string() + ": EOF while parsing"));
  }
  {
    SCOPED_TRACE("no image prompts");
    TempDir d;
    test_support::lay_vision_tower(d.path(), "vision_fixed.onnx");
    // A default taxonomy has no categories. The vision tower is in place, so the lack of prompts
    // is the only thing that can fail.
    Taxonomy none;
    Result<ImageHead> head = load_image_head(d.path(), none);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), "taxonomy has no clip_prompts");
  }
  {
    SCOPED_TRACE("a CLIP file that takes other inputs fails each run with the runtime's text");
    TempDir d;
    test_support::lay_clip(d.path(), "vision_echo.onnx");
    Result<ImageHead> head = load_image_head(d.path(), t);
    // The load does not compare the model's inputs with the ones CLIP is fed, so the mismatch
    // appears only when an image is scored.
    ASSERT_TRUE(head) << head.error();
    Result<ImageHeadScores> s = score_image(*head, grey(8, 8));
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error(), HasSubstr("input_ids"));
    EXPECT_THAT(s.error(), ::testing::Not(StartsWith("error")));
  }
}

TEST_F(ImageHeadTest, TextTowerRowsArePaddedTokenIdsNormalised) {
  test_support::lay_text_tower(dir(), "text_echo.onnx");
  // "a": <|startoftext|> a</w> <|endoftext|>, then pad id 0; the tower adds 1 to each id.
  Result<PromptEmbeddings> e = embed_prompts_with_text_tower(dir(), std::vector<std::string>{"a", "the cat"});
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->dim, 8u);
  ASSERT_EQ(e->values.size(), 16u);
  // Divides by the Euclidean length. The sum is complete before the first value changes, so every
  // value is divided by the same number.
  auto normalised = [](std::vector<float> v) {
    float sum = 0.0f;
    for (float x : v) sum += x * x;
    for (float& x : v) x /= std::sqrt(sum);
    return v;
  };
  // The ids 514, 353, 515 each gain 1 in the tower, and the padding id 0 becomes 1. The padding
  // therefore counts towards the length too.
  const std::vector<float> a = normalised({515, 354, 516, 1, 1, 1, 1, 1});
  const std::vector<float> cat = normalised({515, 514, 100, 98, 373, 516, 1, 1});
  for (size_t j = 0; j < 8; ++j) {
    EXPECT_NEAR(e->values[j], a[j], 1e-6) << j;
    EXPECT_NEAR(e->values[8 + j], cat[j], 1e-6) << j;
  }
}

// The steps build on each other in one directory: first nothing is there, then a tower with an
// unsuitable output, then that same tower without its tokenizer.
TEST_F(ImageHeadTest, TextTowerErrors) {
  Result<PromptEmbeddings> absent = embed_prompts_with_text_tower(dir(), std::vector<std::string>{"a"});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), kAbsentTower);

  test_support::lay_text_tower(dir(), "text_flat.onnx");
  Result<PromptEmbeddings> flat = embed_prompts_with_text_tower(dir(), std::vector<std::string>{"a"});
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error(), "unexpected text embed shape");

  // The unsuitable tower is still in place, yet the tokenizer's error is the one reported, so the
  // tokenizer is loaded before the tower's output shape is judged.
  fs::remove(dir() / models::mobileclip2_spec().files[1].name);
  Result<PromptEmbeddings> no_tok = embed_prompts_with_text_tower(dir(), std::vector<std::string>{"a"});
  ASSERT_FALSE(no_tok);
  EXPECT_THAT(no_tok.error(),
              StartsWith("load " + (dir() / "mobileclip2-s2.tokenizer.json").string() + ": "));
}

TEST_F(ImageHeadTest, BakeGivesTheDocumentOfTheBuiltInPrompts) {
  test_support::lay_text_tower(dir(), "text_echo.onnx");
  Result<std::string> doc = bake_prompt_cache(dir(), builtin_taxonomy());
  ASSERT_TRUE(doc) << doc.error();
  Result<models::CacheDocument> c = models::parse_cache_document(*doc, kPromptCacheForm);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*doc, models::write_cache_document(*c, kPromptCacheForm));
  // The built-in taxonomy gives 60 prompts and the echo tower 8 values for each. A change to the
  // built-in prompts that alters their number has to be followed here.
  EXPECT_TRUE(models::cache_document_serves(
      *c, prompt_fingerprint(build_prompt_bank(builtin_taxonomy())->prompts),
      "mobileclip2-s2@fp16-vision", 60, 8));
  for (size_t r = 0; r < c->rows.size(); ++r) {
    float sum = 0.0f;
    for (float v : c->rows[r]) sum += v * v;
    EXPECT_NEAR(sum, 1.0f, 1e-5) << "row " << r;
  }
  // And it serves the built-in taxonomy with the vision tower.
  test_support::write_file(dir() / kPromptCacheFileName, *doc);
  // Without the text tower the loader cannot embed the prompts itself and needs rows that are
  // already made.
  fs::remove(dir() / kTextTowerFileName);
  test_support::lay_vision_tower(dir(), "vision_fixed8.onnx");
  Result<ImageHead> head = load_image_head(dir(), builtin_taxonomy());
  EXPECT_TRUE(head) << head.error();
}

TEST_F(ImageHeadTest, BakeErrors) {
  Taxonomy none;
  // Neither prompts nor tower are present, and the missing prompts are what is reported, so they
  // are checked first. The second call has prompts and gets as far as the missing tower.
  Result<std::string> no_prompts = bake_prompt_cache(dir(), none);
  ASSERT_FALSE(no_prompts);
  EXPECT_EQ(no_prompts.error(), "taxonomy has no clip_prompts");
  Result<std::string> no_tower = bake_prompt_cache(dir(), builtin_taxonomy());
  ASSERT_FALSE(no_tower);
  EXPECT_EQ(no_tower.error(), kAbsentTower);
}

}  // namespace image_head_test
}  // namespace vesk
