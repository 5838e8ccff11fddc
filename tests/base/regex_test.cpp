#include "base/regex.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Regex, ShorthandClassesAreUnicode) {
  struct Case { const char* pattern; const char* text; bool match; };
  const Case cases[] = {
      {R"(^\d+$)", "\xd9\xa3\xd9\xa4", true},          // Arabic-Indic digits
      {R"(^\s$)", "\xc2\xa0", true},                    // no-break space
      {R"(^\s$)", "\xe3\x80\x80", true},                // ideographic space
      {R"(^\S+$)", "a\xc2\xa0" "b", false},
      {R"(^\w+$)", "\xc3\xa9t\xc3\xa9", true},          // été
      {R"(^\W$)", "\xc3\xa9", false},
      {R"(^[\d,]+$)", "1,\xd9\xa3", true},
      {R"(^[^\s]+$)", "a\xe2\x80\xa8" "b", false},      // line separator inside
      {R"(^[]x]+$)", "]x]", true},
      {R"(^[[:alpha:]\d]+$)", "ab12", true},
      {R"(^\\d$)", "\\d", true},                         // escaped backslash stays literal
  };
  for (const Case& c : cases) {
    Regex re(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(re.is_match(c.text), c.match) << c.pattern;
  }
}

TEST(Regex, CountingKeepsAnchorsAndSkipsEmptyMatches) {
  EXPECT_EQ(Regex("^a").count("aaa"), 1u);
  EXPECT_EQ(Regex("a").count("aaa"), 3u);
  EXPECT_EQ(Regex("(?m)^x").count("x\nx\nyx"), 2u);
  EXPECT_EQ(Regex("b*").count("a\xc3\xa9"), 3u);  // empty matches advance by characters
}

TEST(Regex, DollarIsEndOfTextWithoutMultiline) {
  EXPECT_FALSE(Regex("^abc$").is_match("abc\n"));
  EXPECT_TRUE(Regex("(?m)^abc$").is_match("abc\n"));
}

TEST(Regex, FindGroupsAndReplace) {
  Regex re("(a)(x)?b");
  std::vector<std::optional<Span>> g;
  ASSERT_TRUE(re.find_groups("zzab", 0, g));
  EXPECT_EQ(g[0], (Span{2, 4}));
  EXPECT_EQ(g[1], (Span{2, 3}));
  EXPECT_FALSE(g[2].has_value());
  EXPECT_EQ(Regex("(?is)<script\\b.*?</script>").replace_all("a<SCRIPT>\nx</script>b", " "), "a b");
}

TEST(Regex, InvalidPatternReportsRe2Message) {
  Regex re("(?<name>a)(");
  EXPECT_FALSE(re.ok());
  EXPECT_FALSE(re.error().empty());
  EXPECT_FALSE(re.is_match("a"));
}

constinit LazyRegex kLazy{R"(^\d{3}$)"};

TEST(Regex, LazyCompilesOnce) {
  EXPECT_TRUE(kLazy->is_match("123"));
  EXPECT_EQ(&kLazy.get(), &kLazy.get());
}

}  // namespace
}  // namespace vesk
