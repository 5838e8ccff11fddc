// `vesk doctor` and `vesk rules` run as a user runs them: the exact report of a fresh
// installation, the sample rules file, the rule listing and the rule test, and user rules
// reaching a classified record.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_test_support.h"
#include "models/manifest.h"
#include "onnx/onnx_test_support.h"
#include "support/deps.h"

namespace vesk::e2e {
namespace doctor_rules_e2e_test {

// The report's rows after the model cache line, for a cache holding no model.
std::string empty_cache_rows(const std::string& runtime_state) {
  return "  onnxruntime-1.24.2       " + runtime_state + "\n"
         "  embeddinggemma-300m      MISSING\n"
         "  mobileclip2-s2           MISSING\n"
         "  ppocrv6-mobile           MISSING\n"
         "  tesseract                MISSING\n"
         "  qwen3.5-0.8b             not downloaded (optional)\n"
         "  \xE2\x86\x92 run `vesk models download` (or any classify, which auto-downloads)\n" +
         kDoctorModulesLoaded +
         "  loading pipeline \xE2\x80\xA6 ok (text-ml=false, image-ml=false, ocr=false)\n";
}

const std::string kSelfTests =
    "  self-test: secret detection \xE2\x80\xA6 ok\n"
    "  self-test: url detection \xE2\x80\xA6 ok\n"
    "  all checks passed.\n";

TEST(Doctor, FreshInstallationWithoutRuntime) {
  Home home;
  TempDir bin;
  // The program with its modules, without the runtime library the build puts beside it.
  const fs::path lone = bin / "vesk";
  fs::copy_file(VESK_BINARY, lone);
  for (const std::string& m : kProgramModules) {
    fs::copy_file(fs::path(VESK_BINARY).parent_path() / m, bin / m);
  }
  fs::copy_file(fs::path(VESK_BINARY).parent_path() / kPdfReaderFile, bin / kPdfReaderFile);
  ProcessResult r = home.run_with(lone.string(), {"doctor"});
  const std::string models = home.models().string();
  EXPECT_EQ(r.out, "vesk doctor\n"
                   "  model cache : " + models + "\n" +
                       empty_cache_rows("MISSING") +
                       "  warning: onnxruntime unavailable: onnxruntime library not found at " + models +
                       "/libonnxruntime.so (run `vesk models download`)\n"
                       "  warning: ocr models not downloaded (run `vesk models download`)\n" +
                       kSelfTests);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(home.models())) << "the check downloads and creates nothing";
}

TEST(Doctor, MissingModulesFailTheCheck) {
  // The program copied alone: its rows name each module and why it does not load, the
  // self-tests still run, and the check fails instead of passing.
  Home home;
  TempDir bin;
  const fs::path lone = bin / "vesk";
  fs::copy_file(VESK_BINARY, lone);
  ProcessResult r = home.run_with(lone.string(), {"doctor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: missing module: vesk_pdf_reader\n");
  EXPECT_NE(r.out.find("\n  vesk_pdf_reader          MISSING (cannot start " +
                       (bin / kPdfReaderFile).string() + ": " + os_text(ENOENT) + ")\n"),
            std::string::npos)
      << r.out;
  for (const std::string& m : kProgramModules) {
    EXPECT_NE(r.out.find("\n  " + m + std::string(25 - m.size(), ' ') + "MISSING (cannot load " + m + ": "),
              std::string::npos)
        << m << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("  self-test: url detection \xE2\x80\xA6 ok\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("all checks passed"), std::string::npos) << r.out;
}

TEST(Doctor, ModulesOfAnotherInterfaceFailTheCheck) {
  Home home;
  TempDir bin;
  const fs::path lone = bin / "vesk";
  fs::copy_file(VESK_BINARY, lone);
  for (const std::string& m : kProgramModules) fs::copy_file(VESK_TEST_MODULE, bin / m);
  write_pdf_reader_of_interface(bin / kPdfReaderFile, 1000);
  ProcessResult r = home.run_with(lone.string(), {"doctor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: missing module: vesk_pdf_reader\n");
  EXPECT_NE(r.out.find("\n  vesk_pdf_reader          MISSING (cannot start " +
                       (bin / kPdfReaderFile).string() + ": interface 1000, this program needs 1)\n"),
            std::string::npos)
      << r.out;
  for (const std::string& m : kProgramModules) {
    const std::string needs = m == "libvesk_tesseract.so" ? "2" : "1";
    EXPECT_NE(r.out.find("\n  " + m + std::string(25 - m.size(), ' ') + "MISSING (cannot load " + m +
                         ": " + (bin / m).string() + ": interface 1000, this program needs " +
                         needs + ")\n"),
              std::string::npos)
        << m << "\n" << r.out;
  }
}

TEST(Doctor, RuntimeBesideTheProgramAndRuleWarnings) {
  const fs::path runtime = vesk::test_support::built_runtime_library();
  ASSERT_TRUE(vesk::test_support::installed(runtime));
  Home home;
  fs::create_directories(home.models());
  write_file(home.models() / "user-rules.json",
             R"({"rules":[{"name":"empty","match":"x","tags":["!!"]},{"name":"ok","match":"y","tags":["t"]}]})");
  ProcessResult r = home.run({"doctor"});
  EXPECT_EQ(r.out, "vesk doctor\n"
                   "  model cache : " + home.models().string() + "\n" +
                       empty_cache_rows("present (" + megabytes(fs::file_size(runtime)) + " MB)") +
                       "  warning: text model not downloaded (run `vesk models download`)\n"
                       "  warning: image model not downloaded (run `vesk models download`)\n"
                       "  warning: ocr models not downloaded (run `vesk models download`)\n"
                       "  warning: user rule 'empty' ignored: no tags or category\n" +
                       kSelfTests);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Writes every file of `spec` into `dir` as a sparse file of its least accepted size (zeros, so
// present but not loadable) and returns its status row.
std::string write_unloadable_model(const fs::path& dir, const vesk::models::ModelSpec& spec) {
  uintmax_t total = 0;
  for (const vesk::models::ModelFile& f : spec.files) {
    const fs::path p = dir / std::string(f.name);
    write_file(p, "");
    fs::resize_file(p, f.min_size + 1);
    total += f.min_size + 1;
  }
  std::string id(spec.id);
  return "  " + id + std::string(id.size() < 24 ? 24 - id.size() : 0, ' ') + " present (" +
         megabytes(total) + " MB)\n";
}

TEST(Doctor, CompleteCacheWithoutLabelerAndUnloadableModels) {
  // Every core file present (sparse files of the least accepted size, zeros inside): the rows
  // show their sizes and no download advice, the labeler stays optional, the models that do not
  // load are warnings of the load (Tesseract's engine loads: its model is read when its reader
  // starts, which the check does), the self-tests run, and the check fails naming the first
  // model that does not load and why.
  const fs::path runtime = vesk::test_support::built_runtime_library();
  ASSERT_TRUE(vesk::test_support::installed(runtime));
  Home home;
  fs::create_directories(home.models());
  std::string rows;
  for (const vesk::models::ModelSpec* spec : vesk::models::core_set()) {
    rows += write_unloadable_model(home.models(), *spec);
  }
  ProcessResult r = home.run({"doctor"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string head = "vesk doctor\n"
                           "  model cache : " + home.models().string() + "\n"
                           "  onnxruntime-1.24.2       present (" + megabytes(fs::file_size(runtime)) + " MB)\n" +
                           rows +
                           "  qwen3.5-0.8b             not downloaded (optional)\n" +
                           kDoctorModulesLoaded +
                           "  loading pipeline \xE2\x80\xA6 ok (text-ml=false, image-ml=false, ocr=true)\n";
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  std::vector<std::string> rest = lines_of(r.out.substr(head.size()));
  ASSERT_EQ(rest.size(), 4u) << r.out;
  EXPECT_EQ(rest[0].rfind("  warning: text model unavailable: ", 0), 0u) << rest[0];
  EXPECT_EQ(rest[1].rfind("  warning: image model unavailable: ", 0), 0u) << rest[1];
  EXPECT_EQ(rest[2], "  self-test: secret detection \xE2\x80\xA6 ok");
  EXPECT_EQ(rest[3], "  self-test: url detection \xE2\x80\xA6 ok");
  // PP-OCR's files are complete but do not load: the one fallback line, then the check's error
  // with the first unloadable model and the same reason as its load warning.
  std::vector<std::string> err = lines_of(r.err);
  ASSERT_GE(err.size(), 2u) << r.err;
  EXPECT_EQ(err[0].rfind("PP-OCRv6 load failed, falling back to tesseract: load ", 0), 0u) << err[0];
  for (size_t i = 1; i + 1 < err.size(); ++i) EXPECT_EQ(err[i].rfind("warning: ", 0), 0u) << err[i];
  const std::string reason = rest[0].substr(std::string("  warning: text model unavailable: ").size());
  EXPECT_EQ(err.back(), "error: model embeddinggemma-300m does not load: " + reason);
}

// Each core model alone, present but not loadable, fails the check under its own name.
TEST(Doctor, EachModelThatDoesNotLoadFailsTheCheck) {
  const fs::path runtime = vesk::test_support::built_runtime_library();
  ASSERT_TRUE(vesk::test_support::installed(runtime));
  for (const vesk::models::ModelSpec* spec : vesk::models::core_set()) {
    const std::string id(spec->id);
    SCOPED_TRACE(id);
    Home home;
    fs::create_directories(home.models());
    write_unloadable_model(home.models(), *spec);
    ProcessResult r = home.run({"doctor"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("all checks passed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  self-test: url detection \xE2\x80\xA6 ok\n"), std::string::npos) << r.out;
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back().rfind("error: model " + id + " does not load: ", 0), 0u) << r.err;
    EXPECT_GT(err.back().size(), ("error: model " + id + " does not load: ").size()) << r.err;
  }
  // A runtime library in the cache that does not load fails the check under the runtime's row.
  Home home;
  fs::create_directories(home.models());
  for (const vesk::models::ModelFile& f : vesk::models::onnxruntime_files()) {
    write_file(home.models() / std::string(f.name), "");
    fs::resize_file(home.models() / std::string(f.name), f.min_size + 1);
  }
  ProcessResult r = home.run({"doctor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n  onnxruntime-1.24.2       present ("), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("error: model onnxruntime-1.24.2 does not load: " +
                            (home.models() / "libonnxruntime.so").string() + ": ",
                        0),
            0u)
      << r.err;
}

// The sample file, line by line.
const std::string kSample =
    "{\n"
    "  \"_doc\": \"vesk user tagging rules. Each rule: name, match (regular expression, applied to any "
    "text the pipeline sees - strings, document text, OCR output), tags (added to kelvo_tags, normalized "
    "to lowercase single FTS tokens), optional category (taxonomy id to vote for) and confidence "
    "(0..0.94). Edit and re-run; rules reload per invocation.\",\n"
    "  \"rules\": [\n"
    "    { \"name\": \"work-acme\", \"match\": \"(?i)\\\\bacme\\\\b\", \"tags\": [\"work\"] },\n"
    "    { \"name\": \"jira-ticket\", \"match\": \"\\\\b[A-Z]{2,10}-\\\\d{1,6}\\\\b\", \"tags\": [\"jira\", "
    "\"work\"] },\n"
    "    { \"name\": \"home-renovation\", \"match\": \"(?i)contractor|drywall|permit\\\\s+#\", \"tags\": "
    "[\"renovation\"] }\n"
    "  ]\n"
    "}\n";

TEST(Rules, SampleFileLifecycle) {
  Home home;
  const std::string path = (home.models() / "user-rules.json").string();

  ProcessResult r = home.run({"rules"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no user rules. Create " + path + " with `vesk rules init`.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(home.models())) << "listing creates nothing";

  r = home.run({"rules", "init"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sample rules written to " + path + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_whole_file(path), kSample);

  // A second init leaves the (edited) file alone.
  write_file(path, kSample + " ");
  r = home.run({"rules", "init"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: " + path + " already exists\n");
  EXPECT_EQ(read_whole_file(path), kSample + " ");

  r = home.run({"rules"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "3 rule(s) from " + path + ":\n"
                   "  work-acme            tags=[work]\n"
                   "  jira-ticket          tags=[jira,work]\n"
                   "  home-renovation      tags=[renovation]\n");

  struct Case {
    std::string text, out;
  };
  for (const Case& c : std::vector<Case>{{"ACME invoice", "tags: work\n"},
                                         {"ACME ABC-123", "tags: work, jira\n"},
                                         {"acmeish nothing", "tags: (none)\n"},
                                         {"", "tags: (none)\n"}}) {
    SCOPED_TRACE(c.text);
    r = home.run({"rules", "test", "--text", c.text});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }

  r = home.run({"rules", "test"});
  EXPECT_EQ(r.status, 2) << "--text is required";
  EXPECT_EQ(r.out, "");
}

// A rule whose class repeats a complement ([^\W\W\W\W\W] is \w) finds the word characters at
// once, and nothing reaches standard error (such a rule once took 34 s and a gigabyte, found
// nothing, and left megabytes of the regex engine's log there).
TEST(Rules, RepeatedComplementsInAClassMatchTheirPlainMeaning) {
  Home home;
  fs::create_directories(home.models());
  write_file(home.models() / "user-rules.json",
             R"({"rules":[{"name":"w5","match":"[^\\W\\W\\W\\W\\W]","tags":["five"]},)"
             R"({"name":"w9","match":"(?i)\\b[^\\W\\W\\W\\W\\W\\W\\W\\W\\W]+\\b","tags":["nine"]},)"
             R"({"name":"none","match":"[^\\D\\S]","tags":["never"]}]})");
  struct Case {
    std::string text, out;
  };
  for (const Case& c : std::vector<Case>{{"\xC3\xA9", "tags: five, nine\n"},
                                         {"\xE6\x97\xA5\xE6\x9C\xAC", "tags: five, nine\n"},
                                         {"-- \xE3\x80\x80 !", "tags: (none)\n"}}) {
    SCOPED_TRACE(c.text);
    ProcessResult r = home.run({"rules", "test", "--text", c.text});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// A thousand rules of a long Unicode class each (far under the bound of one rule) once took 24 s
// and 2.2 GB before the first record: the rules together are bounded, the ones past the bound
// are named in warnings, and the ones before it still work.
TEST(Rules, RulesPastTheTotalBoundAreNamedAndTheRestWork) {
  Home home;
  fs::create_directories(home.models());
  std::string json = R"({"rules":[)";
  for (int i = 0; i < 1000; ++i) {
    json += std::string(i ? "," : "") + R"({"name":"word-)" + std::to_string(i) +
            R"(","match":"\\w{16}q)" + std::to_string(10000 + i) + R"(","tags":["w)" +
            std::to_string(i) + R"("]})";
  }
  write_file(home.models() / "user-rules.json", json + "]}");
  ProcessResult r = home.run({"rules"});
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> listed = lines_of(r.out);
  ASSERT_FALSE(listed.empty());
  const size_t kept = listed.size() - 1;
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, 100u);
  EXPECT_EQ(listed[0], std::to_string(kept) + " rule(s) from " +
                           (home.models() / "user-rules.json").string() + ":");
  std::string warnings;
  for (size_t i = kept; i < 1000; ++i) {
    warnings += "warning: user rule 'word-" + std::to_string(i) + "' ignored: rules too large in total\n";
  }
  EXPECT_EQ(r.err, warnings);

  r = home.run({"rules", "test", "--text", "x \u00e9\u00e9\u00e9\u00e9abcdefghijklq10000 q10001"});
  EXPECT_EQ(r.out, "tags: w0\n");
  r = home.run({"classify", "--no-ml", "--compact", "--text", "hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, warnings);
}

TEST(Rules, InitRefusesAnyExistingEntry) {
  struct Case {
    std::string name;
    void (*make)(const fs::path&);
  };
  const std::vector<Case> cases = {
      {"directory", [](const fs::path& p) { fs::create_directories(p); }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "nowhere", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    fs::create_directories(home.models());
    const fs::path path = home.models() / "user-rules.json";
    c.make(path);
    ProcessResult r = home.run({"rules", "init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + path.string() + " already exists\n");
    EXPECT_FALSE(fs::exists(home.models() / "nowhere"));
  }
}

// A full disk while the sample is written leaves no file behind, so nothing warns afterwards
// and the next init succeeds.
TEST(Rules, InitOnAFullDiskLeavesNothing) {
  Home home;
  const fs::path path = home.models() / "user-rules.json";
  // Writes fail past the file size limit (0) as they do on a full disk; the limit and the
  // ignored signal carry over into the program.
  ProcessResult r = home.run_with(
      "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" rules init", VESK_BINARY});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: write " + path.string() + ": " + os_text(EFBIG) + "\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_TRUE(fs::is_empty(home.models())) << "no temporary file left";

  r = home.run({"rules"});
  EXPECT_EQ(r.err, "");
  r = home.run({"rules", "init"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_whole_file(path), kSample);
}

// A cache folder that cannot be made: the error names it.
TEST(Rules, InitNamesTheFolderItCannotCreate) {
  Home home;
  write_file(home.models(), "a file where the folder belongs");
  ProcessResult r = home.run({"rules", "init"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("error: create " + home.models().string() + ": ", 0), 0u) << r.err;
  EXPECT_EQ(read_whole_file(home.models()), "a file where the folder belongs");
}

// Rules with categories, clamped confidences, normalised tags and the three kinds of bad rule.
const std::string kCustomRules = R"({"rules":[
  {"name":"billing","match":"(?i)invoice","tags":["Money Matters","invoice"],"category":"todo_list","confidence":0.7},
  {"name":"a-rule-name-longer-than-twenty","match":"zzz","tags":["long"]},
  {"name":"capped","match":"(?i)urgent","category":"note_prose","confidence":1.5},
  {"name":"shouty","match":"x","tags":["!!!"]},
  {"name":"wrongcase","match":"(?i)invoice","tags":["kept","invoice"],"category":"Code"},
  {"name":"broken","match":"(unclosed","tags":["t"]}
]})";

const std::string kCustomWarnings =
    "warning: user rule 'shouty' ignored: no tags or category\n"
    "warning: user rule 'wrongcase': unknown category 'Code' dropped (tags kept)\n"
    "warning: user rule 'broken' ignored: ";

TEST(Rules, CategoriesConfidencesAndWarnings) {
  Home home;
  fs::create_directories(home.models());
  const std::string path = (home.models() / "user-rules.json").string();
  write_file(path, kCustomRules);

  ProcessResult r = home.run({"rules"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "4 rule(s) from " + path + ":\n"
                   "  billing              tags=[money-matters,invoice]  \xE2\x86\x92 category todo_list (0.70)\n"
                   "  a-rule-name-longer-than-twenty tags=[long]\n"
                   "  capped               tags=[]  \xE2\x86\x92 category note_prose (0.94)\n"
                   "  wrongcase            tags=[kept,invoice]\n");
  EXPECT_EQ(r.err.rfind(kCustomWarnings, 0), 0u) << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 3u) << r.err;

  r = home.run({"rules", "test", "--text", "INVOICE, urgent"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tags: money-matters, invoice, kept\n"
                   "category vote: todo_list 0.70 (user-rule:billing)\n"
                   "category vote: note_prose 0.94 (user-rule:capped)\n");
  EXPECT_EQ(r.err.rfind(kCustomWarnings, 0), 0u) << r.err;

  // An unreadable rules document is one warning and no rules.
  write_file(path, R"({"rules":[{"name":"n","match":"m","tags":"single"}]})");
  r = home.run({"rules"});
  EXPECT_EQ(r.out, "no user rules. Create " + path + " with `vesk rules init`.\n");
  EXPECT_EQ(r.err,
            "warning: user-rules.json ignored: invalid type: string \"single\", expected a sequence at "
            "line 1 column 49\n");
}

TEST(Rules, ReachTheClassifiedRecord) {
  Home home;
  ASSERT_EQ(home.run({"rules", "init"}).status, 0);
  ProcessResult r = home.run({"classify", "--no-ml", "--compact", "--text", "ACME ABC-123 drywall"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_golden("classify/text_sample_rules.json", normalise_records(r.out));

  write_file(home.models() / "user-rules.json", kCustomRules);
  r = home.run({"classify", "--no-ml", "--compact", "--text", "INVOICE, urgent"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind(kCustomWarnings, 0), 0u) << r.err;
  expect_golden("classify/text_category_rules.json", normalise_records(r.out));

  // Rule tags apply to text drawn from documents as well.
  write_file(home.models() / "user-rules.json",
             R"({"rules":[{"name":"q","match":"(?i)quarterly","tags":["Reports/Q"]}]})");
  r = home.run({"classify", "--no-ml", "--compact", data_path("files/text.pdf").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("kelvo_tags":["file","reports-q"])"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"stage":"C-fusion","signal":"extra_tag:reports-q","score":0.0})"), std::string::npos)
      << r.out;
}

}  // namespace doctor_rules_e2e_test
}  // namespace vesk::e2e
