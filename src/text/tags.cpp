/*
 * Tags a text by running patterns, checksum and range tests and the shared findings of a TextScan
 * over its trimmed form. The string overloads wrap the text in a temporary TextScan and call the
 * scan overloads. content_tags starts from the same tags as value_tags, then searches inside the
 * text for mentions, while is_atomic_value looks for a single-value tag among the value_tags.
 * Language tags come from one screening pass over the patterns of all languages, which relies on
 * two tables built in the same order.
 */
#include "text/tags.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <optional>

#include "regex/regex.h"
#include "base/unicode.h"
#include "text/ip.h"
#include "text/patterns.h"
#include "text/rules.h"
#include "text/screen.h"
#include "text/secrets.h"
#include "text/text_scan.h"
#include "text/value_checks.h"

namespace vesk {
namespace {

// Each entry adds at most 1 to its language's count, however often it matches. Alternatives joined
// in one entry share that 1: a text with both an import line and a from-import line scores 1 for
// them, not 2.
constexpr const char* kPython[] = {
    R"re(\bdef \w+\()re",  R"re((?m)^import \w+|(?m)^from \w+ import )re",
    R"re(\bself\.)re",     R"re(\belif\b)re",
    R"re(\basync def\b)re", R"re(\blambda \w+:)re",
};
constexpr const char* kRust[] = {
    R"re(\bfn \w+\()re",          R"re(\blet mut\b)re",   R"re(\bimpl \w)re",
    R"re(\bpub fn\b)re",          R"re(println!|\bvec!\[)re",
    R"re(-> (Result|Option)\b)re", R"re(&(str|mut)\b)re",
};
constexpr const char* kJavascript[] = {
    R"re(\bconst \w+\s*=)re", R"re(=>\s*\{?)re",    R"re(\bfunction\s+\w*\()re",
    R"re(console\.log)re",    R"re(\blet \w+\s*=)re", R"re(===|!==)re",
};
constexpr const char* kGo[] = {
    R"re(\bfunc \w+\()re", R"re(:=)re",         R"re((?m)^package \w+)re",
    R"re(\bfmt\.\w)re",    R"re(\bgo func\b)re", R"re(\bchan \w)re",
};
constexpr const char* kJava[] = {
    R"re(\bpublic (class|static|void|final)\b)re", R"re(System\.out\.)re", R"re(@Override)re",
    R"re(\bprivate \w+ \w+\s*;)re",                R"re(\bextends \w+|\bimplements \w+)re",
};
// The s flag lets the dot cross line ends, so select and from may stand on different lines.
constexpr const char* kSql[] = {
    R"re((?is)\bselect\b.+\bfrom\b)re",
    R"re((?i)\bwhere \w)re",
    R"re((?i)\b(left |inner |outer )?join \w+ on\b)re",
    R"re((?i)\binsert into\b)re",
    R"re((?i)\b(group|order) by\b)re",
    R"re((?i)\bcreate (table|index)\b)re",
};
constexpr const char* kShell[] = {
    R"re((?m)^#!/bin/(ba|z|da)?sh)re",       R"re(\$\(\w)re",
    R"re((?m)^\s*(echo|cd|sudo|curl|grep) )re", R"re(\| (grep|awk|sed|xargs)\b)re",
    R"re((?m)^\s*export \w+=)re",            R"re(\bfi\b|\bdone\b|\besac\b)re",
};
constexpr const char* kPowershell[] = {
    R"re(\$env:\w+)re",
    R"re(\b(Write|Get|Set|New|Remove|Invoke|Test)-[A-Z]\w+)re",
    R"re(-ErrorAction\b|-Recurse\b|-Force\b)re",
    R"re(\[Parameter\(|\bparam\()re",
    R"re(\$PS\w+)re",
};
constexpr const char* kCpp[] = {
    R"re(#include\s*<)re",     R"re(\bstd::\w)re",       R"re(\bint main\s*\()re",
    R"re(\bprintf\s*\()re",    R"re(\btemplate\s*<)re",  R"re(\bnullptr\b|->\s*\w+\(\))re",
};

constexpr CodeLanguage kCodeLanguageTable[] = {
    {"python", kPython}, {"rust", kRust},   {"javascript", kJavascript},
    {"go", kGo},         {"java", kJava},   {"sql", kSql},
    {"shell", kShell},   {"powershell", kPowershell}, {"cpp", kCpp},
};

// These must be byte-equal to the tags that value_tags_of adds, since is_atomic_value compares the
// strings. Tags such as url, json and secret are not listed, so they do not make a text a single
// value by themselves.
constexpr std::string_view kSingleValue[] = {
    "ip",   "geo",  "otp",   "vin",   "path",   "uuid",    "date",     "iban",        "isbn",
    "email", "phone", "color", "crypto", "version", "tracking", "mac-address", "credit-card",
};

// All language patterns in table order, screened together in one pass.
const RegexSet& language_set() {
  static const std::vector<const char*> all = [] {
    std::vector<const char*> out;
    for (const CodeLanguage& lang : kCodeLanguageTable) {
      out.insert(out.end(), lang.patterns.begin(), lang.patterns.end());
    }
    return out;
  }();
  static const RegexSet set(all);
  return set;
}

// The same patterns in the same order, each compiled only if a screen cannot decide for it.
const std::deque<LazyRegex>& language_patterns() {
  // A deque builds each LazyRegex in place and does not move the earlier ones as it grows, which a
  // vector would have to do.
  static const std::deque<LazyRegex> table = [] {
    std::deque<LazyRegex> out;
    for (const CodeLanguage& lang : kCodeLanguageTable) {
      for (const char* p : lang.patterns) out.emplace_back(p);
    }
    return out;
  }();
  return table;
}

bool has_ascii_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}
bool has_ascii_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<double> parse_decimal(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole string: 12.5x stops at the x and gives nothing. from_chars also
  // takes no leading plus sign.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_geo(std::string_view t) {
  if (t.find('.') == std::string_view::npos) return false;
  std::vector<std::optional<Span>> g;
  if (!kLatlongWholeRe->find_groups(t, 0, g) || !g[1] || !g[2]) return false;
  std::optional<double> lat = parse_decimal(t.substr(g[1]->start, g[1]->end - g[1]->start));
  std::optional<double> lon = parse_decimal(t.substr(g[2]->start, g[2]->end - g[2]->start));
  // The first number is held to 90 and the second to 180, so the order matters: 10.5 and 95.0
  // pass, 95.0 and 10.5 do not.
  return lat && lon && std::fabs(*lat) <= 90.0 && std::fabs(*lon) <= 180.0;
}

bool is_card_number(std::string_view candidate) {
  std::string digits = digits_only(candidate);
  // Besides ruling out wrong lengths, this keeps the loop below inside the 19 elements of values.
  if (digits.size() < 13 || digits.size() > 19) return false;
  uint8_t values[19];
  for (size_t i = 0; i < digits.size(); ++i) values[i] = static_cast<uint8_t>(digits[i] - '0');
  return luhn_check(std::span<const uint8_t>(values, digits.size()));
}

// The language whose patterns match most often, if it leads strictly and reaches `threshold`.
std::optional<std::string_view> leading_language(std::string_view t, size_t threshold) {
  std::vector<std::pair<std::string_view, size_t>> counts = count_language_hits(t);
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // The counts are of patterns, not of occurrences. A text with "fn a(" and "let mut x" gives rust
  // 2, which passes a threshold of 2 but not 3. A tie for first place gives no language. Reading
  // counts[1] needs at least two languages in the table.
  if (counts[0].second >= threshold && counts[0].second > counts[1].second) return counts[0].first;
  return std::nullopt;
}

}  // namespace

const std::span<const CodeLanguage> kCodeLanguages = kCodeLanguageTable;
const std::span<const std::string_view> kSingleValueTags = kSingleValue;

void push_tag_if_absent(std::string_view tag, TagList& tags) {
  if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.emplace_back(tag);
}

std::vector<std::pair<std::string_view, size_t>> count_language_hits(std::string_view text) {
  std::vector<std::pair<std::string_view, size_t>> out;
  RegexSet::Screen screen = language_set().screen(text);
  const std::deque<LazyRegex>& patterns = language_patterns();
  size_t index = 0;
  for (const CodeLanguage& lang : kCodeLanguageTable) {
    size_t n = 0;
    // index runs on from one language to the next, matching the flat order of both tables: python
    // has 0 to 5, rust 6 to 12, and javascript starts at 13.
    for (size_t i = 0; i < lang.patterns.size(); ++i, ++index) {
      // A clear bit counts as no match whether or not the screen is exact. A set bit of an inexact
      // screen is confirmed with the single pattern, which is compiled only then.
      if (screen[index] && (screen.exact || patterns[index]->is_match(text))) ++n;
    }
    out.emplace_back(lang.name, n);
  }
  return out;
}

namespace {

// value_tags of a text whose trimmed form is not empty.
TagList value_tags_of(const TextScan& scan) {
  TagList tags;
  const Screened& s = scan.screened();
  std::string_view t = scan.trimmed();

  const bool url = kUrlWholeRe->is_match(t);
  if (url) tags.emplace_back("url");
  if (kEmailWholeRe->is_match(t)) tags.emplace_back("email");
  if (text::is_ip_address(t)) {
    tags.emplace_back("ip");
  } else if (kPhoneWholeRe->is_match(t)) {
    size_t digits = digits_only(t).size();
    // Length alone does not tell these kinds apart: 2024-01-15 has 8 digits, inside the range, so
    // dates and ISBNs are ruled out by their own tests.
    if (digits >= 7 && digits <= 15 && !kDateWholeRe->is_match(t) && !is_valid_isbn(t)) {
      tags.emplace_back("phone");
    }
  }
  if (kHexColorWholeRe->is_match(t)) tags.emplace_back("color");
  const bool json = scan.is_json();
  if (json) tags.emplace_back("json");
  // The credentials of the text as given: trimming white space from its ends finds the same.
  if (!scan.secrets().empty()) tags.emplace_back("secret");
  if (!url && (kWindowsPathWholeRe->is_match(t) || kPosixPathWholeRe->is_match(t))) {
    tags.emplace_back("path");
  }
  if (scan.markdown()) tags.emplace_back("markdown");
  const unsigned code = scan.code_score();
  const bool code_tag = !json && code >= 2;
  if (code_tag) tags.emplace_back("code");
  // The json tag was already decided above by is_json(), so adding it here could list it twice.
  if (const std::optional<FormatGuess>& g = scan.format(); g && g->name != "json") {
    tags.emplace_back(g->name);
  }
  if (kUuidWholeRe->is_match(t)) tags.emplace_back("uuid");
  if (kSemverWholeRe->is_match(t)) tags.emplace_back("version");
  if (kDateWholeRe->is_match(t)) tags.emplace_back("date");
  if (is_geo(t)) tags.emplace_back("geo");
  if (kEthWholeRe->is_match(t) || kBitcoinWholeRe->is_match(t)) tags.emplace_back("crypto");
  if (is_valid_iban(t)) tags.emplace_back("iban");
  // These patterns belong to the shared screen, so they go through s and may match anywhere in the
  // trimmed text.
  if (s.match(kUpsTrackingRe) || s.match(kUspsTrackingRe) || s.match(kTrackingPhraseRe)) {
    tags.emplace_back("tracking");
  }
  if (kShortCodeWholeRe->is_match(t) || s.match(kOtpPhraseRe)) tags.emplace_back("otp");
  if (kMacWholeRe->is_match(t)) tags.emplace_back("mac-address");
  // A string of only letters or only digits gets no tag, even if it fits the pattern.
  if (kVinWholeRe->is_match(t) && has_ascii_letter(t) && has_ascii_digit(t)) {
    tags.emplace_back("vin");
  }
  if (kCardWholeRe->is_match(t) && is_card_number(t)) tags.emplace_back("credit-card");
  if (is_valid_isbn(t)) tags.emplace_back("isbn");
  if (s.match(kJwtRe)) tags.emplace_back("jwt");
  // The code tag is evidence of its own and lowers the bar: a language leading with 2 patterns is
  // named beside a code tag, but needs 3 without one.
  if (std::optional<std::string_view> lang = leading_language(t, code_tag ? 2 : 3)) {
    tags.emplace_back(*lang);
  }
  return tags;
}

// Whether some match of `re` in the text, taken left to right, satisfies `accept`.
template <class Accept>
bool first_match_where(const Screened& s, const LazyRegex& re, Accept accept) {
  std::string_view t = s.text();
  size_t pos = 0;
  while (pos <= t.size()) {
    std::optional<Span> m = s.find(re, pos);
    if (!m) return false;
    if (accept(t.substr(m->start, m->end - m->start))) return true;
    // A rejected match is stepped over whole, so candidates starting inside it are not tried. An
    // empty match moves on by one byte, or the loop would find it again without end.
    pos = m->end > m->start ? m->end : m->end + 1;
  }
  return false;
}

bool checkbox_lines_at_least_two(const Screened& s) {
  std::optional<Span> m = s.find(kCheckboxLineRe);
  return m && s.find(kCheckboxLineRe, m->end > m->start ? m->end : m->end + 1);
}

}  // namespace

TagList value_tags(std::string_view text) { return value_tags(TextScan(text)); }

TagList value_tags(const TextScan& scan) {
  if (scan.trimmed().empty()) return {};
  return value_tags_of(scan);
}

TagList content_tags(std::string_view text) { return content_tags(TextScan(text)); }

TagList content_tags(const TextScan& scan) {
  std::string_view t = scan.trimmed();
  if (t.empty()) return {};
  const Screened& s = scan.screened();
  TagList tags = value_tags_of(scan);

  if (checkbox_lines_at_least_two(s) || s.match(kTodoLineRe)) tags.emplace_back("todo");
  if (s.match(kHttpUrlInTextRe)) push_tag_if_absent("url", tags);
  // An at sign inside a web address is no e-mail address.
  if (t.find('@') != std::string_view::npos) {
    const bool urls = s.may_match(kAnySchemeUrlRe);
    // Each address becomes a space instead of vanishing, so the text on its two sides cannot join
    // into something that looks like an e-mail address.
    std::string blanked = urls ? kAnySchemeUrlRe->replace_all(t, " ") : std::string();
    if (kEmailInTextRe->is_match(urls ? std::string_view(blanked) : t)) {
      push_tag_if_absent("email", tags);
    }
  }
  if (first_match_where(s, kIbanInTextRe, [](std::string_view m) { return is_valid_iban(m); })) {
    push_tag_if_absent("iban", tags);
  }
  // The pattern alone decides here; the digit count and the date and ISBN tests of value_tags_of
  // are not applied to mentions.
  if (s.match(kPhoneInTextRe)) push_tag_if_absent("phone", tags);
  if (first_match_where(s, kCardInTextRe, is_card_number)) {
    push_tag_if_absent("credit-card", tags);
  }
  return tags;
}

bool is_atomic_value(std::string_view text) { return is_atomic_value(TextScan(text)); }

bool is_atomic_value(const TextScan& scan) {
  // Tests the text as given, not the trimmed form: a valid IP address followed by a line end is
  // not atomic. Coming first, it also spares texts of several lines all the tagging work.
  if (scan.text().find('\n') != std::string_view::npos) return false;
  // Uses value_tags, so an e-mail address merely mentioned in a sentence does not count. The otp
  // and tracking tags can come from a phrase within the line, and such a line does count.
  for (const std::string& tag : value_tags(scan)) {
    if (std::find(std::begin(kSingleValue), std::end(kSingleValue), tag) != std::end(kSingleValue)) {
      return true;
    }
  }
  return false;
}

}  // namespace vesk
