// `vesk tags bound` and `vesk tags vectors` run as a user runs them, with the echo text models of
// tools/make_encoder_models.py laid into the model cache under the manifest's file names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "base/json.h"
#include "cli/e2e_test_support.h"
#include "models/manifest.h"
#include "taxonomy/taxonomy.h"
#include "text_head/encoder.h"
#include "text_head/tag_bound.h"
#include "text_head/tag_glosses.h"
#include "support/text_model_cache.h"
#include "text_head/text_head_test_support.h"

namespace vesk::e2e {
namespace tags_e2e_test {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kBuiltinGlossHash =
    "7a870f083a57c283edabbfa1bdc6404d8f57b51ea8cde95e3eef062b6746d304";

// embeddinggemma-300m complete in `dir`: the echo model padded to the model file's minimum size
// with a field the reader skips, a sparse weights file (the echo model does not read it) and a
// small tokenizer of Gemma 3's layout.
void lay_out_gemma(const fs::path& dir) { test_support::lay_gemma_model(dir, "gemma_echo.onnx"); }

// bge-small-en-v1.5 in `dir`: the BERT echo model and a small WordPiece tokenizer.
void lay_out_bge(const fs::path& dir) {
  fs::create_directories(dir);
  const models::ModelSpec& bge = models::bge_small_spec();
  fs::copy_file(test_support::text_model_file("bert_echo.onnx"), dir / bge.files[0].name);
  write_file(dir / bge.files[1].name, test_support::small_wordpiece_json());
}

// The document vectors the cache's encoder gives `texts`, computed in this process.
std::vector<std::vector<float>> documents(const fs::path& dir, const std::vector<std::string>& texts) {
  test_support::start_test_runtime();
  auto enc = text_head::load_text_encoder(dir);
  EXPECT_TRUE(enc) << enc.error();
  if (!enc) return {};
  auto v = text_head::embed_documents(*enc, texts);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : std::vector<std::vector<float>>{};
}

std::string f32_list(const std::vector<float>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ",";
    json::write_f32(out, v[i]);
  }
  return out + "]";
}

// The reply's members in the order they are printed, for the checks that parse it.
const json::Value& member(const json::Value& doc, std::string_view key) {
  static const json::Value absent;
  const json::Value* v = doc.find(key);
  EXPECT_NE(v, nullptr) << "no member " << key;
  return v ? *v : absent;
}

std::vector<float> floats_of(const json::Value& v) {
  std::vector<float> out;
  if (!v.is_array()) return out;
  for (const json::Value& x : v.as_array()) out.push_back(static_cast<float>(x.as_f64()));
  return out;
}

// ---------------------------------------------------------------------------------------------
// tags bound

TEST(TagsBoundE2E, EmptyDocumentGivesTheEmptyReply) {
  Home home;
  ProcessResult r = home.run({"tags", "bound"}, "{}");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n"
            "  \"added\": [],\n"
            "  \"counts\": {},\n"
            "  \"dim\": 0,\n"
            "  \"mapping\": {},\n"
            "  \"min_count\": 2,\n"
            "  \"model_version\": \"\",\n"
            "  \"promoted\": [],\n"
            "  \"threshold\": 0.8500000238418579,\n"
            "  \"vocabulary_size\": 0\n"
            "}\n");
  r = home.run({"tags", "bound", "--compact", "--threshold=1", "--min-count", "0"}, " [ ] \n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"added":[],"counts":{},"dim":0,"mapping":{},"min_count":0,"model_version":"",)"
            R"("promoted":[],"threshold":1.0,"vocabulary_size":0})" "\n");
  r = home.run({"tags", "bound", "--compact", "--threshold", "NaN", "--reconcile"}, "{}");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("threshold":null,)"));
}

// Strings the vocabulary already knows need no model (the cache is empty), nor does --reconcile.
TEST(TagsBoundE2E, KnownStringsAndReconcileLoadNoModel) {
  Home home;
  const std::string input = R"({
    "vocabulary": [
      {"tag": "dup", "count": 1, "vec": [1, 0, 0]},
      ["near", 4, [0.8, 0.6]],
      {"tag": "dup", "count": 7, "vec": [0, 1]},
      {"tag": "lonely", "vec": [0, 0, 1]}
    ],
    "emitted": ["dup", "near", "dup"]
  })";
  ProcessResult r = home.run({"tags", "bound", "--compact", "--min-count", "3"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The first "dup" row takes both emissions; counts shows the last one.
  EXPECT_EQ(r.out,
            R"({"added":[],"counts":{"dup":7,"lonely":0,"near":5},"dim":3,)"
            R"("mapping":{"dup":"dup","near":"near"},"min_count":3,"model_version":"",)"
            R"("promoted":["dup","dup","near"],"threshold":0.8500000238418579,"vocabulary_size":4})"
            "\n");
  EXPECT_FALSE(fs::exists(home.models()));

  // Reconciling ignores the emitted strings, new ones included: dup(7) first, then near(4),
  // which is 0.6 from it, then dup(1), at 0.8 from near, then lonely(0), far from all.
  const std::string with_new = input.substr(0, input.rfind(']')) + R"(, "brand-new"]})";
  r = home.run({"tags", "bound", "--reconcile", "--threshold", "0.7"}, with_new);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"added\": [],\n"
            "  \"counts\": {\n"
            "    \"dup\": 7,\n"
            "    \"lonely\": 0,\n"
            "    \"near\": 5\n"
            "  },\n"
            "  \"dim\": 3,\n"
            "  \"mapping\": {\n"
            "    \"dup\": \"near\",\n"
            "    \"lonely\": \"lonely\",\n"
            "    \"near\": \"near\"\n"
            "  },\n"
            "  \"min_count\": 2,\n"
            "  \"model_version\": \"\",\n"
            "  \"promoted\": [\n"
            "    \"dup\",\n"
            "    \"near\"\n"
            "  ],\n"
            "  \"threshold\": 0.699999988079071,\n"
            "  \"vocabulary_size\": 3\n"
            "}\n");
}

TEST(TagsBoundE2E, FailuresPrintOnlyTheError) {
  Home home;
  const std::string models = home.models().string();
  struct Case {
    std::string input, error;
  } cases[] = {
      {"", "error: parse stdin: EOF while parsing a value at line 1 column 0\n"},
      {"{\"emitted\": [\"caf\xE9\"]}", "error: stream did not contain valid UTF-8\n"},
      {R"({"vocabulary": [{"tag": "a"}]})",
       "error: parse stdin: missing field `vec` at line 1 column 28\n"},
      {std::string(200000, '['),
       "error: parse stdin: invalid type: sequence, expected a string at line 1 column 3\n"},
      {R"({"emitted": [)" + std::string(200000, '{'),
       "error: parse stdin: invalid type: map, expected a string at line 1 column 13\n"},
      // A new string needs the text model, which the cache lacks.
      {R"({"emitted": ["new"]})", "error: load " + models + "/bge-small-en-v1.5.int8.onnx: "},
  };
  for (const Case& c : cases) {
    ProcessResult r = home.run({"tags", "bound"}, c.input);
    EXPECT_EQ(r.status, 1) << c.input.substr(0, 40);
    EXPECT_EQ(r.out, "") << c.input.substr(0, 40);
    EXPECT_THAT(r.err, StartsWith(c.error)) << c.input.substr(0, 40);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // Standard input is read up to the bound of one item.
  ProcessResult big = home.run({"tags", "bound"}, R"({"emitted": []})", {{"VESK_MAX_ITEM_BYTES", "5"}});
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.out, "");
  EXPECT_EQ(big.err,
            "error: read standard input: larger than 5 bytes (VESK_MAX_ITEM_BYTES sets the bound "
            "in bytes)\n");
}

// The example of the command's help, with a vocabulary vector that is exactly the embedding of
// "dev": "roofing" (twice) is processed first and stays below the threshold, so it becomes a
// representative; "dev" then matches "development" at score 1.
TEST(TagsBoundE2E, HelpExampleEmbedsTheNewStringsOnce) {
  Home home;
  lay_out_gemma(home.models());
  const auto v = documents(home.models(), {"dev", "roofing"});
  ASSERT_EQ(v.size(), 2u);
  ASSERT_LT(text_head::tag_similarity(v[1], v[0]), 0.99f);
  const std::string input = R"({"vocabulary": [{"tag": "development", "count": 18, "vec": )" +
                            f32_list(v[0]) + R"(}], "emitted": ["dev", "roofing", "roofing"]})";
  ProcessResult r = home.run({"tags", "bound", "--threshold", "0.99"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_golden("tags/bound_help_example.json", r.out);

  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << doc.error();
  const json::Array& added = member(*doc, "added").as_array();
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(member(added[0], "tag").as_string(), "dev");
  EXPECT_EQ(member(added[0], "count").as_u64(), 1u);
  EXPECT_EQ(floats_of(member(added[0], "vec")), v[0]);
  EXPECT_EQ(member(added[1], "tag").as_string(), "roofing");
  EXPECT_EQ(member(added[1], "count").as_u64(), 2u);
  EXPECT_EQ(floats_of(member(added[1], "vec")), v[1]);
  EXPECT_EQ(json::to_json_compact(member(*doc, "counts")), R"({"development":19,"roofing":2})");
  EXPECT_EQ(json::to_json_compact(member(*doc, "mapping")),
            R"({"dev":"development","roofing":"roofing"})");
  EXPECT_EQ(member(*doc, "dim").as_u64(), 256u);
  EXPECT_EQ(member(*doc, "model_version").as_string(), "embeddinggemma-300m@int8-mrl256");
}

// ---------------------------------------------------------------------------------------------
// tags vectors

TEST(TagsVectorsE2E, BuiltinTableEmbedsEveryGloss) {
  Home home;
  lay_out_gemma(home.models());
  ProcessResult r = home.run({"tags", "vectors", "--compact"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith(std::string(R"({"dim":256,"gloss_hash":")") + kBuiltinGlossHash +
                                R"(","model_version":"embeddinggemma-300m@int8-mrl256",)"
                                R"("tags":[{"tag":"address","vec":[)"));
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);

  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << doc.error();
  const json::Array& rows = member(*doc, "tags").as_array();
  ASSERT_EQ(rows.size(), 72u);
  std::vector<std::string> tags, glosses;
  for (const json::Value& row : rows) {
    tags.push_back(member(row, "tag").as_string());
    glosses.emplace_back(text_head::tag_gloss(tags.back()).value_or("<no gloss>"));
  }
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end())) << ::testing::PrintToString(tags);
  EXPECT_EQ(tags.front(), "address");
  EXPECT_EQ(tags.back(), "yaml");
  const auto want = documents(home.models(), glosses);
  ASSERT_EQ(want.size(), 72u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(floats_of(member(rows[i], "vec")), want[i]) << tags[i];
  }

  // The indented form holds the same table.
  ProcessResult pretty = home.run({"tags", "vectors"});
  ASSERT_EQ(pretty.status, 0) << pretty.err;
  EXPECT_THAT(pretty.out, StartsWith("{\n  \"dim\": 256,\n  \"gloss_hash\": \""));
  EXPECT_THAT(pretty.out, HasSubstr("\n  \"tags\": [\n    {\n      \"tag\": \"address\",\n"
                                    "      \"vec\": [\n        "));
  auto again = json::parse(pretty.out);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *doc);
}

// bge-small in the cache: another encoder, the same hash for the same tags. A custom taxonomy
// adds tags without glosses, which embed themselves; an invalid one is reported and replaced by
// the built-in one.
TEST(TagsVectorsE2E, CustomTaxonomyAndAnotherEncoder) {
  Home home;
  lay_out_bge(home.models());
  const std::string builtin = test_support::read_whole_file(
      fs::path(VESK_TEST_DATA) / ".." / ".." / "assets" / "taxonomy.json");
  const std::string from = R"("kelvo_tags": ["todo", "note"])";
  ASSERT_NE(builtin.find(from), std::string::npos);
  std::string custom = builtin;
  custom.replace(custom.find(from), from.size(),
                 R"("kelvo_tags": ["todo", "note", "roofing", "", "Roofing", "secret"])");
  write_file(home.models() / "taxonomy.json", custom);

  ProcessResult r = home.run({"tags", "vectors", "--compact"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(member(*doc, "dim").as_u64(), 384u);
  EXPECT_EQ(member(*doc, "model_version").as_string(), "bge-small-en-v1.5@int8");
  // Taken with the b3sum tool over the 74 tags and their glosses (none for the two new ones).
  EXPECT_EQ(member(*doc, "gloss_hash").as_string(),
            "49743abb48e6e10893108eac49769b71fa73c0d514e28fa1a79d686f44f6c2f7");
  const json::Array& rows = member(*doc, "tags").as_array();
  ASSERT_EQ(rows.size(), 74u);
  EXPECT_EQ(member(rows[0], "tag").as_string(), "Roofing");
  // The echo model shows the batch's padded length, so the reference embeds the whole batch:
  // each tag's gloss, or the tag itself.
  std::vector<std::string> texts;
  size_t roofing = rows.size();
  for (const json::Value& row : rows) {
    const std::string& tag = member(row, "tag").as_string();
    if (tag == "roofing") roofing = texts.size();
    texts.emplace_back(text_head::tag_gloss(tag).value_or(tag));
  }
  ASSERT_LT(roofing, rows.size());
  const auto want = documents(home.models(), texts);
  ASSERT_EQ(want.size(), rows.size());
  EXPECT_EQ(texts[0], "Roofing");
  EXPECT_EQ(floats_of(member(rows[0], "vec")), want[0]);
  EXPECT_EQ(texts[roofing], "roofing");
  EXPECT_EQ(floats_of(member(rows[roofing], "vec")), want[roofing]);

  write_file(home.models() / "taxonomy.json", "{\"version\": 1}");
  r = home.run({"tags", "vectors", "--compact"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("warning: ignoring invalid " +
                                (home.models() / "taxonomy.json").string() + ": "));
  doc = json::parse(r.out);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(member(*doc, "gloss_hash").as_string(), kBuiltinGlossHash);
  EXPECT_EQ(member(*doc, "tags").as_array().size(), 72u);
}

TEST(TagsVectorsE2E, WithoutTheTextModelFailsBeforePrinting) {
  Home home;
  ProcessResult r = home.run({"tags", "vectors"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("error: load " + home.models().string() +
                                "/bge-small-en-v1.5.int8.onnx: "));
}

}  // namespace tags_e2e_test
}  // namespace vesk::e2e
