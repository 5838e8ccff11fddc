// The vision-language runtime and greedy generation on the tiny scripted model set: prompt
// layout, decoder state, positions, vision patches and features, image splicing, prefix priming,
// stop rules and the errors of a misbehaving model.
#include "labeler/qwen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "labeler/generate.h"
#include "labeler/labeler_test_support.h"
#include "models/model_test_support.h"
#include "onnx/onnx_test_support.h"
#include "support/half_float.h"

namespace vesk::labeler {
namespace qwen_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test_support::LabelerFiles;
using test_support::TempDir;
namespace fs = std::filesystem;

TEST(QwenCache, InitialStateShapeFromTheDeclaredShape) {
  struct Case {
    const char* past;
    std::optional<std::vector<int64_t>> declared;
    std::vector<int64_t> shape;  // empty: the error below
    std::string error;
  };
  const Case cases[] = {
      {"past_conv.0", std::vector<int64_t>{1, 6144, 4}, {1, 6144, 4}, ""},
      {"past_conv.0", std::vector<int64_t>{-1, 6144, 4}, {1, 6144, 4}, ""},
      {"past_recurrent.2", std::vector<int64_t>{-1, 16, 128, 64}, {1, 16, 128, 64}, ""},
      {"past_key_values.3.key", std::vector<int64_t>{-1, 2, -1, 256}, {1, 2, 0, 256}, ""},
      {"past_key_values.3.value", std::vector<int64_t>{1, 2, 0, 256}, {1, 2, 0, 256}, ""},
      {"past_conv.0", std::nullopt, {}, "decoder state input `past_conv.0` missing"},
      {"past_conv.1", std::vector<int64_t>{1, 6144, -1}, {},
       "decoder state input `past_conv.1` declares shape [1, 6144, -1], which leaves open a size "
       "other than the batch and the cached tokens"},
      {"past_recurrent.0", std::vector<int64_t>{-1, 16, -1, 128}, {},
       "decoder state input `past_recurrent.0` declares shape [-1, 16, -1, 128], which leaves open "
       "a size other than the batch and the cached tokens"},
      {"past_key_values.7.key", std::vector<int64_t>{1, 2, 256}, {},
       "decoder state input `past_key_values.7.key` declares shape [1, 2, 256], not 4 sizes with "
       "the cached tokens third"},
      {"past_key_values.7.value", std::vector<int64_t>{1, 2, 5, 256}, {},
       "decoder state input `past_key_values.7.value` declares shape [1, 2, 5, 256], not 4 sizes "
       "with the cached tokens third"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.past);
    auto got = initial_state_shape(c.past, c.declared);
    if (c.shape.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.shape);
    }
  }
}

TEST(QwenPrompt, LayoutWithAndWithoutImagePlaceholders) {
  EXPECT_EQ(build_chat_prompt("SYS", "hello", 0),
            "<|im_start|>system\nSYS<|im_end|>\n<|im_start|>user\nhello<|im_end|>\n"
            "<|im_start|>assistant\n<think>\n\n</think>\n\n");
  EXPECT_EQ(build_chat_prompt("SYS", "Label this image.", 3),
            "<|im_start|>system\nSYS<|im_end|>\n<|im_start|>user\n<|vision_start|>"
            "<|image_pad|><|image_pad|><|image_pad|><|vision_end|>Label this image.<|im_end|>\n"
            "<|im_start|>assistant\n<think>\n\n</think>\n\n");
  EXPECT_THAT(build_chat_prompt("SYS", "x", 3), StartsWith(chat_prefix("SYS")));
}

TEST(QwenPositions, TextAndImageRows) {
  const uint32_t pad = 248056;
  Positions text = mrope_positions({1, 2, 3, 4, 5}, pad, {}, 10);
  EXPECT_THAT(text.rows, ElementsAre(10, 11, 12, 13, 14, 10, 11, 12, 13, 14, 10, 11, 12, 13, 14));
  EXPECT_EQ(text.next, 15u);

  Positions img = mrope_positions({7, 8, pad, pad, pad, pad, pad, pad, 9}, pad, {{1, 2, 3}}, 0);
  EXPECT_THAT(img.rows, ElementsAre(0, 1, 2, 2, 2, 2, 2, 2, 5,    // temporal
                                    0, 1, 2, 2, 2, 3, 3, 3, 5,    // height
                                    0, 1, 2, 3, 4, 2, 3, 4, 5));  // width
  EXPECT_EQ(img.next, 6u);

  // A pad with no grid left is an ordinary token; a block cut short by the end stops there.
  Positions extra = mrope_positions({pad, pad}, pad, {}, 3);
  EXPECT_THAT(extra.rows, ElementsAre(3, 4, 3, 4, 3, 4));
  Positions cut = mrope_positions({pad, pad}, pad, {{1, 2, 2}}, 0);
  EXPECT_THAT(cut.rows, ElementsAre(0, 0, 0, 0, 0, 1));
  EXPECT_EQ(cut.next, 2u);
}

TEST(QwenVision, SizesUnderTheBudget) {
  struct Case {
    uint32_t w, h, want_w, want_h;
  };
  const Case cases[] = {
      {448, 448, 448, 448},
      {4000, 3000, 512, 384},
      {80, 48, 64, 64},      // 2.5 rounds to 2, 1.5 to 2
      {1, 1, 32, 32},
      {640, 480, 512, 384},
      // The rounding alone raises the area above the budget: 936 patches (234 tokens) and 792.
      {100, 3077, 96, 2496},
      {560, 354, 576, 352},
      // Half a block rounds to 0 and is lifted to 32: exactly twice the budget, kept.
      {16, 12544, 32, 12544},
      // An extreme strip keeps its short side at 32 and its long side within twice the budget.
      {1, 1'000'000, 32, 12544},
      {1'000'000, 1, 12544, 32},
      {15, 12000, 32, 12000},  // lifted to 32 but within twice the budget: kept
      {8, 25088, 32, 12544},
  };
  for (const Case& c : cases) {
    auto [w, h] = vision_size(c.w, c.h, 200'704);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
    EXPECT_LE(uint64_t(w) * h, 2 * 200'704u) << c.w << "x" << c.h;
  }
}

// A 64 × 32 image whose red value is the pixel's x and green value its y.
Image coordinate_image(uint32_t w, uint32_t h) {
  Image img(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.u8()[(size_t(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 255;
    }
  }
  return img;
}

float norm(uint8_t v) { return (static_cast<float>(v) / 255.0f - 0.5f) * 2.0f; }

TEST(QwenVision, PatchRowsFollowMergeBlocks) {
  std::vector<float> rows = patch_rows(coordinate_image(64, 32));
  ASSERT_EQ(rows.size(), 8u * 1536);
  // Patch order: block (0,0) = patches at x 0, 16 of rows 0-15 then 16-31; block (0,1) = x 32, 48.
  const uint8_t x0[] = {0, 16, 0, 16, 32, 48, 32, 48};
  const uint8_t y0[] = {0, 0, 16, 16, 0, 0, 16, 16};
  for (size_t q = 0; q < 8; ++q) {
    const float* r = &rows[q * 1536];
    EXPECT_EQ(r[0], norm(x0[q])) << q;
    EXPECT_EQ(r[15], norm(x0[q] + 15)) << q;             // end of the first pixel row
    EXPECT_EQ(r[256], r[0]) << q;                        // second temporal slice of red
    EXPECT_EQ(r[512], norm(y0[q])) << q;                 // green starts
    EXPECT_EQ(r[512 + 16 * 15], norm(y0[q] + 15)) << q;  // green of the patch's last row
    EXPECT_EQ(r[1024], 1.0f) << q;                       // blue 255
    EXPECT_EQ(r[1535], 1.0f) << q;
  }
}

TEST(QwenVision, SplicesFeaturesIntoPlaceholders) {
  const uint32_t pad = 248056;
  std::vector<uint32_t> ids = {5, pad, 6, pad};
  std::vector<float> embeds(4 * kHidden, 0.5f);
  VisionFeatures f;
  f.tokens = 2;
  f.features.assign(2 * kHidden, 1.0f);
  std::fill(f.features.begin() + kHidden, f.features.end(), 2.0f);
  ASSERT_TRUE(splice_image(ids, pad, embeds, f));
  EXPECT_EQ(embeds[0], 0.5f);
  EXPECT_EQ(embeds[kHidden], 1.0f);
  EXPECT_EQ(embeds[2 * kHidden - 1], 1.0f);
  EXPECT_EQ(embeds[2 * kHidden], 0.5f);
  EXPECT_EQ(embeds[3 * kHidden], 2.0f);

  ids.pop_back();
  auto st = splice_image(ids, pad, embeds, f);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "image placeholder count 1 != vision features 2");
}

TEST(QwenGreedy, ArgmaxTiesAndNaN) {
  const uint16_t one = test_support::f32_to_f16(1.0f), two = test_support::f32_to_f16(2.0f);
  const uint16_t nan = 0x7E00, ninf = 0xFC00;
  EXPECT_EQ(argmax_f16(std::vector<uint16_t>{one, two, two}), 1u);
  EXPECT_EQ(argmax_f16(std::vector<uint16_t>{nan, one, nan}), 1u);
  EXPECT_EQ(argmax_f16(std::vector<uint16_t>{ninf, ninf}), 0u);
  EXPECT_EQ(argmax_f16(std::vector<uint16_t>{}), 0u);
}

// A runtime over the tiny models in a temporary folder.
class QwenRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::start_test_runtime(); }

  QwenRuntime load(const LabelerFiles& files, bool vision = true) {
    fs::path dir = tmp_.path() / std::to_string(++count_);
    test_support::lay_labeler_models(dir, files);
    return test_support::value_or_end_test(load_qwen_runtime(dir, vision), "load_qwen_runtime");
  }
  QwenRuntime with_decoder(const std::string& decoder) {
    LabelerFiles f;
    f.decoder = decoder;
    return load(f);
  }
  // The text of these ids, as generation decodes it.
  static std::string text_of(const QwenRuntime& rt, std::vector<uint32_t> ids) {
    auto t = rt.tokenizer.decode(ids, false);
    EXPECT_TRUE(t) << t.error();
    return t ? *t : "";
  }
  // The sum of the run values the scripted decoder accumulates in layer 0's convolution state:
  // mask lengths, runs, tokens, first temporal positions.
  static std::array<float, 4> run_record(const DecoderCache& c) {
    return {onnx::f16_to_f32(c[0].data[0]), onnx::f16_to_f32(c[0].data[1]),
            onnx::f16_to_f32(c[0].data[2]), onnx::f16_to_f32(c[0].data[3])};
  }

  TempDir tmp_;
  int count_ = 0;
};

TEST_F(QwenRuntimeTest, LoadErrorsNameTheFile) {
  fs::path dir = tmp_.path() / "m";
  test_support::lay_labeler_models(dir, {});
  fs::remove(dir / std::string(kVisionFile));
  // Without vision the encoder's file is never opened.
  auto text_only = load_qwen_runtime(dir, false);
  ASSERT_TRUE(text_only) << text_only.error();
  EXPECT_FALSE(text_only->vision);
  EXPECT_EQ(text_only->version, "qwen3.5-0.8b@q4f16");
  auto f = vision_features(*text_only, Image(32, 32), 200'704);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "vision tower not loaded");

  auto with_vision = load_qwen_runtime(dir, true);
  ASSERT_FALSE(with_vision);
  EXPECT_THAT(with_vision.error(), StartsWith("load " + (dir / std::string(kVisionFile)).string() + ": "));

  ASSERT_TRUE(test_support::write_file(dir / std::string(kTokenizerFile), "{not json"));
  auto bad_tok = load_qwen_runtime(dir, false);
  ASSERT_FALSE(bad_tok);
  EXPECT_THAT(bad_tok.error(), StartsWith("load " + (dir / std::string(kTokenizerFile)).string() + ": "));
  // A session that fails is what is reported when the tokenizer fails as well.
  auto both = load_qwen_runtime(dir, true);
  ASSERT_FALSE(both);
  EXPECT_THAT(both.error(), StartsWith("load " + (dir / std::string(kVisionFile)).string() + ": "));

  fs::remove(dir / std::string(kDecoderFile));
  auto no_decoder = load_qwen_runtime(dir, false);
  ASSERT_FALSE(no_decoder);
  EXPECT_THAT(no_decoder.error(), StartsWith("load " + (dir / std::string(kDecoderFile)).string() + ": "));
}

TEST_F(QwenRuntimeTest, StateShapesAndImagePadComeFromTheModelFiles) {
  fs::path dir = tmp_.path() / "open";
  test_support::lay_labeler_models(dir, {.decoder = "decoder_openstate.onnx"});
  auto open = load_qwen_runtime(dir, false);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(),
            "load " + (dir / std::string(kDecoderFile)).string() +
                ": decoder state input `past_conv.1` declares shape [1, 6144, -1], which leaves "
                "open a size other than the batch and the cached tokens");

  // The placeholder's id is whatever the tokenizer file gives it.
  auto tok = read_file(test_support::labeler_test_file("tokenizer.json"));
  ASSERT_TRUE(tok) << tok.error();
  const std::string pad_entry = "{\"id\": 248056, \"content\": \"<|image_pad|>\"";
  ASSERT_NE(tok->find(pad_entry), std::string::npos);
  std::string moved = *tok;
  moved.replace(moved.find(pad_entry), pad_entry.size(),
                "{\"id\": 248057, \"content\": \"<|image_pad|>\"");
  ASSERT_TRUE(test_support::write_file(tmp_.path() / "moved.json", moved));
  QwenRuntime rt = load({.tokenizer = tmp_.path() / "moved.json"});
  EXPECT_EQ(rt.image_pad_id, 248057u);
  auto ids = tokenize_ids(rt, "a<|image_pad|>");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_THAT(*ids, ElementsAre('a', 248057));

  std::string without = *tok;
  without.replace(without.find(pad_entry), pad_entry.size(),
                  "{\"id\": 248056, \"content\": \"<|image_other|>\"");
  ASSERT_TRUE(test_support::write_file(tmp_.path() / "none.json", without));
  fs::path none_dir = tmp_.path() / "none";
  test_support::lay_labeler_models(none_dir, {.tokenizer = tmp_.path() / "none.json"});
  auto none = load_qwen_runtime(none_dir, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "load " + (none_dir / std::string(kTokenizerFile)).string() +
                              ": no <|image_pad|> token");
}

TEST_F(QwenRuntimeTest, EmptyCacheHasEveryLayerInOrderInTheDeclaredShapes) {
  // The same state from a decoder that declares a batch of 1 and one that leaves it open.
  for (const char* decoder : {"decoder_stop.onnx", "decoder_openbatch.onnx"}) {
    SCOPED_TRACE(decoder);
    QwenRuntime rt = with_decoder(decoder);
    DecoderCache c = empty_decoder_cache(rt);
    ASSERT_EQ(c.size(), 48u);
    EXPECT_EQ(c[0].past_name, "past_conv.0");
    EXPECT_EQ(c[0].present_name, "present_conv.0");
    EXPECT_THAT(c[0].shape, ElementsAre(1, 6144, 4));
    EXPECT_EQ(c[0].data.size(), 24576u);
    EXPECT_TRUE(std::all_of(c[0].data.begin(), c[0].data.end(), [](uint16_t v) { return v == 0; }));
    EXPECT_EQ(c[1].past_name, "past_recurrent.0");
    EXPECT_EQ(c[1].data.size(), 262144u);
    EXPECT_EQ(c[6].past_name, "past_key_values.3.key");
    EXPECT_EQ(c[6].present_name, "present.3.key");
    EXPECT_THAT(c[6].shape, ElementsAre(1, 2, 0, 256));
    EXPECT_TRUE(c[6].data.empty());
    EXPECT_EQ(c[7].past_name, "past_key_values.3.value");
    EXPECT_EQ(c[47].present_name, "present.23.value");
    EXPECT_EQ(c[46].past_name, "past_key_values.23.key");
    EXPECT_EQ(c[45].past_name, "past_recurrent.22");
    auto g = generate(rt, build_chat_prompt("S", "hi", 0), 60, nullptr, nullptr);
    ASSERT_TRUE(g) << g.error();
  }
}

TEST_F(QwenRuntimeTest, MarkersTokenizeToTheirIdsAndEmbed) {
  QwenRuntime rt = with_decoder("decoder_stop.onnx");
  auto ids = tokenize_ids(rt, "<|im_start|>ab<|image_pad|><|im_end|>");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_THAT(*ids, ElementsAre(248045, 'a', 'b', 248056, 248046));
  auto e = embed_tokens(rt, *ids);
  ASSERT_TRUE(e) << e.error();
  ASSERT_EQ(e->size(), 5 * kHidden);
  EXPECT_EQ((*e)[1], 248045.0f);
  EXPECT_EQ((*e)[kHidden + 1], float('a'));

  LabelerFiles short_embed;
  short_embed.embedder = "embed_short.onnx";
  QwenRuntime bad = load(short_embed);
  auto err = embed_tokens(bad, {1, 2});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "token embeddings of shape [1, 2, 512] are not 1024 values for each of 2 tokens");
}

TEST_F(QwenRuntimeTest, VisionFeaturesFollowPatchesAndGrid) {
  QwenRuntime rt = with_decoder("decoder_stop.onnx");
  auto square = vision_features(rt, Image(448, 448), 200'704);
  ASSERT_TRUE(square) << square.error();
  EXPECT_EQ(square->tokens, 196u);
  EXPECT_THAT(square->grid, ElementsAre(1, 14, 14));
  EXPECT_EQ(square->features.size(), 196 * kHidden);

  auto big = vision_features(rt, Image(4000, 3000), 200'704);
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->tokens, 192u);
  EXPECT_THAT(big->grid, ElementsAre(1, 12, 16));

  // The tiny encoder puts the first red value of each of a token's four patches in columns 1,
  // 257, 513 and 769: token 1 is the block at x 32..63 (patches at x 32, 48 over rows 0-31).
  auto f = vision_features(rt, coordinate_image(64, 32), 200'704);
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->tokens, 2u);
  const float* t1 = &f->features[kHidden];
  EXPECT_EQ(t1[0], 1.0f);
  EXPECT_EQ(t1[1], norm(32));
  EXPECT_EQ(t1[257], norm(48));
  EXPECT_EQ(t1[513], norm(32));
  EXPECT_EQ(t1[769], norm(48));

  // An extreme strip stays within twice the budget: 32 × 12544, 1568 patches, 392 tokens.
  auto strip = vision_features(rt, Image(1, 100'000), 200'704);
  ASSERT_TRUE(strip) << strip.error();
  EXPECT_EQ(strip->tokens, 392u);
  EXPECT_THAT(strip->grid, ElementsAre(1, 392, 1));

  LabelerFiles short_vision;
  short_vision.vision = "vision_short.onnx";
  QwenRuntime bad = load(short_vision);
  auto err = vision_features(bad, Image(32, 32), 200'704);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "vision features of shape [1, 512] are not 1024 values for each of 1 image tokens");
}

TEST_F(QwenRuntimeTest, PrefixRunsInChunksOf64) {
  QwenRuntime rt = with_decoder("decoder_stop.onnx");
  auto p = run_prefix(rt, std::string(130, 'x'));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->tokens, 130u);
  EXPECT_EQ(p->next_position, 130u);
  EXPECT_EQ(p->prefix_text, std::string(130, 'x'));
  EXPECT_THAT(p->cache[6].shape, ElementsAre(1, 2, 130, 256));
  EXPECT_EQ(p->cache[6].data.size(), 2u * 130 * 256);
  // Three runs: masks 64 + 128 + 130, 130 tokens, first positions 0 + 64 + 128.
  EXPECT_THAT(run_record(p->cache), ElementsAre(322.0f, 3.0f, 130.0f, 192.0f));
}

TEST_F(QwenRuntimeTest, PrimingNeedsACleanTokenBoundary) {
  LabelerFiles qwen3;
  qwen3.tokenizer = tmp_.path() / "qwen3.json";
  ASSERT_TRUE(test_support::write_file(qwen3.tokenizer, test_support::qwen3_tokenizer_with_labeler_ids()));
  QwenRuntime rt = load(qwen3);
  const std::string prefix = chat_prefix("You label things.");
  auto clean = prefix_tokenizes_cleanly(rt, prefix, "hello world");
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_TRUE(*clean);
  // The prefix ends in a newline that merges with the sample's leading newlines.
  auto merged = prefix_tokenizes_cleanly(rt, prefix, "\n\nhello");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_FALSE(*merged);
  auto none = prime_prefix(rt, "You label things.", "\n\nhello");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  auto primed = prime_prefix(rt, "You label things.", "hello");
  ASSERT_TRUE(primed) << primed.error();
  ASSERT_TRUE(*primed);
  EXPECT_EQ((*primed)->prefix_text, prefix);
}

TEST_F(QwenRuntimeTest, GenerationFeedsMaskPositionsAndState) {
  QwenRuntime rt = with_decoder("decoder_probe.onnx");
  const std::string prompt = build_chat_prompt("S", "hi", 0);
  auto ids = tokenize_ids(rt, prompt);
  ASSERT_TRUE(ids);
  const uint32_t n = static_cast<uint32_t>(ids->size());
  ASSERT_LT(n, 100u);

  // Script: mask length of the prompt run, first position of the next run, cached length before
  // the third run, the id embedded last.
  auto g = generate(rt, prompt, 60, nullptr, nullptr);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->completion, text_of(rt, {n, n, n + 1, n + 1}));
  EXPECT_EQ(g->prompt_tokens, n);
  EXPECT_EQ(g->new_tokens, 4u);
  EXPECT_LE(g->prefill_ms, g->total_ms);

  // With a primed prefix only the rest runs, after the prefix's tokens and positions.
  auto prefix = run_prefix(rt, chat_prefix("S"));
  ASSERT_TRUE(prefix) << prefix.error();
  const uint32_t k = static_cast<uint32_t>(prefix->tokens);
  const DecoderCache before = prefix->cache;
  auto gp = generate(rt, prompt, 60, &*prefix, nullptr);
  ASSERT_TRUE(gp) << gp.error();
  EXPECT_EQ(gp->prompt_tokens, n - k);
  EXPECT_EQ(gp->completion, g->completion);
  EXPECT_EQ(prefix->cache[6].shape, before[6].shape);  // the stored prefix is untouched
  EXPECT_EQ(prefix->cache[0].data, before[0].data);

  auto wrong = generate(rt, "<|im_start|>system\nother", 60, &*prefix, nullptr);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "prompt does not start with the primed prefix");
}

TEST_F(QwenRuntimeTest, ImageFeaturesReplaceThePlaceholders) {
  QwenRuntime rt = with_decoder("decoder_image.onnx");
  auto f = vision_features(rt, Image(64, 64), 200'704);
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->tokens, 4u);
  const std::string prompt = build_chat_prompt("S", "Label this image.", 4);
  auto ids = tokenize_ids(rt, prompt);
  ASSERT_TRUE(ids);
  // Script: the number of image rows among the prompt's embeddings, then the next position,
  // which counts the 2 × 2 block as 2.
  auto g = generate(rt, prompt, 48, nullptr, &*f);
  ASSERT_TRUE(g) << g.error();
  const uint32_t next = static_cast<uint32_t>(ids->size() - 4 + 2);
  EXPECT_EQ(g->completion, text_of(rt, {4, next}));

  auto short_prompt = build_chat_prompt("S", "Label this image.", 3);
  auto bad = generate(rt, short_prompt, 48, nullptr, &*f);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "image placeholder count 3 != vision features 4");
}

TEST_F(QwenRuntimeTest, StopRulesAndLimits) {
  const std::string prompt = build_chat_prompt("S", "hi", 0);
  {
    QwenRuntime rt = with_decoder("decoder_stop.onnx");
    auto g = generate(rt, prompt, 60, nullptr, nullptr);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->completion, "");
    EXPECT_EQ(g->new_tokens, 0u);
  }
  {
    QwenRuntime rt = with_decoder("decoder_loop.onnx");
    auto g = generate(rt, prompt, 5, nullptr, nullptr);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->completion, "aaaaa");
    EXPECT_EQ(g->new_tokens, 5u);
  }
  {
    QwenRuntime rt = with_decoder("decoder_tie.onnx");  // 'x' and 'y' share the top logit
    auto g = generate(rt, prompt, 60, nullptr, nullptr);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->completion, "x");
  }
  {
    QwenRuntime rt = with_decoder("decoder_rows.onnx");  // only the last row counts, 'y' elsewhere
    auto g = generate(rt, prompt, 60, nullptr, nullptr);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->completion, "xx");
  }
  {
    // No token asked for: the decoder never runs (this one would fail if it did).
    QwenRuntime rt = with_decoder("decoder_rank2.onnx");
    auto g = generate(rt, prompt, 0, nullptr, nullptr);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->completion, "");
    EXPECT_EQ(g->new_tokens, 0u);
    EXPECT_EQ(g->prefill_ms, 0u);
  }
}

TEST_F(QwenRuntimeTest, MisbehavingDecodersAreErrors) {
  const std::string prompt = build_chat_prompt("S", "hi", 0);
  struct Case {
    std::string decoder;
    std::string error;
  };
  const Case cases[] = {
      {"decoder_rank2.onnx", "unexpected logits shape [1, 248070]"},
      {"decoder_nogrow.onnx", "decoder state `present.3.key` of shape [1, 2, 0, 256] is not "
                              "[1, 2, 38, 256] (the shape fed in, grown by the run's tokens)"},
      {"decoder_f32state.onnx", "output is a tensor of f32, not f16"},
      // Its state would double at every step until memory ran out; the first run is refused.
      {"decoder_swell.onnx", "decoder state `present_conv.1` of shape [1, 6144, 8] is not "
                             "[1, 6144, 4] (the shape fed in)"},
  };
  for (const Case& c : cases) {
    QwenRuntime rt = with_decoder(c.decoder);
    auto g = generate(rt, prompt, 60, nullptr, nullptr);
    ASSERT_FALSE(g) << c.decoder;
    EXPECT_EQ(g.error(), c.error) << c.decoder;
  }
  QwenRuntime nogrow = with_decoder("decoder_nogrow.onnx");
  auto p = run_prefix(nogrow, "abc");
  ASSERT_FALSE(p);
  EXPECT_THAT(p.error(), HasSubstr("of shape [1, 2, 0, 256] is not [1, 2, 3, 256]"));
  QwenRuntime swell = with_decoder("decoder_swell.onnx");
  auto q = run_prefix(swell, "abc");
  ASSERT_FALSE(q);
  EXPECT_THAT(q.error(), HasSubstr("`present_conv.1` of shape [1, 6144, 8] is not [1, 6144, 4]"));
}

}  // namespace qwen_test
}  // namespace vesk::labeler
