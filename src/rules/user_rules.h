// User tagging rules: `user-rules.json` in the model cache directory lists regular expressions
// with the host tags to add when they match and, optionally, a category to vote for.
//
// The file is read anew whenever a pipeline is built or a rules command runs. One bad rule never
// discards the others; a document that does not read as a rule file discards them all.
//
// The rules together have a bound: the programs compiled for their patterns may take
// kMaxRulesProgramSize instructions in all. The rule whose program would pass it and every rule
// after it are left out, each with a warning. A text is screened against all the rules in one
// pass (RegexSet), so matching costs about one search whatever the number of rules; the compiled
// programs are those of the screen, at most one for each range of text it meets, each within
// the bound. UserRules and its screen are read-only once compiled and may be shared between
// threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex.h"
#include "base/result.h"
#include "fusion/vote.h"
#include "taxonomy/taxonomy.h"

namespace vesk {

// One rule as written in the file.
struct RawRule {
  std::string name;
  std::string match;
  std::vector<std::string> tags;
  std::optional<std::string> category;
  float confidence = 0.8f;
};

// The document.
struct RuleFile {
  std::vector<RawRule> rules;
};

// One compiled rule; its pattern is compiled in its rule set's screen.
struct UserRule {
  std::string name;
  std::string match;                     // the pattern, checked within the bounds below
  std::vector<std::string> tags;         // normalised, empty results dropped
  std::optional<std::string> category;   // only when it names a taxonomy category
  float confidence = 0.8f;               // clamped to [0, 0.94]
};

struct UserRules {
  std::vector<UserRule> rules;       // file order, bad rules left out
  std::vector<std::string> warnings; // in the order they arose
  // The patterns of `rules`, in the same order, screened together (set by compile_user_rules).
  std::shared_ptr<const RegexSet> screen;
};

// What the rules say about one text.
struct RuleMatches {
  std::vector<std::string> tags;  // first appearance order, no duplicates
  std::vector<Vote> votes;        // one per matching rule with a category, rule order
};

// Longest pattern accepted, in bytes.
inline constexpr size_t kMaxRulePatternBytes = 1024;
// Compile memory a pattern may take: a short pattern can still expand to a huge program
// (`\w{200}`), which would cost time and memory at every start.
inline constexpr int64_t kMaxRuleCompileMemory = int64_t{1} << 20;
// Program size the rules may take together, in RE2 instructions (about 9 bytes each compiled):
// some two hundred uses of a Unicode class such as \w (about 1,400 each), or some twenty
// thousand plain words. Each range of text a screen meets has its own program within this size.
inline constexpr int64_t kMaxRulesProgramSize = int64_t{256} << 10;
// Memory of the screen for one range of text: the program of the rules within the bound above
// and what the screen learns of texts while matching.
inline constexpr int64_t kMaxRulesScreenMemory = int64_t{16} << 20;
// A rule's vote always stays below the score at which a deterministic vote wins outright.
inline constexpr float kMaxRuleConfidence = 0.94f;

std::filesystem::path user_rules_path(const std::filesystem::path& cache_dir);

Result<RuleFile> parse_rule_file(std::string_view text);

// The normalised tags, without those that normalise to nothing.
std::vector<std::string> normalize_rule_tags(const std::vector<std::string>& raw);

// Reads and compiles the rules; never fails and prints nothing. A file that cannot be read (absent,
// not a regular file, over kMaxCacheDocumentBytes of base/fs.h, not valid UTF-8) gives no rules.
UserRules load_user_rules(const std::filesystem::path& cache_dir, const Taxonomy& taxonomy);

// Compiles already parsed rules against a taxonomy (the loader's steps after parsing).
UserRules compile_user_rules(const RuleFile& file, const Taxonomy& taxonomy);

RuleMatches apply_user_rules(const UserRules& rules, std::string_view text);

// The sample file that `rules init` writes.
std::string_view sample_user_rules();

}  // namespace vesk
