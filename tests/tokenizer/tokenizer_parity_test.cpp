// The tokenizer against the reference library: for each tokenizer file, the ids, tokens and
// decoded texts the reference produced for the committed corpus (tools/tokenizer_expect), with
// and without special tokens, at truncation limits, in padded batches, and for decoding of
// arbitrary id sequences.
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
namespace tokenizer_parity_test {

using test_support::kTokenizerData;

std::string file_of(const std::string& name) {
  if (name == "gemma3") return test_support::gemma3_tokenizer_file().string();
  if (name == "qwen3") return test_support::qwen3_tokenizer_file().string();
  return kTokenizerData + name + ".json";
}

const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value null;
  const json::Value* m = v.find(key);
  return m ? *m : null;
}

std::vector<uint32_t> ids_of(const json::Value& v) {
  std::vector<uint32_t> out;
  for (const auto& x : v.as_array()) out.push_back(static_cast<uint32_t>(x.as_u64()));
  return out;
}

std::string show(const std::vector<uint32_t>& ids) {
  std::string s;
  for (size_t i = 0; i < ids.size() && i < 40; ++i) s += (i ? " " : "") + std::to_string(ids[i]);
  return s + (ids.size() > 40 ? " ..." : "");
}

std::string join(const std::vector<std::string>& tokens) {
  std::string s;
  for (const auto& t : tokens) s += (s.empty() ? "" : " ") + t;
  return s;
}

// Counts mismatches of one kind and shows the first few.
struct Tally {
  std::string what;
  size_t mismatches = 0;
  void add(bool ok, const std::string& detail) {
    if (ok) return;
    if (++mismatches <= 5) ADD_FAILURE() << what << ": " << detail;
  }
  ~Tally() {
    if (mismatches) ADD_FAILURE() << what << ": " << mismatches << " mismatches in all";
  }
};

class Parity : public ::testing::TestWithParam<std::string> {};

TEST_P(Parity, MatchesReference) {
  const std::string& name = GetParam();
  std::string path = file_of(name);
  ASSERT_TRUE(test_support::installed(path));
  auto tok = Tokenizer::from_file(path);
  ASSERT_TRUE(tok) << tok.error();
  auto corpus_text = read_file(kTokenizerData + "corpus.json");
  auto expect_text = read_file(kTokenizerData + "expect_" + name + ".json");
  ASSERT_TRUE(corpus_text && expect_text);
  auto corpus = json::parse(*corpus_text);
  auto expect = json::parse(*expect_text);
  ASSERT_TRUE(corpus && expect);
  const auto& texts = corpus->as_array();
  const auto& ids = member(*expect, "ids").as_array();
  const auto& plain = member(*expect, "plain_ids").as_array();
  const auto& tokens = member(*expect, "tokens").as_array();
  const auto& skip = member(*expect, "decoded_skip").as_array();
  const auto& keep = member(*expect, "decoded_keep").as_array();
  ASSERT_EQ(ids.size(), texts.size());

  {
    Tally t_ids{name + " ids"}, t_plain{name + " ids without special tokens"},
        t_tokens{name + " tokens"}, t_skip{name + " decoded (special skipped)"},
        t_keep{name + " decoded (special kept)"};
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string& text = texts[i].as_string();
      auto enc = tok->encode(text, true);
      ASSERT_TRUE(enc) << enc.error();
      auto want = ids_of(ids[i]);
      t_ids.add(enc->ids == want, "text " + std::to_string(i) + " " + json::to_json_compact(text) +
                                      "\n  got  " + show(enc->ids) + "\n  want " + show(want));
      EXPECT_EQ(enc->attention_mask, std::vector<uint32_t>(enc->ids.size(), 1));
      auto dec = tok->decode(want, true);
      t_skip.add(dec && *dec == skip[i].as_string(),
                 "text " + std::to_string(i) + " got " + json::to_json_compact(dec.value_or("<error>")) +
                     " want " + json::to_json_compact(skip[i]));
      if (i < plain.size()) {
        auto p = tok->encode(text, false);
        ASSERT_TRUE(p);
        auto want_plain = ids_of(plain[i]);
        t_plain.add(p->ids == want_plain, "text " + std::to_string(i) + "\n  got  " + show(p->ids) +
                                              "\n  want " + show(want_plain));
        std::vector<std::string> want_tokens;
        for (const auto& t : tokens[i].as_array()) want_tokens.push_back(t.as_string());
        t_tokens.add(enc->tokens == want_tokens, "text " + std::to_string(i) + "\n  got  " +
                                                     json::to_json_compact(json::Value(join(enc->tokens))) +
                                                     "\n  want " +
                                                     json::to_json_compact(json::Value(join(want_tokens))));
        auto k = tok->decode(want, false);
        t_keep.add(k && *k == keep[i].as_string(),
                   "text " + std::to_string(i) + " got " + json::to_json_compact(k.value_or("<error>")) +
                       " want " + json::to_json_compact(keep[i]));
      }
    }
  }

  {
    Tally t{name + " at truncation limits"};
    for (const auto& limit : member(*expect, "limits").as_array()) {
      Tokenizer copy = *tok;
      ASSERT_TRUE(copy.set_truncation(Truncation{member(limit, "max_length").as_u64()}));
      const auto& lt = member(limit, "texts").as_array();
      for (size_t i = 0; i < lt.size(); ++i) {
        auto enc = copy.encode(lt[i].as_string(), true);
        ASSERT_TRUE(enc);
        auto want = ids_of(member(limit, "ids").as_array()[i]);
        t.add(enc->ids == want, "limit " + std::to_string(member(limit, "max_length").as_u64()) +
                                    "\n  got  " + show(enc->ids) + "\n  want " + show(want));
      }
    }
  }

  {
    Tally t{name + " padded batches"};
    for (const auto& b : member(*expect, "batches").as_array()) {
      Tokenizer copy = *tok;
      if (!member(b, "truncation").is_null()) {
        Truncation tr{member(b, "truncation").as_u64()};
        if (member(b, "truncation_left").as_bool()) tr.direction = Side::Left;
        ASSERT_TRUE(copy.set_truncation(tr));
      }
      Padding pad;
      if (!member(b, "pad_fixed").is_null()) pad.fixed_length = member(b, "pad_fixed").as_u64();
      pad.pad_id = static_cast<uint32_t>(member(b, "pad_id").as_u64());
      pad.pad_token = member(b, "pad_token").as_string();
      pad.pad_to_multiple_of = member(b, "pad_multiple").as_u64();
      if (member(b, "pad_left").as_bool()) pad.direction = Side::Left;
      copy.set_padding(pad);
      std::vector<std::string> batch;
      for (const auto& x : member(b, "texts").as_array()) batch.push_back(x.as_string());
      auto encs = copy.encode_batch(batch, member(b, "special").as_bool());
      ASSERT_TRUE(encs);
      ASSERT_EQ(encs->size(), batch.size());
      for (size_t i = 0; i < batch.size(); ++i) {
        auto want = ids_of(member(b, "ids").as_array()[i]);
        auto mask = ids_of(member(b, "attention").as_array()[i]);
        t.add((*encs)[i].ids == want && (*encs)[i].attention_mask == mask,
              "batch text " + std::to_string(i) + "\n  got  " + show((*encs)[i].ids) + "\n  want " +
                  show(want));
      }
    }
  }

  {
    Tally t{name + " decoding of arbitrary ids"};
    for (const auto& r : member(*expect, "random").as_array()) {
      auto want = ids_of(member(r, "ids"));
      auto keep_text = tok->decode(want, false);
      auto skip_text = tok->decode(want, true);
      t.add(keep_text && *keep_text == member(r, "keep").as_string() && skip_text &&
                *skip_text == member(r, "skip").as_string(),
            "ids " + show(want) + " got " + json::to_json_compact(keep_text.value_or("<error>")) +
                " want " + json::to_json_compact(member(r, "keep")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Parity,
                         ::testing::Values("gemma3", "qwen3", "bert", "clip", "mixed", "roberta"),
                         [](const auto& test_info) { return test_info.param; });

}  // namespace tokenizer_parity_test
}  // namespace vesk::tokenizer
