// The learned text stage run as a user runs it: tiny encoders laid into a fresh model cache
// under the manifest's names with a small tokenizer of Gemma 3's layout, then `classify` (one-shot and
// resident), `embed` (one-shot and resident), `doctor` and `eval`. The bag-of-tokens encoder
// makes the head's votes and vectors deterministic, so records are compared with golden files;
// the echo encoder shows what reaches the model; broken models and caches must end in the
// stated warnings and errors, never in a crash.
#include <cerrno>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_test_support.h"
#include "models/manifest.h"
#include "onnx/onnx_test_support.h"
#include "support/deps.h"
#include "support/result_value.h"
#include "support/text_model_cache.h"
#include "text_head/head.h"
#include "tokenizer/tokenizer.h"

namespace vesk::e2e {
namespace text_head_e2e_test {

using vesk::test_support::lay_gemma_model;

const std::string kChat = "hey are you coming tonight? we're meeting at 8";
const std::string kGemmaVersion = "embeddinggemma-300m@int8-mrl256";
const std::string kImageAndOcrModelWarnings =
    "warning: image model not downloaded (run `vesk models download`)\n"
    "warning: ocr models not downloaded (run `vesk models download`)\n";

// The runtime the build places beside the program.
#define REQUIRE_LEARNED_SETUP() \
  ASSERT_TRUE(vesk::test_support::installed(vesk::test_support::built_runtime_library()))

// A home whose cache holds the Gemma text model as `model`.
class GemmaHome : public Home {
 public:
  explicit GemmaHome(const std::string& model) { lay_gemma_model(models(), model); }
};

fs::path cache_file(const Home& home) { return home.models() / std::string(vesk::text_head::kHeadCacheFileName); }

TEST(TextHeadClassify, GoldenRecordsOneShotAndResident) {
  REQUIRE_LEARNED_SETUP();
  GemmaHome home("gemma_bag.onnx");
  // The chat text is scored by the head; the access key is settled by its rule and only
  // embedded (masked); the short one is left to the deterministic stage.
  ProcessResult r = home.run({"classify", "--offline", "--compact", "--text", kChat});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kImageAndOcrModelWarnings);
  expect_golden("text_head/chat.json", normalise_records(r.out));
  const std::string cache = read_whole_file(cache_file(home));
  EXPECT_EQ(cache.rfind("{\"fingerprint\":\"", 0), 0u);
  EXPECT_NE(cache.find("\"model\":\"" + kGemmaVersion + "\""), std::string::npos);

  ProcessResult vectors = home.run({"classify", "--offline", "--compact", "--vectors", "--text",
                                    "my key AKIAIOSFODNN7EXAMPLE, do not share"});
  ASSERT_EQ(vectors.status, 0) << vectors.err;
  expect_golden("text_head/settled_vectors.json", normalise_records(vectors.out));
  EXPECT_EQ(read_whole_file(cache_file(home)), cache) << "a fitting cache is not rewritten";

  // Extracted document and page text is scored at full weight after the lowered kind votes;
  // a file without text still names the loaded head.
  ProcessResult files = home.run({"classify", "--offline", "--compact",
                                  data_path("files/text.pdf").string(),
                                  data_path("files/page.html").string(),
                                  data_path("e2e/files/blob.bin").string()});
  ASSERT_EQ(files.status, 0) << files.err;
  expect_golden("text_head/files.json", normalise_records(files.out));

  // The resident mode answers with the same records.
  ProcessResult served = home.run({"classify", "--serve", "--offline"},
                                  "{\"text\":\"" + kChat + "\"}\n\n{\"text\":\"ok\"}\n");
  ASSERT_EQ(served.status, 0) << served.err;
  ProcessResult ok = home.run({"classify", "--offline", "--compact", "--text", "ok"});
  EXPECT_EQ(normalise_records(served.out), normalise_records(r.out + ok.out));

  // --no-ml records are those of a home without models: no embedding, no model version.
  Home plain;
  const std::vector<std::string> no_ml = {"classify", "--no-ml", "--compact", "--text", kChat};
  ProcessResult with_models = home.run(no_ml);
  EXPECT_EQ(with_models.err, "");
  EXPECT_EQ(normalise_records(with_models.out), normalise_records(plain.run(no_ml).out));
  EXPECT_NE(with_models.out.find("\"embeddings\":{}"), std::string::npos);
  EXPECT_NE(with_models.out.find("\"model_versions\":{}"), std::string::npos);
}

TEST(TextHeadClassify, BrokenOrStaleCachesAreRebuilt) {
  REQUIRE_LEARNED_SETUP();
  GemmaHome home("gemma_bag.onnx");
  const std::vector<std::string> args = {"classify", "--offline", "--compact", "--text", kChat};
  ProcessResult first = home.run(args);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string cache = read_whole_file(cache_file(home));
  const std::string stale[] = {
      cache.substr(0, cache.size() / 2),
      "",
      "not json",
      std::string(cache).replace(cache.find(kGemmaVersion), kGemmaVersion.size(),
                                 "bge-small-en-v1.5@int8"),
      std::string(cache).replace(cache.find("[["), 2, "[[null,"),
      cache + "x",
  };
  for (const std::string& bad : stale) {
    SCOPED_TRACE(bad.substr(0, 60));
    write_file(cache_file(home), bad);
    ProcessResult again = home.run(args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, kImageAndOcrModelWarnings);
    EXPECT_EQ(normalise_records(again.out), normalise_records(first.out));
    EXPECT_EQ(read_whole_file(cache_file(home)), cache);
  }
}

TEST(TextHeadClassify, ModelsThatFailLeaveStageAAndOneWarning) {
  REQUIRE_LEARNED_SETUP();
  struct Case {
    std::string model;    // under tests/data/text_head, or "" for a file that is no model
    std::string warning;  // the start of the text model's warning
  };
  const Case cases[] = {
      {"", "warning: text model unavailable: load "},
      {"gemma_flat.onnx", "warning: text model unavailable: unexpected gemma embedding shape\n"},
      {"gemma_one_row.onnx", "warning: text model unavailable: embedding output of shape [1, "},
  };
  Home plain;
  const std::vector<std::string> args = {"classify", "--offline", "--compact", "--text", kChat};
  const std::string stage_a = normalise_records(plain.run({"classify", "--no-ml", "--compact",
                                                           "--text", kChat}).out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    GemmaHome home("gemma_bag.onnx");
    if (c.model.empty()) {
      const fs::path onnx = home.models() / "embeddinggemma-300m.int8.onnx";
      write_file(onnx, "this is not a model");
      fs::resize_file(onnx, 500'000);
    } else {
      lay_gemma_model(home.models(), c.model);
    }
    ProcessResult r = home.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind(c.warning, 0), 0u) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 3u) << r.err;
    EXPECT_EQ(normalise_records(r.out), stage_a) << "no head: the record of the deterministic stage";
    EXPECT_FALSE(fs::exists(cache_file(home)));
  }
}

// Loads that fail, alone or together, report what they reported when the runtime, the session
// and the tokenizer were made one after another: the first failing step's message.
TEST(TextModelLoad, FailuresReportTheFirstFailingStep) {
  REQUIRE_LEARNED_SETUP();
  const std::string gemma_model = "embeddinggemma-300m.int8.onnx";
  const std::string gemma_tokenizer = "embeddinggemma-300m.tokenizer.json";
  const std::string missing_runtime = "/nonexistent/libonnxruntime.so";
  auto not_a_model = [&](const Home& home) {
    const fs::path onnx = home.models() / gemma_model;
    write_file(onnx, "this is not a model");
    fs::resize_file(onnx, 500'000);
  };
  auto broken_tokenizer = [&](const Home& home) {
    const fs::path tok = home.models() / gemma_tokenizer;
    fs::remove(tok);
    write_file(tok, "{\"version\":");
    fs::resize_file(tok, 10'000'000);
  };
  struct Case {
    std::string name;
    std::function<void(const Home&)> breaks;  // applied to a home holding the Gemma model
    bool without_runtime;
    std::string embed_error;          // after "error: ", {models} standing for the cache folder
    std::string classify_warning;     // the first warning of `classify`
    std::string classify_other = kImageAndOcrModelWarnings;  // the warnings after it
  };
  const std::string not_downloaded = "text model not downloaded (run `vesk models download`)";
  const std::string runtime_error = "onnxruntime library not found at " + missing_runtime +
                                    " (run `vesk models download`)";
  const std::string bge_absent =
      "load {models}/bge-small-en-v1.5.int8.onnx: Load model from "
      "{models}/bge-small-en-v1.5.int8.onnx failed:Load model {models}/bge-small-en-v1.5.int8.onnx "
      "failed. File doesn't exist";
  const std::string not_a_model_error =
      "load {models}/" + gemma_model + ": Load model from {models}/" + gemma_model +
      " failed:Protobuf parsing failed.";
  const std::string broken_tokenizer_error =
      "load {models}/" + gemma_tokenizer + ": expected value at line 1 column 12";
  const std::string ocr_only = "warning: ocr models not downloaded (run `vesk models download`)\n";
  const Case cases[] = {
      {"model missing", [&](const Home& h) { fs::remove(h.models() / gemma_model); }, false,
       bge_absent, not_downloaded},
      {"tokenizer missing",
       [&](const Home& h) {
         fs::remove_all(h.models());
         fs::create_directories(h.models());
         fs::copy_file(vesk::test_support::text_model_file("bert_bag.onnx"),
                       h.models() / "bge-small-en-v1.5.int8.onnx");
       },
       false, "load {models}/bge-small-en-v1.5.tokenizer.json: " + os_text(ENOENT),
       not_downloaded},
      {"tokenizer corrupt", broken_tokenizer, false, broken_tokenizer_error,
       "text model unavailable: " + broken_tokenizer_error},
      {"runtime missing", [](const Home&) {}, true, runtime_error,
       "onnxruntime unavailable: " + runtime_error, ocr_only},
      {"session fails", not_a_model, false, not_a_model_error,
       "text model unavailable: " + not_a_model_error},
      {"session fails, tokenizer corrupt",
       [&](const Home& h) {
         not_a_model(h);
         broken_tokenizer(h);
       },
       false, not_a_model_error, "text model unavailable: " + not_a_model_error},
      {"runtime missing, tokenizer corrupt", broken_tokenizer, true, runtime_error,
       "onnxruntime unavailable: " + runtime_error, ocr_only},
  };
  auto in_home = [](std::string text, const Home& home) {
    const std::string models = home.models().string();
    for (size_t at = text.find("{models}"); at != std::string::npos; at = text.find("{models}", at)) {
      text.replace(at, 8, models);
      at += models.size();
    }
    return text;
  };
  Home plain;
  const std::string stage_a =
      normalise_records(plain.run({"classify", "--no-ml", "--compact", "--text", "hi"}).out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GemmaHome home("gemma_bag.onnx");
    c.breaks(home);
    std::map<std::string, std::string> env;
    if (c.without_runtime) env["ORT_DYLIB_PATH"] = missing_runtime;
    ProcessResult embed = home.run({"embed", "--query", "hi"}, "", env);
    EXPECT_EQ(embed.status, 1);
    EXPECT_EQ(embed.out, "");
    EXPECT_EQ(embed.err, "error: " + in_home(c.embed_error, home) + "\n");
    ProcessResult classify = home.run({"classify", "--offline", "--compact", "--text", "hi"}, "", env);
    EXPECT_EQ(classify.status, 0);
    EXPECT_EQ(classify.err, "warning: " + in_home(c.classify_warning, home) + "\n" + c.classify_other);
    EXPECT_EQ(normalise_records(classify.out), stage_a);
  }
}

// The token ids that the laid-out Gemma tokenizer gives `text`, special tokens included.
std::vector<int64_t> gemma_ids(const std::string& text) {
  auto tok = vesk::test_support::value_or_end_test(
      vesk::tokenizer::Tokenizer::from_file(vesk::test_support::gemma_layout_tokenizer_file().string()),
      "load the Gemma layout tokenizer");
  auto enc = vesk::test_support::value_or_end_test(tok.encode(text, true), "encode");
  return std::vector<int64_t>(enc.ids.begin(), enc.ids.end());
}

// The numbers of the `vector` of one compact `embed` line.
std::vector<double> vector_of(const std::string& line) {
  std::vector<double> out;
  const size_t open = line.find("\"vector\":[");
  if (open == std::string::npos) return out;
  std::stringstream in(line.substr(open + 10));
  double v;
  char sep;
  while (in >> v) {
    out.push_back(v);
    if (!(in >> sep) || sep != ',') break;
  }
  return out;
}

TEST(Embed, QueriesReachTheModelWithTheSearchInstruction) {
  REQUIRE_LEARNED_SETUP();
  GemmaHome home("gemma_echo.onnx");
  ProcessResult r = home.run({"embed", "--query", "  tax return\t", "--compact"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind("{\"dim\":256,\"model\":\"" + kGemmaVersion + "\",\"vector\":[", 0), 0u) << r.out;
  const std::vector<double> v = vector_of(r.out);
  ASSERT_EQ(v.size(), 256u);
  // The echo row: [1, tokens, mask sum, ids...], normalised.
  const std::vector<int64_t> want = gemma_ids("task: search result | query: tax return");
  ASSERT_GT(v[0], 0.0);
  EXPECT_EQ(std::llround(v[1] / v[0]), static_cast<long long>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(std::llround(v[3 + i] / v[0]), want[i]) << i;

  // The same query untrimmed and trimmed, once and resident, gives the same line.
  ProcessResult plain = home.run({"embed", "--query", "tax return", "--compact"});
  EXPECT_EQ(plain.out, r.out);
  ProcessResult served = home.run({"embed", "--serve", "--query", "ignored"},
                                   "tax return\n\n  \t \r\n  tax return  \r\n");
  ASSERT_EQ(served.status, 0) << served.err;
  EXPECT_EQ(served.out, r.out + r.out);
  EXPECT_EQ(home.run({"embed", "--serve", "--compact"}, "tax return").out, r.out);
  // An empty query is embedded too: the instruction alone.
  ProcessResult empty = home.run({"embed", "--query", "", "--compact"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(std::llround(vector_of(empty.out)[1] / vector_of(empty.out)[0]),
            static_cast<long long>(gemma_ids("task: search result | query: ").size()));
}

TEST(Embed, IndentedOutputAndResidentEnds) {
  REQUIRE_LEARNED_SETUP();
  GemmaHome home("gemma_bag.onnx");
  ProcessResult r = home.run({"embed", "--query", "tax return"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_golden("text_head/embed_pretty.json", r.out);
  ProcessResult compact = home.run({"embed", "--query", "tax return", "--compact"});
  std::string minified;
  for (char c : r.out.substr(0, r.out.size() - 1)) {
    if (c != ' ' && c != '\n') minified += c;
  }
  EXPECT_EQ(minified + "\n", compact.out);

  ProcessResult nothing = home.run({"embed", "--serve"});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.out, "");
  ProcessResult bad = home.run({"embed", "--serve"}, "tax return\n\xff\xfe\nmore\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, compact.out) << "earlier answers stand";
  EXPECT_EQ(bad.err, "error: stream did not contain valid UTF-8\n");
  ProcessResult neither = home.run({"embed"});
  EXPECT_EQ(neither.status, 1);
  EXPECT_EQ(neither.err, "error: embed: pass --query or --serve\n");
}

TEST(Embed, LoadAndEmbeddingErrors) {
  REQUIRE_LEARNED_SETUP();
  Home empty;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"embed"},
                                               std::vector<std::string>{"embed", "--query", "x"}}) {
    ProcessResult r = empty.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: load " + (empty.models() / "bge-small-en-v1.5.int8.onnx").string() + ": ", 0), 0u)
        << r.err;
  }
  GemmaHome flat("gemma_flat.onnx");
  ProcessResult once = flat.run({"embed", "--query", "x"});
  EXPECT_EQ(once.status, 1);
  EXPECT_EQ(once.out, "");
  EXPECT_EQ(once.err, "error: unexpected gemma embedding shape\n");
  ProcessResult served = flat.run({"embed", "--serve"}, "x\ny\n");
  EXPECT_EQ(served.status, 1);
  EXPECT_EQ(served.out, "");
  EXPECT_EQ(served.err, "error: unexpected gemma embedding shape\n");
}

TEST(TextHeadDoctor, TheTextHeadSelfTestRuns) {
  REQUIRE_LEARNED_SETUP();
  GemmaHome home("gemma_bag.onnx");
  uintmax_t gemma_bytes = 0;
  for (const auto& f : vesk::models::embeddinggemma_spec().files) {
    gemma_bytes += fs::file_size(home.models() / std::string(f.name));
  }
  const fs::path runtime = fs::path(VESK_BINARY).parent_path() / "libonnxruntime.so";
  ProcessResult r = home.run({"doctor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "vesk doctor\n"
            "  model cache : " + home.models().string() + "\n"
            "  onnxruntime-1.24.2       present (" + megabytes(fs::file_size(runtime)) + " MB)\n"
            "  embeddinggemma-300m      present (" + megabytes(gemma_bytes) + " MB)\n"
            "  mobileclip2-s2           MISSING\n"
            "  ppocrv6-mobile           MISSING\n"
            "  tesseract                MISSING\n"
            "  qwen3.5-0.8b             not downloaded (optional)\n"
            "  \xE2\x86\x92 run `vesk models download` (or any classify, which auto-downloads)\n" +
            kDoctorModulesLoaded +
            "  loading pipeline \xE2\x80\xA6 ok (text-ml=true, image-ml=false, ocr=false)\n"
            "  warning: image model not downloaded (run `vesk models download`)\n"
            "  warning: ocr models not downloaded (run `vesk models download`)\n"
            "  self-test: secret detection \xE2\x80\xA6 ok\n"
            "  self-test: url detection \xE2\x80\xA6 ok\n"
            "  self-test: text head \xE2\x80\xA6 ok\n"
            "  all checks passed.\n");

  // A head that loads (no category takes part in this taxonomy) but cannot score: the text
  // gets only its error vote and no embedding, so the check fails there.
  GemmaHome broken("gemma_flat.onnx");
  write_file(broken.models() / "taxonomy.json",
             R"({"version":"1","categories":[{"id":"api_key","modality":"text","threshold":0.5},)"
             R"({"id":"url","modality":"text","threshold":0.5}]})");
  ProcessResult failed = broken.run({"doctor"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "error: self-test failed: text head\n");
  const std::vector<std::string> lines = lines_of(failed.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "  self-test: text head \xE2\x80\xA6 FAILED");
}

TEST(TextHeadEval, TheReportTitleShowsTheLearnedStage) {
  REQUIRE_LEARNED_SETUP();
  GemmaHome home("gemma_bag.onnx");
  write_file(home.path() / "chat.txt", kChat);
  write_file(home.path() / "manifest.json",
             R"({"items":[{"path":"chat.txt","kind":"string","gold":{"primary":"chat_message"}}]})");
  ProcessResult r = home.run({"eval", (home.path() / "manifest.json").string(), "--offline"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(1 items, ml=true, ocr=false)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| chat_message | 1 | 0 | 0 |"), std::string::npos) << r.out;
}

}  // namespace text_head_e2e_test
}  // namespace vesk::e2e
