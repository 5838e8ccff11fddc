// The tokenizer's own behaviour beyond the reference comparison: load errors, decoding of ids
// that name nothing, settings from the file and from the caller, and bad or very large input.
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.h"
#include "support/deps.h"
#include "tokenizer/tokenizer.h"
#include "tokenizer/tokenizer_fixtures.h"

namespace vesk::tokenizer {
namespace tokenizer_test {

using test_support::kTokenizerData;

// A small complete BPE file; `parts` replaces the named top-level sections.
std::string bpe_file(std::string_view normalizer = "null", std::string_view pre = "null",
                     std::string_view post = "null", std::string_view decoder = "null",
                     std::string_view merges = R"([["a","b"],["ab","c"]])",
                     std::string_view extra = "") {
  return std::string(R"({"version":"1.0","truncation":null,"padding":null,"added_tokens":[)"
                     R"({"id":5,"content":"<s>","special":true,"normalized":false}],)") +
         R"("normalizer":)" + std::string(normalizer) + R"(,"pre_tokenizer":)" + std::string(pre) +
         R"(,"post_processor":)" + std::string(post) + R"(,"decoder":)" + std::string(decoder) +
         std::string(extra) +
         R"(,"model":{"type":"BPE","unk_token":"<unk>","vocab":{"<unk>":0,"a":1,"b":2,"c":3,)"
         R"("ab":4,"<s>":5,"abc":6},"merges":)" +
         std::string(merges) + "}}";
}

// A TemplateProcessing section that puts `refs` times a special token of `ids` ids before the
// text.
// A Replace stage (of normalizers or decoders) of `pattern` (its JSON) by `content`.
std::string replace(std::string_view pattern, std::string_view content) {
  return R"({"type":"Replace","pattern":)" + std::string(pattern) + R"(,"content":")" +
         std::string(content) + R"("})";
}

// A Sequence (of `stages`: "normalizers" or "decoders") of `n` Replace stages, each doubling every
// letter a.
std::string doubling_sequence(std::string_view stages, int n) {
  std::string seq = R"({"type":"Sequence",")" + std::string(stages) + R"(":[)";
  for (int i = 0; i < n; ++i) seq += (i ? "," : "") + replace(R"({"String":"a"})", "aa");
  return seq + "]}";
}

std::string template_processing(int refs, int ids) {
  std::string single = "[";
  for (int i = 0; i < refs; ++i) single += R"({"SpecialToken":{"id":"X","type_id":0}},)";
  single += R"({"Sequence":{"id":"A","type_id":0}}])";
  std::string list_ids, list_tokens;
  for (int i = 0; i < ids; ++i) {
    list_ids += (i ? ",5" : "5");
    list_tokens += (i ? R"(,"<s>")" : R"("<s>")");
  }
  return R"({"type":"TemplateProcessing","single":)" + single +
         R"(,"special_tokens":{"X":{"id":"X","ids":[)" + list_ids + R"(],"tokens":[)" +
         list_tokens + "]}}}";
}

TEST(TokenizerLoad, NamesUnsupportedComponents) {
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {bpe_file(R"({"type":"NFKC"})"), "unsupported normalizer type: NFKC"},
      {bpe_file("null", R"({"type":"Foo"})"), "unsupported pre_tokenizer type: Foo"},
      {bpe_file("null", R"({"type":"Sequence","pretokenizers":[{"type":"Metaspace"}]})"),
       "unsupported pre_tokenizer type: Metaspace"},
      {bpe_file("null", "null", R"({"type":"Bar"})"), "unsupported post_processor type: Bar"},
      {bpe_file("null", "null", "null", R"({"type":"CTC"})"), "unsupported decoder type: CTC"},
      {R"({"model":{"type":"Unigram","vocab":[]}})", "unsupported model type: Unigram"},
      {bpe_file("null", R"({"type":"Split","pattern":{"String":"x"},"behavior":"Odd","invert":false})"),
       "unsupported Split behavior: Odd"},
      {bpe_file("null", "null", "null", "null", R"([["a","b"]])",
                R"(,"x":1,"truncation":{"max_length":4,"stride":2})"),
       "unsupported truncation stride: 2"},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_json(c.file);
    ASSERT_FALSE(t) << c.error;
    EXPECT_EQ(t.error(), c.error);
  }
}

TEST(TokenizerLoad, RefusesBrokenContent) {
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      // The JSON reader's own positioned messages.
      {R"({"model": )", "EOF while parsing a value at line 1 column 10"},
      {"{\"model\": {\"type\": \"BPE\",}}", "trailing comma at line 1 column 26"},
      {bpe_file("null", "null", "null", "null", R"([["a","z"]])"), "merge token not in vocabulary: z"},
      {bpe_file("null", "null", "null", "null", R"([["b","c"]])"), "merge token not in vocabulary: bc"},
      {bpe_file("null", "null", "null", "null", R"(["abc"])"), "invalid merge: abc"},
      {R"({"model":{"type":"BPE","vocab":{"a":16777216},"merges":[]}})", "model: vocab id too large: 16777216"},
      {R"({"model":{"type":"BPE","vocab":{"a":0,"b":3000},"merges":[]}})",
       "model: vocabulary ids are too sparse: largest id 3000 for 2 tokens"},
      {R"({"model":{"type":"BPE","vocab":{"a":-1},"merges":[]}})",
       "model: vocab id of a is not an unsigned integer"},
      {bpe_file("null", R"({"type":"Split","pattern":{"Regex":"(unclosed"},"behavior":"Isolated"})"),
       "pre_tokenizer Split: invalid regex \"(unclosed\": end pattern with unmatched parenthesis"},
      {R"({"normalizer":null})", "missing model"},
      {"[]", "expected a tokenizer object"},
      // Lengths that encoding would allocate are bounded.
      {bpe_file("null", "null", "null", "null", R"([["a","b"]])",
                R"(,"x":1,"padding":{"strategy":{"Fixed":2000000000},"pad_id":0})"),
       "padding: fixed length too large: 2000000000 (at most 1048576)"},
      {bpe_file("null", "null", "null", "null", R"([["a","b"]])",
                R"(,"x":1,"padding":{"strategy":"BatchLongest","pad_to_multiple_of":1048577})"),
       "padding: pad_to_multiple_of too large: 1048577 (at most 1048576)"},
      // One special token of 1,100 ids named 1,000 times: 1.1 million tokens from 30 KB.
      {bpe_file("null", "null", template_processing(1000, 1100)),
       "post_processor: more than 1048576 special tokens around a text"},
      // Templates within the bound, a sequence of them over it.
      {bpe_file("null", "null",
                R"({"type":"Sequence","processors":[)" + template_processing(600, 1000) + "," +
                    template_processing(600, 1000) + "]}"),
       "post_processor: more than 1048576 special tokens around a text"},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_json(c.file);
    ASSERT_FALSE(t) << c.error;
    EXPECT_EQ(t.error(), c.error);
  }
  auto missing = Tokenizer::from_file(kTokenizerData + "no-such-file.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// The vocabulary and merges are read straight into the model's tables: what the file says
// about them must read as it did through a general JSON tree. A later duplicate key wins; of
// tokens that share an id, the one last in byte order names the id and only it is found; the
// faulty id reported is the first in byte order; a JSON error anywhere wins over any content
// error; merges are judged in order.
TEST(TokenizerLoad, VocabularyAndMergesReadAsJson) {
  auto model = [](std::string_view vocab, std::string_view merges = "[]",
                  std::string_view rest = "") {
    return std::string(R"({"model":{"type":"BPE","vocab":)") + std::string(vocab) +
           R"(,"merges":)" + std::string(merges) + "}" + std::string(rest) + "}";
  };
  struct Loads {
    std::string file;
    std::vector<std::pair<std::string, std::optional<uint32_t>>> ids;
    std::vector<std::pair<uint32_t, std::optional<std::string>>> tokens;
  } loads[] = {
      {model(R"({"a":0,"b":1,"a":2})"), {{"a", 2}, {"b", 1}}, {{0, std::nullopt}, {2, "a"}}},
      {model(R"({"a":0,"c":0,"b":1})"), {{"a", std::nullopt}, {"c", 0}}, {{0, "c"}}},
      {model(R"({"a":-1,"a":0})"), {{"a", 0}}, {}},
      {model(R"({"a\u0062\n":0,"\ud83d\ude00":1})"), {{"ab\n", 0}, {"\xF0\x9F\x98\x80", 1}}, {}},
      {model(R"({"a":0,"b":1,"ab":2})", R"(["a b"])", R"(,"model":{"vocab":{"x":0},"merges":null})"),
       {{"x", 0}, {"a", std::nullopt}}, {}},
      {R"({"model":{"vocab":{"a":0,"b":1,"ab":2},"merges":null}})", {{"ab", 2}}, {}},
  };
  for (const auto& c : loads) {
    auto t = Tokenizer::from_json(c.file);
    ASSERT_TRUE(t) << c.file << ": " << t.error();
    for (const auto& [token, id] : c.ids) EXPECT_EQ(t->token_to_id(token), id) << c.file << " " << token;
    for (const auto& [id, token] : c.tokens) EXPECT_EQ(t->id_to_token(id), token) << c.file << " " << id;
  }
  // Merges of the duplicate vocabulary key's last id apply.
  auto merged = Tokenizer::from_json(model(R"({"a":0,"b":1,"ab":5,"ab":2})", R"([["a","b"]])"));
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->encode("ab", false)->ids, std::vector<uint32_t>{2});

  std::string deep(200, '[');
  struct Fails {
    std::string file, error;
  } fails[] = {
      {model(R"({"z":-1,"b":16777216})"), "model: vocab id too large: 16777216"},
      {model(R"({"z":16777216,"b":"x"})"), "model: vocab id of b is not an unsigned integer"},
      {model(R"({"a":0,"a":1.5})"), "model: vocab id of a is not an unsigned integer"},
      {model(R"({"a":-1})", "[]", R"(,"x":[1,])"), "trailing comma at line 1 column 61"},
      {model(R"({"a":-1})", "[", ""), "expected value at line 1 column 51"},
      {model(R"({"a":0,"b":1})", "[[\"a\",\"q\"],\"abc\"]"), "merge token not in vocabulary: q"},
      {model(R"({"a":0,"b":1})", "[\"abc\",[\"a\",\"q\"]]"), "invalid merge: abc"},
      {model(R"({"a":0,"b":1})", R"([["a"]])"), R"(invalid merge: ["a"])"},
      {model(R"({"a":0,"b":1})", R"([["a","b",{"c":null}]])"), R"(invalid merge: ["a","b",{"c":null}])"},
      {model(R"({"a":0,"b":1})", "[7]"), "invalid merge: 7"},
      {model(R"({"a":0,"b":1})", "{}"), "model BPE: expected a merges list"},
      {model("[]"), "model: expected a vocab object"},
      {model("null"), "model: expected a vocab object"},
      {R"({"model":{"type":"BPE","merges":[]}})", "model: expected a vocab object"},
      {R"({"model":3})", "model: expected an object"},
      {R"({"model":{"vocab":{}}})", "model: missing type"},
      {R"({"model":{"type":"Unigram","vocab":{"a":"x"},"merges":7}})", "unsupported model type: Unigram"},
      {model(R"({"a":)" + deep), "recursion limit exceeded at line 1 column 161"},
      {model(R"({"a":0})", "[" + deep), "recursion limit exceeded at line 1 column 174"},
      {R"({"model":{"type":"BPE","vocab":{"a":0}, "vocab" : {"a" 0}}})", "expected `:` at line 1 column 56"},
      {R"({"model":{"type":"BPE","vocab":{"a":0,}}})", "trailing comma at line 1 column 39"},
      {R"({"model":{"type":"BPE","vocab":{"a":0 "b":1}}})", "expected `,` or `}` at line 1 column 39"},
      {R"({"model":{"type":"BPE","vocab":{"a":0},"merges":[["a" "b"]]}})", "expected `,` or `]` at line 1 column 55"},
      {R"({"model":{"type":"BPE","vocab":{3:0}}})", "key must be a string at line 1 column 33"},
  };
  for (const auto& c : fails) {
    auto t = Tokenizer::from_json(c.file);
    ASSERT_FALSE(t) << c.file;
    EXPECT_EQ(t.error(), c.error) << c.file;
  }
}

TEST(TokenizerLoad, LargeVocabularyLoads) {
  std::string file = R"({"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{"[UNK]":0)";
  for (int i = 1; i < 1000000; ++i) file += ",\"w" + std::to_string(i) + "\":" + std::to_string(i);
  file += "}}}";
  auto t = Tokenizer::from_json(file);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->vocab_size(), 1000000u);
  auto e = t->encode("w999999 zzz", false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ids, (std::vector<uint32_t>{0}));  // no pre-tokenizer: one word, unknown
}

// A file over the bound is refused by its size, before it is read: a sparse file stands in for
// a huge one.
TEST(TokenizerLoad, RefusesFilesOverTheBound) {
  auto file =
      create_unique_file(std::filesystem::temp_directory_path(), "vesk-tokenizer-", ".json");
  ASSERT_TRUE(file) << file.error();
  ASSERT_EQ(::ftruncate(file->fd.get(), static_cast<off_t>(kMaxCacheDocumentBytes + 1)), 0);
  file->fd.close();
  auto t = Tokenizer::from_file(file->path.string());
  std::filesystem::remove(file->path);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "larger than 268435456 bytes");
}

// A sequence of post-processors wraps the text from the inside out; a long sequence loads
// without work that grows faster than it.
TEST(TokenizerLoad, PostProcessorSequencesNest) {
  auto roberta = [](int cls, int sep) {
    return R"({"type":"RobertaProcessing","sep":["s",)" + std::to_string(sep) +
           R"(],"cls":["c",)" + std::to_string(cls) + "]}";
  };
  auto t = Tokenizer::from_json(bpe_file(
      "null", "null",
      R"({"type":"Sequence","processors":[)" + roberta(1, 2) +
          R"(,{"type":"Sequence","processors":[)" + roberta(3, 4) + "," + roberta(5, 6) + "]}," +
          roberta(0, 6) + "]}"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->encode("ab", true)->ids, (std::vector<uint32_t>{0, 5, 3, 1, 4, 2, 4, 6, 6}));

  std::string many = R"({"type":"Sequence","processors":[)";
  for (int i = 0; i < 100'000; ++i) many += (i ? "," : "") + roberta(i % 4, 6);
  many += "]}";
  auto long_sequence = Tokenizer::from_json(bpe_file("null", "null", many));
  ASSERT_TRUE(long_sequence) << long_sequence.error();
  auto e = long_sequence->encode("ab", true);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->ids.size(), 200'001u);
  EXPECT_EQ((std::vector<uint32_t>(e->ids.begin(), e->ids.begin() + 5)),
            (std::vector<uint32_t>{3, 2, 1, 0, 3}));
  EXPECT_EQ(e->ids[100'000], 4u);
}

// A pattern that backtracks past Oniguruma's retry limit on some text makes the encoding (or
// decoding) of that text fail: the matches after the point where the engine gave up are
// unknown, and reading the failure as "no further match" would tokenize the text differently
// from the pattern's meaning, silently. Each search here gives up after about 0.1 s.
TEST(TokenizerEncode, PatternSearchesThatGiveUpAreErrors) {
  const std::string pattern = R"({"Regex":"(\\w+\\s?)*$"})";
  const std::string hostile = std::string(30, 'a') + "!";
  const std::string error =
      R"(search with regex "(\\w+\\s?)*$" failed: retry-limit-in-match over)";
  const struct {
    std::string file;
    bool fails_to_load;
  } cases[] = {
      {bpe_file("null", R"({"type":"Split","pattern":)" + pattern + R"(,"behavior":"Isolated"})"),
       false},
      {bpe_file(R"({"type":"Sequence","normalizers":[{"type":"NFC"},{"type":"Replace","pattern":)" +
                pattern + R"(,"content":"x"}]})"),
       false},
      // A normalized added token is normalized at load: the same search on its text.
      {bpe_file(R"({"type":"Replace","pattern":)" + pattern + R"(,"content":"x"})", "null", "null",
                "null", R"([["a","b"]])",
                R"(,"added_tokens":[{"id":7,"content":")" + hostile + R"(","normalized":true}])"),
       true},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_json(c.file);
    if (c.fails_to_load) {
      ASSERT_FALSE(t) << c.file;
      EXPECT_EQ(t.error(), error);
      continue;
    }
    ASSERT_TRUE(t) << t.error();
    EXPECT_TRUE(t->encode("ab c", false));  // the pattern matches ordinary text
    auto e = t->encode(hostile, false);
    ASSERT_FALSE(e) << c.file;
    EXPECT_EQ(e.error(), error);
  }
  auto decoding = Tokenizer::from_json(bpe_file(
      "null", "null", "null", R"({"type":"Replace","pattern":)" + pattern + R"(,"content":"x"})",
      R"([["a","b"]])",
      R"(,"x":1,"added_tokens":[{"id":7,"content":")" + hostile + R"(","normalized":false}])"));
  ASSERT_TRUE(decoding) << decoding.error();
  std::vector<uint32_t> ids{1, 7};
  auto d = decoding->decode(ids, false);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), error);
}

// A pattern whose search backtracks without bound, though within the engine's limit at each
// position, makes the encoding fail on its budget: about a second, not minutes (the split
// below once took 90 s on 400 letters, 0.2 s for each place the search started).
TEST(TokenizerEncode, PatternSearchesHaveABudgetPerText) {
  const std::string pattern = R"({"Regex":"(?:a|a){22}\\b"})";
  const std::string hostile(400, 'a');
  const std::string error =
      R"(search with regex "(?:a|a){22}\\b" failed: retry-limit-in-search over)";
  auto split = Tokenizer::from_json(
      bpe_file("null", R"({"type":"Split","pattern":)" + pattern + R"(,"behavior":"Isolated"})"));
  ASSERT_TRUE(split) << split.error();
  EXPECT_TRUE(split->encode("ab " + std::string(22, 'a') + " c", false));  // it matches
  auto e = split->encode(hostile, false);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), error);
  // Decoding has its own budget: the same search on a token's text.
  auto decoding = Tokenizer::from_json(bpe_file(
      "null", "null", "null", R"({"type":"Replace","pattern":)" + pattern + R"(,"content":"x"})",
      R"([["a","b"]])",
      R"(,"added_tokens":[{"id":7,"content":")" + hostile + R"(","normalized":false}])"));
  ASSERT_TRUE(decoding) << decoding.error();
  std::vector<uint32_t> ids{1, 7};
  auto d = decoding->decode(ids, false);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), error);
}

// Normalization may grow a text only so far: Replace stages that feed one another would double
// it forty times over, and a Replace that matches everywhere multiplies it by its content.
TEST(TokenizerEncode, NormalizationGrowthIsBounded) {
  const std::string doubling = doubling_sequence("normalizers", 40);
  const struct {
    std::string normalizer;
    std::string text;
    std::string error;  // empty: encodes
  } cases[] = {
      {doubling, "a", "normalized text longer than 4128 bytes"},
      {replace(R"({"Regex":""})", std::string(1000, 'b')), std::string(10, 'c'),
       "normalized text longer than 4416 bytes"},
      // Growth within the bound: a space becomes a three-byte marker.
      {replace(R"({"String":" "})", "▁"), std::string(100'000, ' '), ""},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_json(bpe_file(c.normalizer));
    ASSERT_TRUE(t) << t.error();
    auto e = t->encode(c.text, false);
    if (c.error.empty()) {
      EXPECT_TRUE(e) << e.error();
    } else {
      ASSERT_FALSE(e) << c.normalizer;
      EXPECT_EQ(e.error(), c.error);
    }
  }
}

// Ids past the vocabulary (models pad theirs, and a label is the argmax over the whole row)
// are left out, as the reference library leaves them out.
TEST(TokenizerDecode, SkipsIdsOutsideTheVocabulary) {
  auto t = Tokenizer::from_json(bpe_file());
  ASSERT_TRUE(t) << t.error();
  std::vector<uint32_t> ids{1, 7, 5, 1000, 6, 0xFFFFFFFFu, 4, 151'700};
  EXPECT_EQ(t->decode(ids, false).value(), "a <s> abc ab");  // no decoder: joined by spaces
  EXPECT_EQ(t->decode(ids, true).value(), "a abc ab");
  std::vector<uint32_t> none{7, 1000};
  EXPECT_EQ(t->decode(none, false).value(), "");
}

// Decoding may grow the tokens' texts only as far as normalization may grow a text: forty
// Replace decoders that double each letter once ran for minutes to gigabytes.
TEST(TokenizerDecode, GrowthIsBounded) {
  const std::string doubling = doubling_sequence("decoders", 20);
  const struct {
    std::string decoder;
    std::vector<uint32_t> ids;
    std::string error;  // empty: decodes
  } cases[] = {
      {doubling, {1}, "decoded text longer than 4128 bytes"},
      {doubling, {1, 2, 3}, "decoded text longer than 4192 bytes"},
      {replace(R"({"Regex":""})", std::string(1000, 'b')), {6, 6, 6},
       "decoded text longer than 4384 bytes"},
      // Growth within the bound.
      {replace(R"({"String":"a"})", std::string(30, 'x')), std::vector<uint32_t>(1000, 1), ""},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_json(bpe_file("null", "null", "null", c.decoder));
    ASSERT_TRUE(t) << t.error();
    auto d = t->decode(c.ids, false);
    if (c.error.empty()) {
      ASSERT_TRUE(d) << d.error();
      EXPECT_EQ(*d, std::string(30'000, 'x'));
    } else {
      ASSERT_FALSE(d) << c.decoder;
      EXPECT_EQ(d.error(), c.error);
    }
  }
}

// Bytes that are not UTF-8 anywhere in a file refuse it, as the reference library refuses it:
// a token's text above all, which decoding would otherwise hand out raw.
TEST(TokenizerLoad, RefusesFilesThatAreNotUtf8) {
  const std::string valid = bpe_file();
  ASSERT_TRUE(Tokenizer::from_json(valid));
  const struct {
    std::string_view where;  // the invalid byte goes just after the first occurrence
    std::string_view bytes;
  } cases[] = {
      {R"("ab)", "\xFF"},                   // a token of the vocabulary
      {R"("content":"<s)", "\xC0\x80"},     // an added token (an overlong NUL)
      {R"("type":"BPE)", "\xED\xA0\x80"},  // a surrogate, elsewhere
      {R"("abc)", "\xE2\x82"},              // a character cut short
  };
  for (const auto& c : cases) {
    std::string file = valid;
    const size_t at = file.find(c.where);
    ASSERT_NE(at, std::string::npos) << c.where;
    file.insert(at + c.where.size(), c.bytes);
    auto t = Tokenizer::from_json(file);
    ASSERT_FALSE(t) << c.where;
    EXPECT_EQ(t.error(), "stream did not contain valid UTF-8");
  }
}

TEST(TokenizerEncode, BpeMergesUnknownsAndAddedTokens) {
  auto t = Tokenizer::from_json(bpe_file());
  ASSERT_TRUE(t) << t.error();
  auto e = t->encode("abcxab<s>a", false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ids, (std::vector<uint32_t>{6, 0, 4, 5, 1}));
  EXPECT_EQ(e->tokens, (std::vector<std::string>{"abc", "<unk>", "ab", "<s>", "a"}));
  EXPECT_EQ(t->token_to_id("abc"), 6u);
  EXPECT_EQ(t->id_to_token(5), "<s>");
  EXPECT_FALSE(t->id_to_token(99));
}

// Pairs of ASCII and marker characters are merged from a dense table, other pairs from the
// large one; a merged symbol leaves the dense table. Ranks decide across both tables.
TEST(TokenizerEncode, BpeMergesMixSmallAndOtherCharacters) {
  auto t = Tokenizer::from_json(
      R"({"version":"1.0","added_tokens":[],"normalizer":null,"pre_tokenizer":null,)"
      R"("post_processor":null,"decoder":null,"model":{"type":"BPE","unk_token":"<unk>",)"
      R"("byte_fallback":true,"vocab":{"<unk>":0,"▁":1,"a":2,"b":3,"é":4,"▁a":5,"ab":6,)"
      R"("aé":7,"▁ab":8,"éb":9,"<0xE6>":10,"<0x97>":11,"<0xA5>":12},)"
      R"("merges":[["a","é"],["a","b"],["▁","a"],["▁a","b"],["é","b"]]}})");
  ASSERT_TRUE(t) << t.error();
  const struct {
    std::string text;
    std::vector<uint32_t> ids;
  } cases[] = {
      // a+é (rank 0) then a+b; the queued ▁+a no longer applies to ▁ and ab.
      {"▁abaéb日", {1, 6, 7, 3, 10, 11, 12}},
      {"▁ab", {1, 6}},
      {"▁a", {5}},
      {"éb", {9}},
      {"b▁a日a", {3, 5, 10, 11, 12, 2}},
      {"x", {0}},
  };
  for (const auto& c : cases) {
    auto e = t->encode(c.text, false);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->ids, c.ids) << c.text;
  }
}

TEST(TokenizerEncode, TruncationAndPaddingFromFileAndCaller) {
  auto t = Tokenizer::from_json(bpe_file(
      "null", "null",
      R"({"type":"BertProcessing","sep":["<s>",5],"cls":["<s>",5]})", "null", R"([["a","b"]])",
      R"(,"truncation":{"direction":"Right","max_length":4,"strategy":"LongestFirst","stride":0})"
      R"(,"padding":{"strategy":{"Fixed":6},"direction":"Right","pad_to_multiple_of":null,)"
      R"("pad_id":0,"pad_type_id":0,"pad_token":"<unk>"})"));
  ASSERT_TRUE(t) << t.error();
  ASSERT_TRUE(t->truncation());
  EXPECT_EQ(t->truncation()->max_length, 4u);
  // The limit counts the two special tokens.
  auto e = t->encode("cccc", true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ids, (std::vector<uint32_t>{5, 3, 3, 5, 0, 0}));
  EXPECT_EQ(e->attention_mask, (std::vector<uint32_t>{1, 1, 1, 1, 0, 0}));
  EXPECT_EQ(e->special_tokens_mask, (std::vector<uint32_t>{1, 0, 0, 1, 1, 1}));
  // A limit must leave room beside the special tokens.
  auto refused = t->set_truncation(Truncation{2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "tokenizer stride set to 0, which is greater than or equal to its effective max length "
            "of 0 (= 2 original max length - 2 added special tokens)");
  EXPECT_EQ(t->truncation()->max_length, 4u);
  ASSERT_TRUE(t->set_truncation(Truncation{3}));
  EXPECT_EQ(t->encode("cccc", true)->ids, (std::vector<uint32_t>{5, 3, 5, 0, 0, 0}));
  EXPECT_EQ(t->encode("cccc", false)->ids, (std::vector<uint32_t>{3, 3, 3, 0, 0, 0}));
  ASSERT_TRUE(t->set_truncation(std::nullopt));
  Padding longest;
  longest.pad_id = 2;
  t->set_padding(longest);
  std::vector<std::string> batch{"c", "ccc", ""};
  auto b = t->encode_batch(batch, false);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[0].ids, (std::vector<uint32_t>{3, 2, 2}));
  EXPECT_EQ((*b)[2].ids, (std::vector<uint32_t>{2, 2, 2}));
  EXPECT_EQ((*b)[2].tokens, (std::vector<std::string>{"[PAD]", "[PAD]", "[PAD]"}));
}

TEST(TokenizerEncode, InvalidUtf8IsReadLossily) {
  auto t = Tokenizer::from_file(kTokenizerData + "clip.json");
  ASSERT_TRUE(t) << t.error();
  auto bad = t->encode(std::string("a\xff\xfe b\xc3", 6), false);
  auto good = t->encode("a\uFFFD\uFFFD b\uFFFD", false);
  ASSERT_TRUE(bad && good);
  EXPECT_EQ(bad->ids, good->ids);
}

TEST(TokenizerEncode, RandomBytesNeverFail) {
  std::mt19937 rng(7);
  for (const char* name : {"bert.json", "clip.json", "mixed.json"}) {
    auto t = Tokenizer::from_file(kTokenizerData + name);
    ASSERT_TRUE(t) << t.error();
    for (int k = 0; k < 200; ++k) {
      std::string s(rng() % 64, '\0');
      for (char& c : s) c = static_cast<char>(rng());
      auto e = t->encode(s, true);
      ASSERT_TRUE(e) << name;
      EXPECT_TRUE(t->decode(e->ids, false)) << name;
    }
  }
}

TEST(TokenizerLoad, DamagedFilesFailCleanly) {
  auto text = read_file(kTokenizerData + "bert.json");
  ASSERT_TRUE(text);
  std::mt19937 rng(11);
  for (int k = 0; k < 300; ++k) {
    std::string s = *text;
    for (int n = 0; n < 3; ++n) s[rng() % s.size()] = "{}[]\",:0a\\ "[rng() % 12];
    auto t = Tokenizer::from_json(s);
    if (t) (void)t->encode("Hello, world!", true);  // either loads or gives an error
  }
}

// Long inputs: a 10 MB text and an 8,000-byte text that is a single word encode completely.
// Work that grew faster than the text (a quadratic merge loop, say) would run into the test
// timeout here; the speed itself is measured by bench/tokenizer_bench.
TEST(TokenizerEncode, LongTextsEncodeCompletely) {
  auto t = Tokenizer::from_file(kTokenizerData + "clip.json");
  ASSERT_TRUE(t) << t.error();
  std::string big;
  while (big.size() < 10'000'000) big += "The quick brown fox, 1234 héllo!\n  ";
  auto e = t->encode(big, false);
  ASSERT_TRUE(e);
  EXPECT_GT(e->ids.size(), 1'000'000u);

  const std::string gemma = test_support::gemma3_tokenizer_file().string();
  ASSERT_TRUE(test_support::installed(gemma));
  auto g = Tokenizer::from_file(gemma);
  ASSERT_TRUE(g) << g.error();
  std::string word;
  while (word.size() < 8000) word += "abcdéfgh";
  auto w = g->encode(word, true);
  ASSERT_TRUE(w);
  EXPECT_GT(w->ids.size(), 2u);
}

// The ids-only batch gives what encode_batch gives apart from the token texts, under every
// setting that moves or adds tokens: special tokens, truncation on either side, padding on
// either side, added tokens in the text.
TEST(TokenizerEncode, IdsOnlyBatchMatchesTheFullOne) {
  std::vector<std::string> files = {kTokenizerData + "bert.json", kTokenizerData + "roberta.json",
                                    kTokenizerData + "clip.json", kTokenizerData + "mixed.json",
                                    test_support::gemma3_tokenizer_file().string()};
  const std::vector<std::string> texts = {
      "", "hello", "task: classification | query: The quick brown fox, 1234 héllo!",
      "  [CLS] <s> <|endoftext|> <mask> tail  ", "日本語のテキスト 😀 café",
      std::string("bad ÿ utf8", 10)};
  Padding left;
  left.direction = Side::Left;
  left.pad_to_multiple_of = 8;
  const struct {
    std::optional<Truncation> truncation;
    std::optional<Padding> padding;
  } settings[] = {
      {std::nullopt, std::nullopt},
      {Truncation{6, Side::Right}, Padding{}},
      {Truncation{5, Side::Left}, left},
  };
  for (const std::string& file : files) {
    auto t = Tokenizer::from_file(file);
    ASSERT_TRUE(t) << file << ": " << t.error();
    for (const auto& s : settings) {
      ASSERT_TRUE(t->set_truncation(s.truncation)) << file;
      t->set_padding(s.padding);
      for (bool special : {false, true}) {
        auto full = t->encode_batch(texts, special);
        std::vector<std::string_view> views(texts.begin(), texts.end());
        auto ids = t->encode_batch_ids(views, special);
        ASSERT_TRUE(full && ids) << file;
        ASSERT_EQ(full->size(), ids->size());
        for (size_t i = 0; i < ids->size(); ++i) {
          const Encoding& f = (*full)[i];
          const Encoding& o = (*ids)[i];
          SCOPED_TRACE(file + " text " + std::to_string(i) + (special ? " special" : ""));
          EXPECT_EQ(o.ids, f.ids);
          EXPECT_EQ(o.attention_mask, f.attention_mask);
          EXPECT_EQ(o.special_tokens_mask, f.special_tokens_mask);
          EXPECT_TRUE(o.tokens.empty());
          EXPECT_EQ(f.tokens.size(), f.ids.size());
        }
      }
    }
  }
}

}  // namespace tokenizer_test
}  // namespace vesk::tokenizer
