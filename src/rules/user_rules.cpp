/*
 * Turns the user's rule document into compiled rules and applies them to texts. Loading reads the
 * file, parses it into raw rules, then drops or adjusts each one against limits and the taxonomy,
 * with a warning for nearly every loss. The surviving patterns are built into one screen, whose
 * results are matched to rules by index, so the rule list and the screen must keep the same order.
 * Applying the rules only reads that compiled state.
 */
#include "rules/user_rules.h"

#include "base/fs.h"
#include "base/json.h"
#include "base/utf8.h"
#include "taxonomy/tag.h"
#include "taxonomy/taxonomy.h"

namespace vesk {
namespace {

// The warning's reason for a rule past the bound on the rules together.
constexpr char kRulesTooLarge[] = "rules too large in total";

// Each callback writes straight into `rule`, so an optional field missing from the input keeps the
// default of RawRule, such as confidence 0.8. The callbacks hold references to `rule`, which must
// outlive the read.
json::ReadStatus read_raw_rule(json::Reader& reader, RawRule& rule) {
  json::RecordShape shape{"struct RawRule", "struct RawRule with 5 elements", {
      {"name", true, [&](json::Reader& r) { return r.read_string(rule.name); }},
      {"match", true, [&](json::Reader& r) { return r.read_string(rule.match); }},
      {"tags", false, [&](json::Reader& r) { return read_string_array(r, rule.tags); }},
      {"category", false, [&](json::Reader& r) -> json::ReadStatus {
         // An explicit null means the same as leaving the category out, so it is tested before a
         // string is read.
         auto null = r.take_null();
         if (!null) return tl::unexpected(null.error());
         if (*null) {
           rule.category.reset();
           return {};
         }
         std::string c;
         if (auto st = r.read_string(c); !st) return st;
         rule.category = std::move(c);
         return {};
       }},
      {"confidence", false, [&](json::Reader& r) { return r.read_f32(rule.confidence); }},
  }};
  return reader.read_record(shape);
}

// The first rule that does not read ends the whole parse with its error; checks that cost only a
// single rule come later, in compile_user_rules.
json::ReadStatus read_rule_file(json::Reader& reader, RuleFile& file) {
  json::RecordShape shape{"struct RuleFile", "struct RuleFile with 1 element", {
      {"rules", false, [&](json::Reader& field) {
         file.rules.clear();
         return field.read_seq([&](json::Reader& r) {
           RawRule rule;
           if (auto st = read_raw_rule(r, rule); !st) return st;
           file.rules.push_back(std::move(rule));
           return json::ReadStatus{};
         });
       }},
  }};
  return reader.read_record(shape);
}

}  // namespace

std::filesystem::path user_rules_path(const std::filesystem::path& cache_dir) {
  return cache_dir / "user-rules.json";
}

Result<RuleFile> parse_rule_file(std::string_view text) {
  RuleFile file;
  Status st = json::parse_document(text, [&](json::Reader& r) { return read_rule_file(r, file); });
  if (!st) return Err(st.error());
  return file;
}

// Keeps the input order and any duplicates; apply_user_rules removes duplicates when it collects
// tags.
std::vector<std::string> normalize_rule_tags(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const std::string& t : raw) {
    std::string n = normalize_tag(t);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

// The checks run from cheap to costly, and each failed one skips the rule with a warning. Only a
// rule that passes them all adds to `program_size`.
UserRules compile_user_rules(const RuleFile& file, const Taxonomy& taxonomy) {
  UserRules out;
  int64_t program_size = 0;
  bool full = false;  // a rule did not fit: it and every later rule are left out
  for (const RawRule& raw : file.rules) {
    // Once the bound is hit, later rules are not even checked, so they all get this reason
    // whatever else may be wrong with them.
    if (full) {
      out.warnings.push_back("user rule '" + raw.name + "' ignored: " + kRulesTooLarge);
      continue;
    }
    if (raw.match.size() > kMaxRulePatternBytes) {
      out.warnings.push_back("user rule '" + raw.name + "' ignored: pattern too long");
      continue;
    }
    // The length test above comes first, so an overlong pattern is never compiled.
    const Regex::Check check = Regex::check(raw.match, kMaxRuleCompileMemory);
    if (!check.error.empty()) {
      out.warnings.push_back("user rule '" + raw.name + "' ignored: " + check.error);
      continue;
    }
    // The sum never passes the bound, so the subtraction stays at zero or above. With 262144
    // allowed and 260000 used, 2144 remain: a rule of 3000 is refused, and so is a later one of
    // 10.
    if (check.program_size > kMaxRulesProgramSize - program_size) {
      full = true;
      out.warnings.push_back("user rule '" + raw.name + "' ignored: " + kRulesTooLarge);
      continue;
    }
    std::optional<std::string> category;
    // An unknown category costs the rule only its vote; it survives if it still has tags.
    if (raw.category) {
      if (taxonomy.find_category(*raw.category)) {
        category = raw.category;
      } else {
        out.warnings.push_back("user rule '" + raw.name + "': unknown category '" +
                               *raw.category + "' dropped (tags kept)");
      }
    }
    std::vector<std::string> tags = normalize_rule_tags(raw.tags);
    // Tested after normalising and the category lookup, since either can leave a rule with nothing
    // to contribute.
    if (tags.empty() && !category) {
      out.warnings.push_back("user rule '" + raw.name + "' ignored: no tags or category");
      continue;
    }
    // Written so that NaN ends at 0 like any value below the range.
    float confidence = raw.confidence;
    if (!(confidence >= 0.0f)) confidence = 0.0f;
    // A confidence of 1.5 becomes 0.94 here, and one of -1 became 0 above.
    if (confidence > kMaxRuleConfidence) confidence = kMaxRuleConfidence;
    program_size += check.program_size;
    out.rules.push_back(UserRule{raw.name, raw.match, std::move(tags), std::move(category),
                                 confidence});
  }
  // Built from the accepted rules, not from the file, so that pattern i belongs to out.rules[i].
  std::vector<std::string> patterns;
  patterns.reserve(out.rules.size());
  for (const UserRule& rule : out.rules) patterns.push_back(rule.match);
  out.screen = std::make_shared<const RegexSet>(patterns, kMaxRulesScreenMemory);
  return out;
}

UserRules load_user_rules(const std::filesystem::path& cache_dir, const Taxonomy& taxonomy) {
  Result<std::string> text = read_regular_file(user_rules_path(cache_dir), kMaxCacheDocumentBytes);
  // An unreadable file or invalid UTF-8 gives an empty result without a warning, unlike a parse
  // failure below.
  if (!text || !utf8::is_valid(*text)) return {};
  Result<RuleFile> file = parse_rule_file(*text);
  if (!file) {
    UserRules out;
    out.warnings.push_back("user-rules.json ignored: " + file.error());
    return out;
  }
  return compile_user_rules(*file, taxonomy);
}

RuleMatches apply_user_rules(const UserRules& rules, std::string_view text) {
  RuleMatches out;
  // The default UserRules from a failed load has no screen, so it must not be dereferenced.
  if (rules.rules.empty() || !rules.screen) return out;
  const RegexSet::Screen hits = rules.screen->screen(text);
  for (size_t i = 0; i < rules.rules.size(); ++i) {
    const UserRule& rule = rules.rules[i];
    if (!hits[i]) continue;
    // Several matching rules may share a tag; it is kept once, where it first appeared.
    for (const std::string& t : rule.tags) push_unique_tag(out.tags, t);
    if (rule.category) {
      out.votes.push_back(make_vote(*rule.category, "user-rule:" + rule.name, rule.confidence,
                                    Stage::AText));
    }
  }
  return out;
}

// The doubled backslashes are JSON escapes that the raw literal keeps, so the first pattern is
// read back as (?i)\bacme\b.
std::string_view sample_user_rules() {
  return R"json({
  "_doc": "vesk user tagging rules. Each rule: name, match (regular expression, applied to any text the pipeline sees - strings, document text, OCR output), tags (added to kelvo_tags, normalized to lowercase single FTS tokens), optional category (taxonomy id to vote for) and confidence (0..0.94). Edit and re-run; rules reload per invocation.",
  "rules": [
    { "name": "work-acme", "match": "(?i)\\bacme\\b", "tags": ["work"] },
    { "name": "jira-ticket", "match": "\\b[A-Z]{2,10}-\\d{1,6}\\b", "tags": ["jira", "work"] },
    { "name": "home-renovation", "match": "(?i)contractor|drywall|permit\\s+#", "tags": ["renovation"] }
  ]
}
)json";
}

}  // namespace vesk
