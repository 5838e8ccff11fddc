// A prefix encoded once and joined to each text's ids gives exactly the ids of the whole
// prefixed text, and tokenizers where that cannot be shown encode every text whole.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/json.h"
#include "support/deps.h"
#include "tokenizer/tokenizer.h"
#include "tokenizer/tokenizer_fixtures.h"

namespace vesk::tokenizer {
namespace prefix_test {

using test_support::kTokenizerData;
const std::string kGemma = test_support::gemma3_tokenizer_file().string();

// The committed tokenizer corpus and texts made to meet the prefix at its cut: leading spaces
// and other white space, punctuation that forms tokens with a colon, combining marks, the
// metaspace character itself, added tokens, invalid UTF-8, a text past the truncation limit.
std::vector<std::string> texts() {
  std::vector<std::string> out;
  auto bytes = read_file(kTokenizerData + "corpus.json");
  EXPECT_TRUE(bytes) << bytes.error();
  if (bytes) {
    auto doc = json::parse(*bytes);
    EXPECT_TRUE(doc);
    if (doc)
      for (const auto& v : doc->as_array()) out.push_back(std::string(v.as_string()));
  }
  const char* edges[] = {
      "", " ", "  two spaces", "\ttab", "\nline", ":colon", "::", ": after", "|pipe", "//",
      "\xCC\x81" "combining acute", "\xCC\x88\xCC\x81" "two marks", "\xE2\x96\x81" "metaspace",
      "\xE2\x96\x81\xE2\x96\x81", "<mask> token first", "<start_of_turn>user", "<bos>", "\xFF bad",
      "\xE3\x80\x80" "ideographic space", "\xC2\xA0" "no-break space", "😀 emoji", "日本語",
      "query: again", "none | text: nested", "'s", "-", ".", "…", "\r\n"};
  for (const char* e : edges) out.emplace_back(e);
  std::string long_text;
  while (long_text.size() < 6000) long_text += "word ";
  out.push_back(long_text);
  return out;
}

void expect_same_ids(Tokenizer& t, const std::string& prefix, const std::vector<std::string>& all,
                     const std::string& what) {
  const PreparedPrefix prepared = t.prepare_prefix(prefix);
  std::vector<std::string_view> views(all.begin(), all.end());
  std::vector<std::string> whole;
  for (const std::string& s : all) whole.push_back(prefix + s);
  std::vector<std::string_view> whole_views(whole.begin(), whole.end());
  for (bool special : {false, true}) {
    auto after = t.encode_batch_ids_after(prepared, views, special);
    auto expected = t.encode_batch_ids(whole_views, special);
    ASSERT_TRUE(after) << after.error();
    ASSERT_TRUE(expected) << expected.error();
    ASSERT_EQ(after->size(), expected->size());
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ((*after)[i].ids, (*expected)[i].ids) << what << " text " << i << ": " << all[i];
      EXPECT_EQ((*after)[i].attention_mask, (*expected)[i].attention_mask) << what << i;
      EXPECT_EQ((*after)[i].special_tokens_mask, (*expected)[i].special_tokens_mask) << what << i;
    }
  }
}

TEST(TokenizerPrefix, GemmaPrefixesJoinWithTheSameIds) {
  ASSERT_TRUE(test_support::installed(kGemma));
  auto t = Tokenizer::from_file(kGemma);
  ASSERT_TRUE(t) << t.error();
  const std::vector<std::string> all = texts();
  for (const std::string prefix :
       {"task: classification | query: ", "title: none | text: ", "task: search result | query: "}) {
    EXPECT_TRUE(t->prepare_prefix(prefix).joinable) << prefix;
    for (std::optional<Truncation> limit :
         {std::optional<Truncation>(), std::optional<Truncation>(Truncation{512, Side::Right}),
          std::optional<Truncation>(Truncation{9, Side::Left})}) {
      ASSERT_TRUE(t->set_truncation(limit));
      expect_same_ids(*t, prefix, all, prefix);
    }
  }
}

// A small BPE in the Gemma layout: spaces become U+2581, the whole text is one word.
std::string metaspace_bpe(bool colon_space_token, std::string_view added = "") {
  std::string vocab = R"("a":0,"b":1,":":2,"\u2581":3,"\u2581a":4,"c":5)";
  std::string merges = R"("\u2581 a")";
  if (colon_space_token) {
    vocab += R"(,":\u2581":6)";
    merges = R"(": \u2581","\u2581 a")";
  }
  return R"({"version":"1.0","truncation":null,"padding":null,"added_tokens":[)" +
         std::string(added) +
         R"(],"normalizer":{"type":"Replace","pattern":{"String":" "},"content":"\u2581"},)"
         R"("pre_tokenizer":null,"post_processor":null,"decoder":null,)"
         R"("model":{"type":"BPE","unk_token":null,"byte_fallback":false,"vocab":{)" +
         vocab + R"(},"merges":[)" + merges + "]}}";
}

// Where a token of the vocabulary, an added token or a component could join the prefix with
// the text, the prefix is not joined, and the ids are still those of the whole text.
TEST(TokenizerPrefix, JoinsOnlyWhereNothingCanCrossTheCut) {
  const std::vector<std::string> all = {"a", "aa", "b", "", "c a", " a", ":"};
  const struct {
    std::string name, file, prefix;
    bool joinable;
  } cases[] = {
      {"plain", metaspace_bpe(false), "b: ", true},
      // ":" + U+2581 is a token: "b: a" is b, ":_", a whole, but b, : and _a in two parts.
      {"token across the cut", metaspace_bpe(true), "b: ", false},
      {"added token across the cut",
       metaspace_bpe(false, R"({"id":7,"content":": a","single_word":false,"lstrip":false,)"
                            R"("rstrip":false,"normalized":false,"special":false})"),
       "b: ", false},
      {"added token that strips", metaspace_bpe(false, R"({"id":7,"content":"c","single_word":false,)"
                                                       R"("lstrip":true,"rstrip":false,)"
                                                       R"("normalized":false,"special":false})"),
       "b: ", false},
      {"no space to cut at", metaspace_bpe(false), "b:", false},
      {"nothing before the spaces", metaspace_bpe(false), "  ", false},
      {"wordpiece", read_file(kTokenizerData + "bert.json").value_or(""), "query: ", false},
      {"byte-level pre-tokenizer", read_file(kTokenizerData + "roberta.json").value_or(""), "query: ", false},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::from_json(c.file);
    ASSERT_TRUE(t) << c.name << ": " << t.error();
    EXPECT_EQ(t->prepare_prefix(c.prefix).joinable, c.joinable) << c.name;
    expect_same_ids(*t, c.prefix, all, c.name);
  }
}

}  // namespace prefix_test
}  // namespace vesk::tokenizer
