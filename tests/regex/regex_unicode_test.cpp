// The regex layer against a reference engine whose \b, \w, \d and \s are Unicode.
//
// tests/data/regex/unicode_matches.golden holds the built-in patterns, sample user rules and
// random mixed-script texts, with every match (and its groups) that Rust's `regex` crate finds,
// as written by tools/regex_oracle/make_golden.py. Each pattern here must find the same
// non-overlapping matches with the same spans and groups, and the one-pass screen must agree.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "support/text_files.h"

namespace vesk {
namespace regex_unicode_test {

// Turns a backslash pair back into the character it stands for, which lets a text with tabs or
// newlines sit in one tab-separated line. Both characters are consumed together, so backslash,
// backslash, n gives a backslash and an n, not a newline. A lone backslash at the end is kept.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char e = s[++i];
    out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
  }
  return out;
}

// Empty fields are kept and the rest after the last tab is always added, so even an empty line
// yields one field and golden() can read f[0] unchecked.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    out.push_back(line.substr(start, tab - start));
  }
  out.push_back(line.substr(start));
  return out;
}

struct Golden {
  struct Pattern {
    size_t limit = 0;  // texts to match, 0 for all
    std::string text;
  };
  std::vector<Pattern> patterns;
  std::vector<std::string> texts;
  // A pair without an entry means no match: the tests read absence as an empty list.
  std::map<std::pair<size_t, size_t>, std::string> matches;  // (pattern, text) -> matches
  std::set<size_t> refused;                                   // patterns the reference refuses

  size_t texts_for(size_t p) const {
    size_t n = patterns[p].limit;
    return n == 0 ? texts.size() : std::min(n, texts.size());
  }
};

// Parsed on the first call and then shared by the tests. P and T lines are numbered from 0 in file
// order, and M and E lines refer to those numbers, so reordering P or T lines breaks the
// references.
const Golden& golden() {
  static const Golden cached = [] {
    Golden g;
    std::string data = test_support::read_whole_file(std::string(VESK_TEST_DATA) +
                                                "/regex/unicode_matches.golden");
    for (const std::string& line : test_support::lines_of(data)) {
      std::vector<std::string> f = fields(line);
      if (f[0] == "P" && f.size() == 3) {
        // Unescaping comes after the split, so a tab inside a pattern is not taken for a
        // separator.
        g.patterns.push_back({std::stoul(f[1]), unescape(f[2])});
      } else if (f[0] == "T" && f.size() == 2) {
        g.texts.push_back(unescape(f[1]));
      } else if (f[0] == "M" && f.size() == 4) {
        g.matches[{std::stoul(f[1]), std::stoul(f[2])}] = f[3];
      } else if (f[0] == "E" && f.size() >= 2) {
        g.refused.insert(std::stoul(f[1]));
      }
    }
    return g;
  }();
  return cached;
}

// Must equal the golden notation character for character, as the lists are compared as strings:
// group 0 at 0 to 5, group 1 unset and group 2 at 2 to 5 give "0,5:-:2,5".
std::string format_groups(const std::vector<std::optional<Span>>& groups) {
  std::string s;
  for (size_t k = 0; k < groups.size(); ++k) {
    if (k) s += ':';
    s += groups[k] ? std::to_string(groups[k]->start) + "," + std::to_string(groups[k]->end) : "-";
  }
  return s;
}

size_t next_char(std::string_view t, size_t i) {
  // Steps at least one byte, then over UTF-8 continuation bytes. At the end of the text this
  // returns size + 1, which ends the loop in all_groups.
  ++i;
  while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// All matches with their groups, searching as for_each does, through find_groups.
std::string all_groups(const Regex& re, std::string_view text) {
  std::string out;
  std::optional<size_t> last_end;
  size_t pos = 0;
  std::vector<std::optional<Span>> g;
  while (pos <= text.size() && re.find_groups(text, pos, g)) {
    Span m = *g[0];
    bool empty = m.start == m.end;
    // Moves on before the skip below, or an empty match would be found again forever.
    pos = empty ? next_char(text, m.end) : m.end;
    // An empty match touching the previous match is dropped: a* on "ab" gives "0,1 2,2", without
    // "1,1".
    if (empty && last_end == m.end) continue;
    last_end = m.end;
    if (!out.empty()) out += ' ';
    out += format_groups(g);
  }
  return out;
}

std::string all_spans(const Regex& re, std::string_view text) {
  std::string out;
  re.for_each(text, [&](Span m) {
    if (!out.empty()) out += ' ';
    out += std::to_string(m.start) + "," + std::to_string(m.end);
  });
  return out;
}

// Group 0 of each match in the reference's list.
std::string whole_spans(const std::string& matches) {
  std::string out;
  size_t start = 0;
  while (start < matches.size()) {
    size_t sp = matches.find(' ', start);
    if (sp == std::string::npos) sp = matches.size();
    std::string m = matches.substr(start, sp - start);
    if (!out.empty()) out += ' ';
    // Without a colon, find returns npos and the whole entry is kept.
    out += m.substr(0, m.find(':'));
    start = sp + 1;
  }
  return out;
}

// golden() silently skips lines it does not recognise, so these floors stop a truncated file from
// letting the other tests pass on little data.
TEST(RegexUnicode, GoldenFileIsComplete) {
  const Golden& g = golden();
  EXPECT_GT(g.patterns.size(), 100u);
  EXPECT_GE(g.texts.size(), 3000u);
  EXPECT_TRUE(g.refused.empty());
}

TEST(RegexUnicode, MatchesAndGroupsAgreeWithReference) {
  const Golden& g = golden();
  size_t reported = 0;
  size_t differences = 0;
  for (size_t p = 0; p < g.patterns.size(); ++p) {
    if (g.refused.count(p)) continue;
    Regex re(g.patterns[p].text);
    ASSERT_TRUE(re.ok()) << g.patterns[p].text << ": " << re.error();
    for (size_t t = 0; t < g.texts_for(p); ++t) {
      auto it = g.matches.find({p, t});
      std::string want = it == g.matches.end() ? "" : it->second;
      const std::string& text = g.texts[t];
      std::string got = all_groups(re, text);
      std::string spans = all_spans(re, text);
      bool same = got == want && spans == whole_spans(want) &&
                  re.is_match(text) == !want.empty();
      if (!same) {
        ++differences;
        // Only the first 20 differences are printed, but all are counted for the final check.
        if (reported++ < 20) {
          ADD_FAILURE() << "pattern " << g.patterns[p].text << "\ntext    " << text
                        << "\nwant    " << want << "\ngot     " << got << "\nspans   " << spans;
        }
      }
    }
  }
  EXPECT_EQ(differences, 0u);
}

TEST(RegexUnicode, ScreenAgreesWithReference) {
  const Golden& g = golden();
  std::vector<const char*> patterns;
  // Maps a position in the set to its pattern number, since refused patterns would shift the two
  // apart.
  std::vector<size_t> index;
  for (size_t p = 0; p < g.patterns.size(); ++p) {
    if (g.refused.count(p)) continue;
    patterns.push_back(g.patterns[p].text.c_str());
    index.push_back(p);
  }
  RegexSet set(patterns);
  ASSERT_TRUE(set.ok());
  size_t exact = 0;
  for (size_t t = 0; t < g.texts.size(); ++t) {
    RegexSet::Screen s = set.screen(g.texts[t]);
    // An inexact screen is not compared; the last check requires more than half the texts to be
    // exact, so this skip cannot empty the test.
    if (!s.exact) continue;
    ++exact;
    for (size_t i = 0; i < index.size(); ++i) {
      // Past its limit a pattern has no reference result, so a missing entry there says nothing.
      if (t >= g.texts_for(index[i])) continue;
      EXPECT_EQ(s[i], g.matches.count({index[i], t}) == 1)
          << g.patterns[index[i]].text << " on " << g.texts[t];
    }
  }
  EXPECT_GT(exact, g.texts.size() / 2);
}

}  // namespace regex_unicode_test
}  // namespace vesk
