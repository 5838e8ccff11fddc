#include "text_head/encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "text_head/text_head_test_support.h"

namespace vesk::text_head {
namespace encoder_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Each;
using ::testing::FloatNear;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;
using test_support::text_model_file;
using test_support::Echoed;
using test_support::l2_norm;
using test_support::read_echo;
using test_support::TempDir;

constexpr size_t kBertIds = 123, kBertMask = 128;
constexpr size_t kGemmaIds = 123, kGemmaMask = 130;

// A two-file entry laid out in a temporary cache as `model.onnx` and `tokenizer.json`.
constexpr models::ModelFile kFiles[] = {{"model.onnx", "", 0}, {"tokenizer.json", "", 0}};
constexpr models::ModelSpec kGemmaLike{"embeddinggemma-300m", "text-embedding", "gemma@test", "",
                                       kFiles};
constexpr models::ModelSpec kBgeLike{"bge-small-en-v1.5", "text-embedding", "bge@test", "",
                                     kFiles};
constexpr models::ModelSpec kOtherModel{"some-other-model", "text-embedding", "other@test", "",
                                        kFiles};

class TextEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::start_test_runtime(); }

  // Lays `model` and the small WordPiece tokenizer into the temporary cache and loads them.
  Result<TextEncoder> load(const std::string& model, const models::ModelSpec& spec) {
    fs::copy_file(text_model_file(model), dir_.path() / "model.onnx",
                  fs::copy_options::overwrite_existing);
    test_support::write_file(dir_.path() / "tokenizer.json", test_support::small_wordpiece_json());
    return load_text_encoder_for(dir_.path(), spec);
  }

  TextEncoder must_load(const std::string& model, const models::ModelSpec& spec) {
    auto enc = load(model, spec);
    if (!enc) {
      ADD_FAILURE() << enc.error();
      std::abort();
    }
    return std::move(*enc);
  }

  TempDir dir_;
};

TEST(CapTextBytes, TrimsWhiteSpaceAndCutsOnACharacterBoundary) {
  const std::string a8000(8000, 'a');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  \t\n", ""},
      {"\u00A0\u3000 hello world\u2028 ", "hello world"},
      {std::string(8001, 'a'), a8000},
      // White space at the ends does not count against the limit.
      {"   " + a8000 + "\u3000\u3000", a8000},
      // The limit falls inside a two-byte character: the cut moves back to its start.
      {std::string(7999, 'a') + "\u00e9tail", std::string(7999, 'a')},
      // A four-byte character that ends exactly at the limit is kept.
      {std::string(7996, 'a') + "\U0001F600" + "b", std::string(7996, 'a') + "\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cap_text_bytes(c.in), c.out) << c.in.substr(0, 20) << " (" << c.in.size() << ")";
  }
}

TEST_F(TextEncoderTest, BertLikeModelGetsPaddedIdsMasksAndTokenTypes) {
  TextEncoder enc = must_load("bert_echo_tt.onnx", kBgeLike);
  EXPECT_TRUE(enc.has_token_type_ids);
  EXPECT_EQ(enc.profile, &text_model_profile(""));
  EXPECT_EQ(enc.dim, 384u);
  EXPECT_EQ(enc.model_version, "bge@test");

  const std::string texts[] = {"hello world world", "Hello"};
  auto out = encode_texts(enc, texts);
  ASSERT_TRUE(out) << out.error();
  ASSERT_THAT(*out, SizeIs(2));
  for (const auto& v : *out) {
    EXPECT_THAT(v, SizeIs(384));
    EXPECT_THAT(l2_norm(v), FloatNear(1.0f, 1e-5f));
  }
  // Both rows are padded to the longer text (5 tokens); the first token's state is the echo.
  Echoed a = read_echo((*out)[0], kBertIds, kBertMask);
  EXPECT_EQ(a.tokens, 5);
  EXPECT_EQ(a.mask_sum, 5);
  EXPECT_THAT(a.ids, ElementsAre(2, 4, 5, 5, 3));
  EXPECT_THAT(a.mask, ElementsAre(1, 1, 1, 1, 1));
  Echoed b = read_echo((*out)[1], kBertIds, kBertMask);
  EXPECT_EQ(b.tokens, 5);
  EXPECT_EQ(b.mask_sum, 3);
  EXPECT_THAT(b.ids, ElementsAre(2, 4, 3, 0, 0));
  EXPECT_THAT(b.mask, ElementsAre(1, 1, 1, 0, 0));
  EXPECT_THAT(b.extra, Each(0));  // token types are all zero
}

TEST_F(TextEncoderTest, BertLikeModelWithoutTokenTypesIsNotGivenThem) {
  // The runtime refuses an input the model does not declare, so a run proves none was passed.
  TextEncoder enc = must_load("bert_echo.onnx", kOtherModel);
  EXPECT_FALSE(enc.has_token_type_ids);
  const std::string texts[] = {"world"};
  auto out = encode_texts(enc, texts);
  ASSERT_TRUE(out) << out.error();
  EXPECT_THAT(read_echo(out->at(0), kBertIds, kBertMask).ids, ElementsAre(2, 5, 3));
}

TEST_F(TextEncoderTest, NonGemmaPrefixesOnlyQueries) {
  TextEncoder enc = must_load("bert_echo.onnx", kBgeLike);
  const std::string texts[] = {"  hello\u3000"};
  auto cls = embed_for_classification(enc, texts);
  auto doc = embed_documents(enc, texts);
  auto query = embed_query(enc, " hello ");
  ASSERT_TRUE(cls && doc && query);
  EXPECT_THAT(read_echo(cls->at(0), kBertIds, kBertMask).ids, ElementsAre(2, 4, 3));
  EXPECT_THAT(read_echo(doc->at(0), kBertIds, kBertMask).ids, ElementsAre(2, 4, 3));
  EXPECT_THAT(read_echo(*query, kBertIds, kBertMask).ids,
              ElementsAre(2, 6, 7, 8, 9, 10, 11, 12, 13, 4, 3));
}

// Every family row is found by its id (none sits behind the catch-all row, which serves every
// other id, bge-small's included).
TEST(TextModelProfiles, EachRowServesItsIdAndTheLastServesTheRest) {
  const TextModelProfile& catch_all = kTextModelProfiles[std::size(kTextModelProfiles) - 1];
  EXPECT_EQ(catch_all.model_id, "");
  for (const TextModelProfile& p : kTextModelProfiles) {
    EXPECT_EQ(&text_model_profile(p.model_id), &p) << p.model_id;
  }
  EXPECT_EQ(&text_model_profile("bge-small-en-v1.5"), &catch_all);
  EXPECT_EQ(&text_model_profile("some-other-model"), &catch_all);
  EXPECT_EQ(text_model_profile("embeddinggemma-300m").dim, 256u);
}

// The model inputs byte for byte: the small tokenizer lowercases and splits punctuation, so the
// token ids above cannot tell a prefix's case, colon or spacing apart.
TEST_F(TextEncoderTest, PreparedInputsCarryTheExactPrefixes) {
  TextEncoder gemma = must_load("gemma_echo.onnx", kGemmaLike);
  TextEncoder bge = must_load("bert_echo.onnx", kBgeLike);
  TextEncoder other = must_load("bert_echo.onnx", kOtherModel);
  const std::string a8000(8000, 'a');
  struct Case {
    const TextEncoder* enc;
    std::string text, classification, document, query;
  } cases[] = {
      {&gemma, "\t tax return\u3000\n", "task: classification | query: tax return",
       "title: none | text: tax return", "task: search result | query: tax return"},
      {&gemma, " \n", "task: classification | query: ", "title: none | text: ",
       "task: search result | query: "},
      // The prefix does not count against the 8000 bytes of the text.
      {&gemma, std::string(8001, 'a'), "task: classification | query: " + a8000,
       "title: none | text: " + a8000, "task: search result | query: " + a8000},
      {&bge, "  Tax Return ", "Tax Return", "Tax Return",
       "Represent this sentence for searching relevant passages: Tax Return"},
      {&bge, "", "", "", "Represent this sentence for searching relevant passages: "},
      // Every model but Gemma is prepared like bge-small.
      {&other, "tax return", "tax return", "tax return",
       "Represent this sentence for searching relevant passages: tax return"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enc->model_version + ": " + c.text.substr(0, 20));
    EXPECT_EQ(classification_input(*c.enc, c.text), c.classification);
    EXPECT_EQ(document_input(*c.enc, c.text), c.document);
    EXPECT_EQ(query_input(*c.enc, c.text), c.query);
  }
}

TEST_F(TextEncoderTest, TruncatesAt512TokensCountingSpecialTokens) {
  TextEncoder enc = must_load("bert_echo.onnx", kBgeLike);
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "hello ";
  const std::string texts[] = {long_text, "world"};
  auto out = embed_documents(enc, texts);
  ASSERT_TRUE(out) << out.error();
  Echoed a = read_echo(out->at(0), kBertIds, kBertMask);
  EXPECT_EQ(a.tokens, 512);
  EXPECT_EQ(a.mask_sum, 512);
  EXPECT_EQ(a.ids.front(), 2);
  EXPECT_EQ(read_echo(out->at(1), kBertIds, kBertMask).mask_sum, 3);
}

TEST_F(TextEncoderTest, GemmaOutputIsCutTo256AndRenormalised) {
  TextEncoder enc = must_load("gemma_echo.onnx", kGemmaLike);
  EXPECT_EQ(enc.profile->model_id, "embeddinggemma-300m");
  EXPECT_EQ(enc.dim, 256u);
  const std::string texts[] = {"hello world", "hello"};
  auto out = encode_texts(enc, texts);
  ASSERT_TRUE(out) << out.error();
  ASSERT_THAT(*out, SizeIs(2));
  for (const auto& v : *out) {
    EXPECT_THAT(v, SizeIs(256));  // the 512 filler values of 7.0 are cut away
    EXPECT_THAT(l2_norm(v), FloatNear(1.0f, 1e-5f));
  }
  Echoed b = read_echo(out->at(1), kGemmaIds, kGemmaMask);
  EXPECT_THAT(b.ids, ElementsAre(2, 4, 3, 0));
  EXPECT_THAT(b.mask, ElementsAre(1, 1, 1, 0));

  // A width below 256 keeps the whole row.
  TextEncoder narrow = must_load("gemma_narrow.onnx", kGemmaLike);
  auto n = encode_texts(narrow, texts);
  ASSERT_TRUE(n) << n.error();
  EXPECT_THAT(n->at(0), SizeIs(200));
  EXPECT_THAT(l2_norm(n->at(0)), FloatNear(1.0f, 1e-5f));
  EXPECT_THAT(read_echo(n->at(0), 100, 97).ids, ElementsAre(2, 4, 5, 3));
}

TEST_F(TextEncoderTest, UnusableOutputsAreErrors) {
  const std::string two[] = {"hello", "world"};
  struct Case {
    std::string model;
    const models::ModelSpec* spec;
    std::string error;
  } cases[] = {
      {"gemma_flat.onnx", &kGemmaLike, "unexpected gemma embedding shape"},
      {"bert_echo.onnx", &kGemmaLike, "model output `sentence_embedding` missing"},
      {"gemma_echo.onnx", &kBgeLike, "unexpected embedding shape [2, 768]"},
      {"gemma_one_row.onnx", &kGemmaLike,
       "embedding output of shape [1, 768] holds 768 values, too few for 2 rows of 256"},
  };
  for (const Case& c : cases) {
    TextEncoder enc = must_load(c.model, *c.spec);
    auto out = encode_texts(enc, two);
    ASSERT_FALSE(out) << c.model;
    EXPECT_THAT(out.error(), StartsWith(c.error)) << c.model;
    // The encoder stays usable, and an empty batch never reaches the model.
    auto none = embed_for_classification(enc, {});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(embed_documents(enc, {}).value().empty());
  }
  // The one-row model is fine for a batch of one.
  TextEncoder one = must_load("gemma_one_row.onnx", kGemmaLike);
  EXPECT_TRUE(embed_query(one, "hello"));
}

TEST_F(TextEncoderTest, TokenizerFailureIsReportedAsTokenize) {
  // A WordPiece model whose unknown token is missing from its vocabulary cannot encode an
  // unknown word.
  std::string json = test_support::small_wordpiece_json();
  const std::string unk = "\"unk_token\":\"[UNK]\"";
  json.replace(json.find(unk), unk.size(), "\"unk_token\":\"[NOPE]\"");
  fs::copy_file(text_model_file("bert_echo.onnx"), dir_.path() / "model.onnx");
  test_support::write_file(dir_.path() / "tokenizer.json", json);
  auto enc = load_text_encoder_for(dir_.path(), kBgeLike);
  ASSERT_TRUE(enc) << enc.error();
  const std::string texts[] = {"hello", "zebra"};
  auto out = embed_documents(*enc, texts);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "tokenize: unknown token [NOPE] is not in the vocabulary");
  EXPECT_TRUE(embed_query(*enc, "hello"));  // the encoder stays usable
}

TEST_F(TextEncoderTest, LoadErrorsNameTheFile) {
  auto no_model = load_text_encoder_for(dir_.path(), kBgeLike);
  ASSERT_FALSE(no_model);
  EXPECT_THAT(no_model.error(), StartsWith("load " + (dir_.path() / "model.onnx").string() + ": "));

  fs::copy_file(text_model_file("bert_echo.onnx"), dir_.path() / "model.onnx");
  auto no_tokenizer = load_text_encoder_for(dir_.path(), kBgeLike);
  ASSERT_FALSE(no_tokenizer);
  const std::string tok = (dir_.path() / "tokenizer.json").string();
  EXPECT_THAT(no_tokenizer.error(), StartsWith("load " + tok + ": "));
  EXPECT_GT(no_tokenizer.error().size(), ("load " + tok + ": ").size());

  test_support::write_file(tok, "{\"version\":");
  auto bad = load_text_encoder_for(dir_.path(), kBgeLike);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), StartsWith("load " + tok + ": "));
  EXPECT_THAT(bad.error(), HasSubstr("line 1"));
}

// ---------------------------------------------------------------------------------------------
// With the real Gemma 3 tokenizer.

class GemmaEncoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(test_support::gemma3_tokenizer_file())) return;
    test_support::start_test_runtime();
    dir_ = new TempDir();
    const models::ModelSpec& spec = models::embeddinggemma_spec();
    fs::copy_file(text_model_file("gemma_echo.onnx"), dir_->path() / spec.files.front().name);
    fs::create_symlink(fs::absolute(test_support::gemma3_tokenizer_file()),
                       dir_->path() / spec.files.back().name);
    auto enc = load_text_encoder_for(dir_->path(), spec);
    if (!enc) {
      why_ = enc.error();  // each test fails in SetUp: gtest skips the tests of a failed suite set-up
      return;
    }
    enc_ = new TextEncoder(std::move(*enc));
  }
  static void TearDownTestSuite() {
    delete enc_;
    delete dir_;
    enc_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(test_support::installed(test_support::gemma3_tokenizer_file()));
    ASSERT_NE(enc_, nullptr) << why_;
  }

  // The ids the tokenizer gives `text` with special tokens.
  static std::vector<int64_t> ids_of(const std::string& text) {
    auto e = enc_->tokenizer.encode(text, true);
    EXPECT_TRUE(e) << e.error();
    std::vector<int64_t> ids;
    if (e) ids.assign(e->ids.begin(), e->ids.end());
    return ids;
  }

  static TempDir* dir_;
  static TextEncoder* enc_;
  static inline std::string why_;
};
TempDir* GemmaEncoderTest::dir_ = nullptr;
TextEncoder* GemmaEncoderTest::enc_ = nullptr;

TEST_F(GemmaEncoderTest, EachUseGetsItsPrefix) {
  EXPECT_EQ(enc_->model_version, "embeddinggemma-300m@int8-mrl256");
  EXPECT_EQ(enc_->dim, 256u);
  EXPECT_EQ(enc_->profile->model_id, "embeddinggemma-300m");
  EXPECT_FALSE(enc_->has_token_type_ids);

  // A text of only white space still yields an embedding of the bare prefix.
  const std::string texts[] = {"  Invoice for March\n", " \u3000 "};
  auto cls = embed_for_classification(*enc_, texts);
  ASSERT_TRUE(cls) << cls.error();
  ASSERT_THAT(*cls, SizeIs(2));
  const auto want0 = ids_of("task: classification | query: Invoice for March");
  const auto want1 = ids_of("task: classification | query: ");
  ASSERT_GT(want0.size(), want1.size());
  Echoed a = read_echo(cls->at(0), kGemmaIds, kGemmaMask);
  Echoed b = read_echo(cls->at(1), kGemmaIds, kGemmaMask);
  EXPECT_EQ(a.tokens, static_cast<int64_t>(want0.size()));
  EXPECT_THAT(a.ids, ElementsAreArray(want0));
  EXPECT_EQ(b.mask_sum, static_cast<int64_t>(want1.size()));
  std::vector<int64_t> padded = want1;
  padded.resize(want0.size(), 0);
  EXPECT_THAT(b.ids, ElementsAreArray(padded));
  EXPECT_THAT(l2_norm(cls->at(1)), FloatNear(1.0f, 1e-5f));

  const std::string one[] = {"Invoice for March"};
  auto doc = embed_documents(*enc_, one);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_THAT(read_echo(doc->at(0), kGemmaIds, kGemmaMask).ids,
              ElementsAreArray(ids_of("title: none | text: Invoice for March")));
  auto query = embed_query(*enc_, "Invoice for March");
  ASSERT_TRUE(query) << query.error();
  EXPECT_THAT(query->size(), 256u);
  EXPECT_THAT(read_echo(*query, kGemmaIds, kGemmaMask).ids,
              ElementsAreArray(ids_of("task: search result | query: Invoice for March")));
}

TEST_F(GemmaEncoderTest, LongTextsStopAt512Tokens) {
  std::string text;
  while (text.size() < 7000) text += "word ";
  const std::string texts[] = {text};
  auto out = embed_documents(*enc_, texts);
  ASSERT_TRUE(out) << out.error();
  Echoed e = read_echo(out->at(0), kGemmaIds, kGemmaMask);
  EXPECT_EQ(e.tokens, 512);
  EXPECT_EQ(e.mask_sum, 512);
  EXPECT_EQ(e.ids.front(), ids_of("x").front());  // the beginning-of-text token is kept
}

// The model choice: Gemma once all three of its files are complete, else bge-small.
TEST_F(GemmaEncoderTest, LoadPicksGemmaOnlyWhenComplete) {
  TempDir cache;
  const models::ModelSpec& bge = models::bge_small_spec();
  fs::copy_file(text_model_file("bert_echo.onnx"), cache.path() / bge.files.front().name);
  test_support::write_file(cache.path() / bge.files.back().name,
                           test_support::small_wordpiece_json());
  auto fallback = load_query_encoder(cache.path());
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->second, "bge-small-en-v1.5@int8");
  EXPECT_EQ(fallback->first.profile, &text_model_profile(""));

  // Gemma's files at their minimum sizes: the model padded with a field the reader skips, the
  // weights file sparse (the tiny model does not read it), a small tokenizer of Gemma's layout.
  test_support::lay_gemma_model(cache.path(), "gemma_echo.onnx");
  auto chosen = load_text_encoder(cache.path());
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->model_version, "embeddinggemma-300m@int8-mrl256");
  EXPECT_EQ(chosen->profile->model_id, "embeddinggemma-300m");
  auto v = embed_query(*chosen, "hello");
  ASSERT_TRUE(v) << v.error();
  EXPECT_THAT(*v, SizeIs(256));
}

}  // namespace encoder_test
}  // namespace vesk::text_head
