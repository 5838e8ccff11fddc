#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"
#include "base/utf8.h"

namespace vesk {
namespace utf8_unicode_test {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  struct Case { std::string in; std::string out; };
  const Case cases[] = {
      // The example sequence of the Unicode standard's U+FFFD substitution practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kFFFD + kFFFD + kFFFD + "b" + kFFFD + "c" + kFFFD + kFFFD + "d"},
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},  // surrogate: no well-formed prefix
      {"\xE0\x80x", kFFFD + kFFFD + "x"},        // overlong
      {"\xC0\xAF", kFFFD + kFFFD},
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // beyond U+10FFFF
      {"\xF0\x9F\x98", kFFFD},                               // truncated at the end
      {"ok \xC3\xA9\xF0\x9F\x98\x80", "ok \xC3\xA9\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::lossy(c.in), c.out);
    EXPECT_EQ(utf8::is_valid(c.in), c.in == c.out);
  }
}

TEST(Utf8, DropsOnlyACharacterCutShortAtTheEnd) {
  struct Case { std::string in; size_t kept; };
  const Case cases[] = {
      {"", 0},
      {"ab", 2},
      {"ab\xC3", 2},                  // lead byte alone
      {"ab\xC3\xA9", 4},              // complete
      {"a\xF0\x9F\x98", 1},           // three bytes of four
      {"a\xF0\x9F\x98\x80", 5},
      {"a\xE2\x82", 1},
      {"a\xE0\x80", 3},               // never a prefix of a character: left for validation
      {"a\xC0", 2},                   // a byte no character starts with
      {"a\xFF", 2},
      {"a\x80\x80\x80\x80", 5},       // continuation bytes with no lead
      {"\xED\xA0", 2},                // a surrogate's first bytes
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::without_cut_character(c.in), c.kept) << c.in;
}

TEST(Utf8, BoundariesStepOverContinuationBytesOnly) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80\x80z";  // a, U+00E9, U+1F600, a stray continuation byte, z
  EXPECT_EQ(utf8::boundary_at_or_before(s, 0), 0u);
  EXPECT_EQ(utf8::boundary_at_or_before(s, 2), 1u);
  EXPECT_EQ(utf8::boundary_at_or_before(s, 7), 3u);      // the stray byte joins the emoji
  EXPECT_EQ(utf8::boundary_at_or_before(s, 7, 5), 5u);   // never below the floor
  EXPECT_EQ(utf8::boundary_at_or_before("\x80\x80", 1), 0u);
  EXPECT_EQ(utf8::boundary_at_or_after(s, 2), 3u);
  EXPECT_EQ(utf8::boundary_at_or_after(s, 4), 8u);
  EXPECT_EQ(utf8::boundary_at_or_after(s, 8), 8u);
  EXPECT_EQ(utf8::boundary_at_or_after(s, s.size()), s.size());
  EXPECT_EQ(utf8::boundary_at_or_after("\xA9\xA9", 0), 2u);
}

TEST(Utf8, AppendReplacesWhatIsNoScalarValueAndTheCodePointFormKeepsSurrogates) {
  struct Case { char32_t cp; std::string scalar, code_point; };
  const Case cases[] = {
      {U'a', "a", "a"},
      {0xE9, "\xC3\xA9", "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD", "\xED\xA0\x80"},
      {0xDFFF, "\xEF\xBF\xBD", "\xED\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string scalar, code_point;
    utf8::append(scalar, c.cp);
    utf8::append_code_point(code_point, c.cp);
    EXPECT_EQ(scalar, c.scalar) << std::hex << uint32_t(c.cp);
    EXPECT_EQ(code_point, c.code_point) << std::hex << uint32_t(c.cp);
  }
  std::string beyond;
  utf8::append(beyond, 0x110000);
  EXPECT_EQ(beyond, "\xEF\xBF\xBD");
}

TEST(Utf8, CountsScalarValuesNotBytes) {
  EXPECT_EQ(utf8::count_chars("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(utf8::count_chars("\xF0\x9F\x98\x80"), 1u);
  EXPECT_EQ(utf8::count_chars("a\xFF\xE1\x80"), 3u);  // invalid subparts count one each
  EXPECT_EQ(utf8::first_chars("\xC3\xA9\xC3\xA9xyz", 3), "\xC3\xA9\xC3\xA9x");
  EXPECT_EQ(utf8::first_chars("ab", 4), "ab");
}

TEST(Unicode, TrimsTheWhiteSpacePropertyOnly) {
  EXPECT_EQ(unicode::trim("\xE3\x80\x80 \t x y\xC2\xA0\xE2\x80\xA8\n"), "x y");
  EXPECT_EQ(unicode::trim("\xC2\x85" "a\xE2\x80\xAF"), "a");  // NEL, narrow no-break space
  // Zero-width space and the Mongolian vowel separator are not White_Space.
  EXPECT_EQ(unicode::trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");
  EXPECT_EQ(unicode::trim("a\xE1\xA0\x8E"), "a\xE1\xA0\x8E");
  EXPECT_EQ(unicode::trim(" \xA0 "), "\xA0");  // a stray continuation byte is not a space
  EXPECT_TRUE(unicode::is_blank(" \n\xE3\x80\x80"));
  EXPECT_FALSE(unicode::is_blank(" .\n"));
  int n = 0;
  for (char32_t c = 0; c < 0x110000; ++c) n += unicode::is_white_space(c);
  EXPECT_EQ(n, 25);
}

TEST(Unicode, FullLowercaseFromRootLocale) {
  EXPECT_EQ(unicode::to_lower("\xC4\xB0"), "i\xCC\x87");                       // İ
  EXPECT_EQ(unicode::to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ
  EXPECT_EQ(unicode::to_lower("ABC \xC3\x89"), "abc \xC3\xA9");
  EXPECT_EQ(unicode::to_lower("A\xFF"), "a" + kFFFD);
  EXPECT_EQ(unicode::ascii_lower("AB\xC3\x89"), "ab\xC3\x89");
}

}  // namespace utf8_unicode_test
}  // namespace vesk
