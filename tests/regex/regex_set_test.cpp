#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/regex.h"

namespace vesk {
namespace regex_set_test {

TEST(RegexSet, ScreensEachPatternLikeItsOwnSearch) {
  const char* patterns[] = {R"(^\d{3}$)", R"((?m)^b)", R"(\bcat\b)", R"(\s)", "x+y"};
  RegexSet set(patterns);
  ASSERT_TRUE(set.ok());
  ASSERT_EQ(set.size(), 5u);
  for (const char* text : {"123", "a\nb", "the cat sat", "concat", "a\xC2\xA0" "b", "xxy", ""}) {
    RegexSet::Screen s = set.screen(text);
    EXPECT_TRUE(s.exact);
    for (size_t i = 0; i < set.size(); ++i) {
      EXPECT_EQ(s[i], Regex(patterns[i]).is_match(text)) << patterns[i] << " on " << text;
    }
  }
}

// ASCII texts are screened with the patterns' ASCII forms: every ASCII character must get the
// answer of the full form (a single search over a text longer than its ASCII form takes).
TEST(RegexSet, AsciiTextsGetTheFullFormsAnswers) {
  const char* patterns[] = {R"(^\d+$)",  R"(^\s+$)",     R"(^\w+$)",  R"(^\W+$)",
                            R"(^[\w-.]+$)", R"(^[^\s\d]+$)", R"(^\S+$)",  R"(\bx)"};
  RegexSet set(patterns);
  ASSERT_TRUE(set.ok());
  for (int c = 0; c < 128; ++c) {
    RegexSet::Screen s = set.screen(std::string(1, static_cast<char>(c)));
    for (size_t i = 0; i < set.size(); ++i) {
      EXPECT_EQ(s[i], Regex(patterns[i]).is_match(std::string(5000, static_cast<char>(c))))
          << patterns[i] << " on " << c;
    }
  }
}

// Patterns from outside: each answer exact, also where the sets cannot be compiled (a pattern
// that does not compile never matches, and the others are then searched one by one; so are all
// when the sets do not fit in their memory).
TEST(RegexSet, PatternsFromOutsideAreScreenedExactly) {
  const std::vector<std::string> good = {R"(\bcat\b)", R"(\Bat)", "^a", R"(\d+$)", "",
                                         R"((?i)\bstra\x{DF}e\b)"};
  const std::vector<std::string> with_bad = {R"(\bcat\b)", "(?<x>b)(", R"(\Bat)", "^a", R"(\d+$)"};
  struct Case {
    const std::vector<std::string>& patterns;
    int64_t max_mem;
  };
  for (const Case& c : {Case{good, int64_t{16} << 20}, Case{with_bad, int64_t{16} << 20},
                        Case{good, 1024}}) {
    RegexSet set(c.patterns, c.max_mem);
    EXPECT_TRUE(set.ok());
    ASSERT_EQ(set.size(), c.patterns.size());
    for (const char* text : {"a cat", "concat 42", "bath", "", "STRASSE", "\u00e9cat 7\n",
                             "cat\ufdd0\ufdd1\ufdd2 at"}) {
      RegexSet::Screen s = set.screen(text);
      EXPECT_TRUE(s.exact);
      for (size_t i = 0; i < set.size(); ++i) {
        const Regex re(c.patterns[i]);
        EXPECT_EQ(s[i], re.ok() && re.is_match(text)) << c.patterns[i] << " on " << text;
      }
    }
  }
}

TEST(RegexSet, BadPatternIsReported) {
  const char* patterns[] = {"a", "(?<x>b)("};
  EXPECT_FALSE(RegexSet(patterns).ok());
  RegexSet::Screen s = RegexSet(patterns).screen("a");
  EXPECT_FALSE(s.exact);  // nothing can be ruled out
  EXPECT_TRUE(s[0] && s[1]);
}

}  // namespace regex_set_test
}  // namespace vesk
