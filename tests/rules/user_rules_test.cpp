// User tagging rules: reading, compiling with warnings, matching.
#include "rules/user_rules.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/temp_dir.h"
#include "taxonomy/tag.h"

namespace vesk {
namespace user_rules_test {

Taxonomy small_taxonomy() {
  Taxonomy t;
  t.version = "1";
  t.categories.push_back(Category{"note_prose", Modality::Text, 0.5f, {}, {}, {}});
  t.categories.push_back(Category{"code", Modality::Text, 0.5f, {}, {}, {}});
  return t;
}

UserRules compile(std::string_view json) {
  Result<RuleFile> f = parse_rule_file(json);
  EXPECT_TRUE(f) << f.error();
  return f ? compile_user_rules(*f, small_taxonomy()) : UserRules{};
}

TEST(UserRules, CompileWarningsAndClamping) {
  std::string long_pattern(1025, 'a');
  std::string ok_pattern(1024, 'a');
  UserRules r = compile(R"({"rules":[
    {"name":"a","match":"x","tags":["Work Stuff"]},
    {"name":"b","match":"x","tags":["!!!"]},
    {"name":"c","match":"x","tags":["t"],"category":"Code"},
    {"name":"d","match":"x","tags":["!!"],"category":"Code"},
    {"name":"e","match":"(x","tags":["t"]},
    {"name":"f","match":")" + long_pattern + R"(","tags":["t"]},
    {"name":"g","match":")" + ok_pattern + R"(","tags":["t"]},
    {"name":"h","match":"x","category":"code","confidence":1.5},
    {"name":"i","match":"x","category":"code","confidence":-1},
    {"name":"j","match":"x","category":null,"tags":["z"]},
    ["k","x",[],"code"]
  ]})");
  ASSERT_EQ(r.warnings.size(), 6u);
  EXPECT_EQ(r.warnings[0], "user rule 'b' ignored: no tags or category");
  EXPECT_EQ(r.warnings[1], "user rule 'c': unknown category 'Code' dropped (tags kept)");
  EXPECT_EQ(r.warnings[2], "user rule 'd': unknown category 'Code' dropped (tags kept)");
  EXPECT_EQ(r.warnings[3], "user rule 'd' ignored: no tags or category");
  EXPECT_EQ(r.warnings[4].rfind("user rule 'e' ignored: ", 0), 0u);
  EXPECT_EQ(r.warnings[5], "user rule 'f' ignored: pattern too long");
  ASSERT_EQ(r.rules.size(), 7u);
  EXPECT_EQ(r.rules[0].tags, std::vector<std::string>{"work-stuff"});
  EXPECT_FALSE(r.rules[1].category.has_value());
  EXPECT_EQ(r.rules[2].name, "g");
  EXPECT_FLOAT_EQ(r.rules[3].confidence, 0.94f);
  EXPECT_FLOAT_EQ(r.rules[4].confidence, 0.0f);
  EXPECT_FALSE(r.rules[5].category.has_value());  // null is no category
  EXPECT_FLOAT_EQ(r.rules[6].confidence, 0.8f);   // array form, default confidence
  EXPECT_EQ(r.rules[6].category, std::optional<std::string>("code"));
}

// A short pattern can expand to a huge program: over the bound it is skipped like an invalid
// pattern, and patterns under the bound keep working.
TEST(UserRules, PatternsOverTheCompiledSizeBoundAreSkipped) {
  UserRules r = compile(R"({"rules":[
    {"name":"huge","match":"\\w{200}\\s{100}","tags":["t"]},
    {"name":"wide","match":"\\w{1,30}!","tags":["w"]},
    {"name":"digits","match":"x\\d{1000}","tags":["t"]}
  ]})");
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0], "user rule 'huge' ignored: pattern too large - compile failed");
  EXPECT_EQ(r.warnings[1], "user rule 'digits' ignored: pattern too large - compile failed");
  ASSERT_EQ(r.rules.size(), 1u);
  EXPECT_EQ(apply_user_rules(r, "\u00e9t\u00e9!").tags, std::vector<std::string>{"w"});
}

// The rules together stay within kMaxRulesProgramSize: the first rule whose program does not fit
// and every rule after it are left out, each named in a warning (small ones, broken ones and
// over-long ones alike), and the rules before it still match.
TEST(UserRules, RulesPastTheTotalBoundAreLeftOutByName) {
  // Each rule a distinct literal of 1,000 characters: some 1,000 instructions of program.
  const auto literal = [](size_t i) { return std::string(996, 'a') + std::to_string(1000 + i); };
  std::string json = R"({"rules":[)";
  const size_t count = 400;
  for (size_t i = 0; i < count; ++i) {
    json += R"({"name":"big-)" + std::to_string(i) + R"(","match":")" + literal(i) +
            R"(","tags":["t)" + std::to_string(i) + R"("]},)";
  }
  json += R"({"name":"small","match":"x","tags":["s"]},)";
  json += R"({"name":"broken","match":"(x","tags":["s"]},)";
  json += R"({"name":"long","match":")" + std::string(1025, 'a') + R"(","tags":["s"]}]})";
  // The rules that fit, by their own program sizes.
  size_t fit = 0;
  for (int64_t total = 0; fit < count; ++fit) {
    const Regex::Check check = Regex::check(literal(fit), kMaxRuleCompileMemory);
    ASSERT_TRUE(check.error.empty()) << check.error;
    if (total + check.program_size > kMaxRulesProgramSize) break;
    total += check.program_size;
  }
  ASSERT_GT(fit, 100u);
  ASSERT_LT(fit, count);

  UserRules r = compile(json);
  ASSERT_EQ(r.rules.size(), fit);
  EXPECT_EQ(r.rules.back().name, "big-" + std::to_string(fit - 1));
  std::vector<std::string> expected;
  for (size_t i = fit; i < count; ++i) {
    expected.push_back("user rule 'big-" + std::to_string(i) + "' ignored: rules too large in total");
  }
  for (const char* name : {"small", "broken", "long"}) {
    expected.push_back("user rule '" + std::string(name) + "' ignored: rules too large in total");
  }
  EXPECT_EQ(r.warnings, expected);
  const std::string text = "- " + literal(0) + " - " + literal(fit - 1) + " - " + literal(fit) + " x";
  EXPECT_EQ(apply_user_rules(r, text).tags,
            (std::vector<std::string>{"t0", "t" + std::to_string(fit - 1)}));
}

// All the rules are screened in one pass; the answers are each rule's own search, in rule order:
// word boundaries (confirmed for the hits of the form without them), anchors, Unicode classes,
// case folding, the empty pattern, on short, non-ASCII and long texts.
TEST(UserRules, ScreeningMatchesEachRuleSearchedAlone) {
  const std::vector<std::string> patterns = {
      R"(\bcat\b)",       R"((?i)\bACME\b)",   R"(\Bat\B)",          "^start",
      "end$",             "(?m)^mid",          R"(\d{3}-\d{4})",     R"(\w+@\w+\.com)",
      R"(\s\S\s)",         "(?i)stra\u00dfe",  R"(\b\p{Greek}+\b)", R"([^\W\d]{12})",
      "",                 R"(\bx\b|\by\b)",   "\u65e5\u672c",       R"((?i)\bk\b)"};
  RuleFile file;
  for (size_t i = 0; i < patterns.size(); ++i) {
    file.rules.push_back(RawRule{"r" + std::to_string(i), patterns[i], {"t" + std::to_string(i)},
                                 "code", 0.8f});
  }
  UserRules r = compile_user_rules(file, small_taxonomy());
  ASSERT_TRUE(r.warnings.empty()) << r.warnings[0];
  ASSERT_EQ(r.rules.size(), patterns.size());
  size_t hits = 0;
  std::string long_text(70000, ' ');
  long_text += "a concat and the cat; \u0394\u03b5\u03bb\u03c4\u03b1 end";
  for (const std::string& text : std::vector<std::string>{
           "",
           "start the cat end",
           "concat acmeish bath",
           "mid\nmid\n555-1234 a@b.com",
           "Acme, \u00e9cat, \u00e9 cat, STRASSE x",
           "\u0394\u03b5\u03bb\u03c4\u03b1 \u65e5\u672c\u8a9e xx y",
           "caf\u00e9caf\u00e9caf\u00e9 \u212a and \ufdd0cat\ufdd1 \ufdd0",
           long_text}) {
    SCOPED_TRACE(text.substr(0, 80));
    RuleMatches expected;
    for (const UserRule& rule : r.rules) {
      if (!Regex(rule.match, kMaxRuleCompileMemory).is_match(text)) continue;
      ++hits;
      for (const std::string& t : rule.tags) push_unique_tag(expected.tags, t);
      expected.votes.push_back(make_vote("code", "user-rule:" + rule.name, 0.8f, Stage::AText));
    }
    RuleMatches m = apply_user_rules(r, text);
    EXPECT_EQ(m.tags, expected.tags);
    EXPECT_EQ(m.votes, expected.votes);
  }
  EXPECT_GT(hits, patterns.size());  // the table tests hits as well as misses
}

TEST(UserRules, MatchingAddsTagsOnceAndOneVotePerRule) {
  UserRules r = compile(R"({"rules":[
    {"name":"w1","match":"(?i)acme","tags":["work"]},
    {"name":"w2","match":"invoice","tags":["work","billing"],"category":"note_prose","confidence":0.7},
    {"name":"w3","match":"","category":"note_prose"},
    {"name":"w4","match":"nothing-here","tags":["never"]}
  ]})");
  RuleMatches m = apply_user_rules(r, "ACME invoice");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"work", "billing"}));
  ASSERT_EQ(m.votes.size(), 2u);
  EXPECT_EQ(m.votes[0], make_vote("note_prose", "user-rule:w2", 0.7f, Stage::AText));
  EXPECT_EQ(m.votes[1], make_vote("note_prose", "user-rule:w3", 0.8f, Stage::AText));
}

TEST(UserRules, DocumentErrorsDiscardTheFile) {
  const test_support::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  // No file: nothing at all.
  UserRules none = load_user_rules(dir, small_taxonomy());
  EXPECT_TRUE(none.rules.empty());
  EXPECT_TRUE(none.warnings.empty());
  test_support::write_file(user_rules_path(dir), R"({"rules":[{"name":"a","match":"x","tags":"work"}]})");
  UserRules bad = load_user_rules(dir, small_taxonomy());
  EXPECT_TRUE(bad.rules.empty());
  ASSERT_EQ(bad.warnings.size(), 1u);
  EXPECT_EQ(bad.warnings[0],
            "user-rules.json ignored: invalid type: string \"work\", expected a sequence at line 1 "
            "column 47");
  test_support::write_file(user_rules_path(dir), R"({"rules":[{"match":"x"}]})");
  EXPECT_EQ(load_user_rules(dir, small_taxonomy()).warnings[0],
            "user-rules.json ignored: missing field `name` at line 1 column 23");
  // Nesting stops at 127 levels, the outer object the first, inside keys no rule reads too.
  for (size_t depth : {size_t(124), size_t(125), size_t(100000)}) {
    SCOPED_TRACE(depth);
    test_support::write_file(
        user_rules_path(dir), R"({"rules":[{"name":"a","match":"x","tags":["t"],"note":)" +
                                  std::string(depth, '[') + std::string(depth, ']') + "}]}");
    UserRules deep = load_user_rules(dir, small_taxonomy());
    if (depth == 124) {
      EXPECT_TRUE(deep.warnings.empty());
      EXPECT_EQ(deep.rules.size(), 1u);
    } else {
      EXPECT_TRUE(deep.rules.empty());
      EXPECT_EQ(deep.warnings, std::vector<std::string>{
                                   "user-rules.json ignored: recursion limit exceeded at line 1 "
                                   "column 179"});
    }
  }
  // The sample reads back as three tag-only rules.
  test_support::write_file(user_rules_path(dir), std::string(sample_user_rules()));
  UserRules sample = load_user_rules(dir, small_taxonomy());
  EXPECT_TRUE(sample.warnings.empty());
  ASSERT_EQ(sample.rules.size(), 3u);
  EXPECT_EQ(apply_user_rules(sample, "ACME ABC-123").tags, (std::vector<std::string>{"work", "jira"}));
  EXPECT_TRUE(apply_user_rules(sample, "nothing").tags.empty());
  // The sample followed by a hole past the read bound: refused by its size, unread, silently.
  std::filesystem::resize_file(user_rules_path(dir), kMaxCacheDocumentBytes + 1);
  UserRules over = load_user_rules(dir, small_taxonomy());
  EXPECT_TRUE(over.rules.empty());
  EXPECT_TRUE(over.warnings.empty());
}

}  // namespace user_rules_test
}  // namespace vesk
