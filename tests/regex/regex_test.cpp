#include "regex/regex.h"
#include "base/utf8.h"
#include "support/memory_cap.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace regex_test {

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

TEST(Regex, BracketClassesKeepHyphensAndNegationsUnicode) {
  struct Case { const char* pattern; const char* text; bool match; };
  const Case cases[] = {
      {R"(^[\w-\.]+@x$)", "a-b.\xc3\xa9@x", true},   // hyphen after \w is a literal
      {R"(^[\w-.]+$)", "a-.", true},
      {R"(^[\s-x]+$)", " -x\xc2\xa0", true},
      {R"(^[\s-x]$)", "a", false},
      {R"(^[\d-z]+$)", "\xd9\xa3-z", true},
      {R"(^[\W]$)", "\xc3\xa9", false},            // é is a word character
      {R"(^[\W]$)", "-", true},
      {R"(^[^\S]$)", "\xc2\xa0", true},            // no-break space
      {R"(^[^\S]$)", "a", false},
      {R"(^[^\W\d]+$)", "\xc3\xa9t\xc3\xa9", true},  // word characters but digits
      {R"(^[^\W\d]+$)", "a\xd9\xa3", false},
      {R"(^[\D]$)", "\xd9\xa3", false},
      {R"(^[a\S]$)", "\xe2\x80\xa8", false},      // line separator is white space
      {R"(^[^\w\s]+$)", "\xc2\xbf!", true},
  };
  for (const Case& c : cases) {
    Regex re(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(re.is_match(c.text), c.match) << c.pattern << " on " << c.text;
  }
  // A refused pattern is reported in the user's own words.
  Regex bad(R"([\w-\.]+[z-a])");
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("z-a"), std::string::npos) << bad.error();
  EXPECT_FALSE(Regex(R"([\x{zz}])").ok());
  EXPECT_FALSE(Regex(R"(\b[\x{110000}])").ok());
}

TEST(Regex, WordBoundariesAreUnicode) {
  struct Case { const char* pattern; const char* text; std::optional<Span> first; };
  const Case cases[] = {
      {"\\bcaf\xc3\xa9\\b", "caf\xc3\xa9 x", Span{0, 5}},
      {"\\bcaf\xc3\xa9\\b", "caf\xc3\xa9s", std::nullopt},
      {R"(\bcaf\b)", "caf\xc3\xa9", std::nullopt},             // é continues the word
      {R"(\b\d{4}\b)", "code \xd9\xa4\xd9\xa8\xd9\xa2\xd9\xa9", Span{5, 13}},
      {R"(\b\d(?:[ -]?\d){12,18}\b)", "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0" "4111111111111111",
       std::nullopt},                                          // glued to Cyrillic letters
      {R"(\b\d(?:[ -]?\d){12,18}\b)", "\xe2\x84\x96 4111111111111111.", Span{4, 20}},
      {R"((?is)<script\b.*?</script>)", "<script\xc3\xa9>a</script>", std::nullopt},
      {R"(\B\w\B)", "\xc3\xa9t\xc3\xa9", Span{2, 3}},
      {R"(\w+\b$)", "a \xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82", Span{2, 12}},
      {R"(a\b|ab)", "ab", Span{0, 2}},                        // alternatives keep their order
      {R"(\b$\b)", "x", Span{1, 1}},                          // zero-width items in any order
      {R"(a\b\B)", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    Regex re(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(re.find(c.text), c.first) << c.pattern << " on " << c.text;
    EXPECT_EQ(re.is_match(c.text), c.first.has_value()) << c.pattern << " on " << c.text;
  }
  // The text before the search start still counts for \b.
  EXPECT_EQ(Regex(R"(\b\w)").find("\xce\xa9mega", 2), std::nullopt);
  EXPECT_EQ(Regex(R"(\b\w)").match_at("x \xce\xa9", 2), (Span{2, 4}));
  EXPECT_EQ(Regex(R"(\b\w)").match_at("\xce\xa9\xce\xa9", 2), std::nullopt);
}

TEST(Regex, InvalidUtf8ReadsAsReplacementCharacters) {
  // Each maximal invalid subpart is one U+FFFD: an overlong form of "A" is neither a word
  // character for \b nor an "A" in a class.
  struct Case { const char* pattern; const char* text; std::optional<Span> first; };
  const Case cases[] = {
      {R"(\bx)", "\xE0\x81\x81x", Span{3, 4}},
      {"^[\xE0\x81\x81]$", "A", std::nullopt},
      {"^[\xE0\x81\x81]$", "\xEF\xBF\xBD", Span{0, 3}},
  };
  for (const Case& c : cases) {
    Regex re(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(re.find(c.text), c.first) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, BoundariesClassEveryCharacterAsTheWordClassDoes) {
  // \b and \B read a table of word characters filled block by block on first use: after an
  // "a", \B must hold exactly before the characters \w matches, in every plane.
  const Regex word(R"(^\w$)");
  std::string text;
  std::map<size_t, std::pair<char32_t, bool>> at;  // position of each "a": what follows it
  auto add = [&](char32_t c) {
    std::string ch;
    utf8::append(ch, c);
    at[text.size()] = {c, word.is_match(ch)};
    text += 'a';
    text += ch;
  };
  // Left out: surrogates, and the noncharacters the boundary machinery uses as markers (a
  // stretch of text holding all of them is searched without \b and \B, see regex.h).
  for (char32_t c = 1; c < 0x40400; ++c) {
    if ((c < 0xD800 || c > 0xDFFF) && (c < 0xFDD0 || c > 0xFDEF) && c != 'a') add(c);
  }
  for (char32_t c = 0xDFC00; c < 0xE1400; ++c) add(c);
  for (char32_t c : {0xF0000, 0x10FFFD}) add(c);
  std::map<size_t, bool> found;
  Regex(R"(a\B)").for_each(text, [&](Span s) { found[s.start] = true; });
  size_t words = 0, wrong = 0;
  for (const auto& [pos, next] : at) {
    words += next.second;
    if (found.count(pos) != next.second && ++wrong <= 5) {
      ADD_FAILURE() << "U+" << std::hex << uint32_t(next.first) << ": \\w says " << next.second;
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(words, 100000u);
}

TEST(Regex, MarkerCharactersInTheTextChangeNothing) {
  // The boundary machinery marks texts with noncharacters; texts that hold them match alike.
  std::string text = "\xef\xb7\x90x\xef\xb7\x91 y\xef\xb7\x92\xef\xb7\x93z";
  EXPECT_EQ(Regex(R"(\b\w\b)").count(text), 3u);  // noncharacters are not word characters
  EXPECT_EQ(Regex(R"(\b\w\b)").find(text), (Span{3, 4}));
  EXPECT_EQ(Regex(R"(.\b)").find(text), (Span{0, 3}));
  // A pattern that names a noncharacter finds it only where the text holds it.
  EXPECT_FALSE(Regex(R"(a\x{FDD0}|\bz)").is_match("a b"));
  EXPECT_EQ(Regex("a\xef\xb7\x90|\\bz").find("b a\xef\xb7\x90"), (Span{2, 6}));
}

TEST(Regex, LongTextsGiveTheSameMatchesFromEveryStart) {
  // Searches look at a stretch of text at a time; on a long text the walk over all matches, a
  // loop of searches and an anchored match at each match's start must agree.
  std::string text;
  const char* words[] = {"caf\xc3\xa9 ", "\xd0\xb4\xd0\xbe\xd0\xbc", "4111 1111 1111 1111", ", ",
                         "\xd9\xa4\xd9\xa8", "x", "\n", "\xe2\x80\x8d", "code ", "ab-cd "};
  for (unsigned i = 0, h = 7; i < 6000; ++i, h = h * 1103515245u + 12345u) {
    text += words[(h >> 16) % 10];
  }
  const char* patterns[] = {R"(\b\w+\b)", R"(\b\d(?:[ -]?\d){12,18}\b)", R"((?s)\bcaf\w.*x\b)",
                            R"((\w)\b(\W*))", R"((?s)x\b.*?\bcode\b|\bab\b)", R"(\B)",
                            R"((?m)^\w+\b|\b\w+$)"};
  for (const char* p : patterns) {
    Regex re(p);
    ASSERT_TRUE(re.ok()) << p;
    std::vector<Span> walk;
    re.for_each(text, [&](Span m) { walk.push_back(m); });
    std::vector<Span> found;
    std::optional<size_t> last_end;
    for (size_t pos = 0; pos <= text.size();) {
      std::optional<Span> m = re.find(text, pos);
      if (!m) break;
      bool empty = m->start == m->end;
      pos = empty ? m->end + 1 : m->end;
      while (empty && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
      if (empty && last_end == m->end) continue;
      last_end = m->end;
      found.push_back(*m);
      EXPECT_EQ(re.match_at(text, m->start), (Span{m->start, m->end})) << p;
    }
    EXPECT_EQ(found, walk) << p;
    EXPECT_FALSE(walk.empty()) << p;
  }
}

TEST(Regex, BoundarySearchesPastManyNearMissesFindWhatAsciiBoundariesFind) {
  // On ASCII text RE2's own \b and \B mean the same as the Unicode ones, so RE2 on the pattern
  // as written is the reference. The text is full of places where the pattern without its
  // boundaries matches but the pattern does not (fi in file, done in undone), with real
  // matches far apart, and some matches that run long.
  std::string text;
  const char* words[] = {"file ", "undone ", "fix ", "esacs ", "nowhere ", "fromage ",
                         "selected ", "fnx(", "1234 ", "profile\n", "x_fi ", "doner "};
  const char* rare[] = {"fi ", "done ", "select a ", "from b ", "where y ", "fn go(", "123 "};
  for (unsigned i = 0, h = 5; text.size() < 150000; ++i, h = h * 1103515245u + 12345u) {
    text += (h >> 16) % 97 == 0 ? rare[(h >> 8) % 7] : words[(h >> 16) % 12];
  }
  const char* patterns[] = {R"(\bfi\b|\bdone\b|\besac\b)", R"(\bfn \w+\()",
                            R"((?i)\bwhere \w)",                R"((?s)\bselect\b.+?\bfrom\b)",
                            R"(\b\d{3}\b)",                   R"(fi\B\w*)",
                            R"((?m)\bdone\b.*$)"};
  for (const char* p : patterns) {
    Regex re(p);
    RE2 ref(p);
    ASSERT_TRUE(re.ok() && ref.ok()) << p;
    std::vector<Span> expected;
    re2::StringPiece m;
    for (size_t pos = 0; pos <= text.size() && ref.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1);) {
      Span sp{static_cast<size_t>(m.data() - text.data()), static_cast<size_t>(m.data() - text.data()) + m.size()};
      expected.push_back(sp);
      pos = sp.end > sp.start ? sp.end : sp.end + 1;
    }
    std::vector<Span> walk;
    re.for_each(text, [&](Span s) { walk.push_back(s); });
    EXPECT_EQ(walk, expected) << p;
    EXPECT_FALSE(expected.empty()) << p;
    // Single searches from a few starts, including inside a near miss.
    for (size_t start : {size_t{0}, size_t{1}, text.size() / 3, text.size() / 2 + 1}) {
      std::optional<Span> want;
      if (ref.Match(text, start, text.size(), RE2::UNANCHORED, &m, 1)) {
        size_t b = static_cast<size_t>(m.data() - text.data());
        want = Span{b, b + m.size()};
      }
      EXPECT_EQ(re.find(text, start), want) << p << " from " << start;
    }
  }
}

TEST(Regex, LongAsciiTextsMatchAlikeWhetherWalkedOrSearchedPieceByPiece) {
  // A walk over all matches and a single test of a long ASCII text take the pattern's ASCII form
  // (the text is tested once); a loop of searches from given starts takes the full form.
  std::string text;
  const char* words[] = {"alpha ", "42 ", "\t", "x_y ", "\n", "-7.5 ", "Z ", "done.", "  "};
  for (unsigned i = 0, h = 11; text.size() < 20000; ++i, h = h * 1103515245u + 12345u) {
    text += words[(h >> 16) % 9];
  }
  const char* patterns[] = {R"(\w+)", R"(\d+(?:\.\d+)?)", R"(\S+\s)", R"([^\w\s]+)", R"((?m)^\W*\w)",
                            R"(\b\d\b)", R"(\D{3}\d)"};
  for (const char* p : patterns) {
    Regex re(p);
    ASSERT_TRUE(re.ok()) << p;
    std::vector<Span> walk;
    re.for_each(text, [&](Span m) { walk.push_back(m); });
    std::vector<Span> found;
    for (size_t pos = 0; pos <= text.size();) {
      std::optional<Span> m = re.find(text, pos);
      if (!m) break;
      found.push_back(*m);
      pos = m->end > m->start ? m->end : m->end + 1;
    }
    EXPECT_EQ(walk, found) << p;
    EXPECT_EQ(re.is_match(text), !found.empty()) << p;
  }
}

TEST(Regex, MatchTestsAgreeWithAsciiBoundariesAcrossEveryStretchEdge) {
  // A test for a match looks at a stretch of text at a time and stops at the first stretch that
  // holds a whole match. On ASCII text RE2's own \b and \B are the reference. The first start of
  // a match, its first end and the near misses around them (words the pattern without its
  // boundaries would take) fall on each side of the edges of the stretches.
  const char* patterns[] = {R"((?is)\bselect\b.+\bfrom\b)", R"((?s)\bselect\b.*?\bfrom\b)",
                            R"((?s)\bselect\b(?:.|\n)*\bfrom\b$)", R"((?s)\bselect.+\bfrom\B)",
                            R"((?s)(?:\bselect\b|x).+\bfrom\b)", R"((?m)\bselect\b.+\bfrom\b$)"};
  const size_t places[] = {0, 1, 40, 63, 64, 65, 200, 255, 256, 1023, 1024, 1100, 4095, 5000, 20000};
  for (const char* p : patterns) {
    Regex re(p);
    RE2 ref(p);
    ASSERT_TRUE(re.ok() && ref.ok()) << p;
    for (size_t a : places) {
      for (size_t gap : places) {
        for (int tail = 0; tail < 3; ++tail) {
          // Near misses before the start and in the gap; the real end, a near miss or nothing at
          // the end; more text after it.
          std::string text = std::string(a, ' ') + "selected select ";
          text += std::string(gap, 'f') + " fromage\nfromx";
          if (tail == 0) text += " from";
          if (tail == 1) text += " froms from_";
          text += "\nwhere" + std::string(3000, '.') + " and fromage";
          EXPECT_EQ(re.is_match(text), ref.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0))
              << p << " at " << a << " gap " << gap << " tail " << tail;
        }
      }
    }
  }
}

TEST(Regex, AMatchTestMarksOnlyTheStretchItsFirstMatchNeeds) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
#endif
  // A greedy pattern whose leftmost match runs to the end of a long text: whether there is a
  // match is settled by the first few words, and the test must not mark the whole text (whose
  // marked copy, with its markers, would be several times its size).
  const Regex re(R"((?is)\bselect\b.+\bfrom\b)");
  std::string text = "select name from users;\n";
  while (text.size() < (size_t{24} << 20)) text += "a word from the long text, 1 2 3 from. ";
  ASSERT_TRUE(re.ok());
  EXPECT_TRUE(test_support::passes_under_address_cap(uint64_t{48} << 20,
                                                     [&] { return re.is_match(text); }));
}

TEST(Regex, CountingKeepsAnchorsAndSkipsEmptyMatches) {
  EXPECT_EQ(Regex("^a").count("aaa"), 1u);
  EXPECT_EQ(Regex("a").count("aaa"), 3u);
  EXPECT_EQ(Regex("(?m)^x").count("x\nx\nyx"), 2u);
  EXPECT_EQ(Regex("b*").count("a\xc3\xa9"), 3u);  // empty matches advance by characters
  EXPECT_EQ(Regex("a*").count("baaa"), 2u);         // none right after a match
  EXPECT_EQ(Regex(R"(\b)").count("ab \xc3\xa9"), 4u);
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

// A check gives the bounded constructor's verdict, and the size of the program it bounded.
TEST(Regex, CheckGivesTheBoundedConstructorsVerdict) {
  constexpr int64_t kBound = int64_t{1} << 20;
  for (const char* pattern : {"(x", R"(\w{200}\s{100})", "(?<n>x)", R"(\bfoo\b)", "", "abc",
                              R"(\w{16}abc)", R"(\bx\b{2})", R"([^\W\d]+\B)"}) {
    SCOPED_TRACE(pattern);
    const Regex::Check check = Regex::check(pattern, kBound);
    EXPECT_EQ(check.error, Regex(pattern, kBound).error());
    EXPECT_EQ(check.program_size > 0, check.error.empty());
  }
  // The size of the form with the full classes: \w is hundreds of ranges.
  EXPECT_GT(Regex::check(R"(\w{16}abc)", kBound).program_size,
            100 * Regex::check(R"([a-z]{16}abc)", kBound).program_size);
}

// An octal escape is one character in every form of the pattern: inside brackets, and next to
// \b, where the form for the marked text writes each item on its own (which once split \111 into
// a back-reference and two digits, and crashed reporting the refused form).
TEST(Regex, OctalEscapesAreOneCharacterInEveryForm) {
  struct Case {
    const char* pattern;
    std::string text;
    std::optional<Span> match;
  } cases[] = {
      {R"(\101)", "xA", Span{1, 2}},
      {R"(\b\111)", "x I", Span{2, 3}},
      {R"(\b\111)", "xI", std::nullopt},
      {R"(\B\0101)", "!\b1", Span{1, 3}},  // three digits at most: \010 then "1"
      {R"(\b\11\b)", "a\tb", Span{1, 2}},
      {R"([\101-\103]+)", "xABCD", Span{1, 4}},
      {R"(\b[\w\041]+)", "  !a!", Span{3, 5}},
      {R"([\0])", std::string("a\0", 2), Span{1, 2}},
  };
  for (const Case& c : cases) {
    Regex re(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(re.find(c.text), c.match) << c.pattern;
  }
  // A lone \1 to \7 is a back-reference, which RE2 refuses, inside brackets too.
  for (const char* pattern : {R"(\1)", R"(\b\1)", R"([\1])", R"(\B[a\7])"}) {
    EXPECT_FALSE(Regex(pattern).ok()) << pattern;
  }
}

// Short ASCII texts are searched with a form of the pattern whose classes hold only their
// ASCII members; long texts with the full form. Both must accept exactly the same characters.
TEST(Regex, AsciiFormsAcceptTheSameCharacters) {
  const char* const classes[] = {
      R"(\d)", R"(\D)", R"(\s)", R"(\S)", R"(\w)", R"(\W)", R"([\w-.])", R"([^\s\d])",
      R"([^\W\d])", R"([\S\d])", R"((?i)[a-z\d])", R"(.)", R"((?s).)", R"([[:punct:]\s])",
  };
  for (const char* cls : classes) {
    Regex re(std::string("^(?:") + cls + ")+$");
    ASSERT_TRUE(re.ok()) << cls << ": " << re.error();
    for (int c = 0; c < 128; ++c) {
      const std::string one(1, static_cast<char>(c));
      // Past the sizes up to which a text is tested for the ASCII form.
      const std::string many(70000, static_cast<char>(c));
      EXPECT_EQ(re.is_match(one), re.is_match(many)) << cls << " on " << c;
    }
  }
}

// Patterns with \b and \B search a marked copy of the text; on short ASCII and near-ASCII texts
// that copy is searched with the classes cut down too. The same text followed by a character
// outside those ranges takes the full classes: every match before the tail must be the same.
TEST(Regex, BoundaryFormsOfCutDownClassesMatchTheFullForms) {
  const char* ascii_words[] = {"alpha ", "42", " ", "x_y", "\n", "-7.5 ", "Z", "done.", "\t", "a1b2 ", "__", "(q)"};
  const char* near_words[] = {"caf\xc3\xa9 ", "\xd0\xb4\xd0\xbe\xd0\xbc", "\xd9\xa4\xd9\xa8", " ",
                              "\xe2\x80\x83", "x\xe2\x80\x8dy", "\xe2\x81\xb0", "\xe2\x80\x99s ",
                              "\xcf\x89", "7", "\n", "a-b"};
  const char* latin_words[] = {"caf\xc3\xa9 ", "\xc5\x93uvre", "\xc3\x9f", " ", "\xe2\x80\x83",
                               "x\xe2\x80\x8dy", "\xc2\xb2", "\xe2\x80\x99s ", "\xc7\x84",
                               "7", "\n", "a-b"};
  const char* wide_words[] = {"\xe6\x97\xa5\xe6\x9c\xac ", "\xe3\x81\x82", "\xef\xbc\x91", " ",
                              "\xe3\x80\x80", "x\xe2\x80\x8dy", "\xea\xb0\x80", "\xe3\x80\x81",
                              "\xcf\x89", "7", "\n", "a-b"};
  const char* patterns[] = {R"(\b\w+\b)",    R"(\B\W\B)",        R"(\b\d+\b)",      R"(\b[^\s\d]+\b)",
                            R"(\b.\b)",      R"(\b\S+\B)",       R"(\b[\w-.]+\b)",  R"(\B\D\b)",
                            R"((?i)\b[a-z\d]+\b)", R"(\s\b\w)",  R"(\b[^\W\d]\w*)", R"((?s)\B.\B)"};
  for (const auto* words : {ascii_words, latin_words, near_words, wide_words}) {
    std::string text;
    for (unsigned h = 3; text.size() < 3000; h = h * 1103515245u + 12345u) text += words[(h >> 16) % 12];
    const std::string tailed = text + "\n\n\xe3\x81\x82";  // U+3042: the full classes
    for (const char* p : patterns) {
      Regex re(p);
      ASSERT_TRUE(re.ok()) << p;
      auto before_tail = [&](const std::string& t) {
        std::vector<Span> out;
        re.for_each(t, [&](Span m) {
          if (m.end + 1 < text.size()) out.push_back(m);
        });
        return out;
      };
      const std::vector<Span> cut = before_tail(text);
      EXPECT_EQ(cut, before_tail(tailed)) << p;
      EXPECT_FALSE(cut.empty()) << p;
      for (size_t start : {size_t{0}, size_t{7}, text.size() / 2}) {
        std::optional<Span> a = re.find(text, start), b = re.find(tailed, start);
        ASSERT_TRUE(a && b) << p;
        if (a->end + 1 < text.size()) {
          EXPECT_EQ(a, b) << p << " from " << start;
        }
      }
    }
  }
}

// Texts keep the cut-down classes when the rest of their characters are neutral: matched by none
// of \w \d \s (symbols, emoji, U+FFFD, unassigned code points). Every neutral character, and
// every character of the near-ASCII blocks, must be classed by the cut-down forms exactly as by
// the full ones; a text that holds a word or space character beyond those blocks takes the full
// classes.
TEST(Regex, CutDownFormsClassEveryCharacterAsTheFullFormsDo) {
  const RE2 word(R"([\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}])");
  const RE2 space(R"([\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])");
  const std::pair<char32_t, char32_t> near_blocks[] = {
      {0x80, 0x800},    {0x1100, 0x1200}, {0x2000, 0x20C0}, {0x3000, 0x3100}, {0x3130, 0x3190},
      {0x3400, 0x4DC0}, {0x4E00, 0xA000}, {0xAC00, 0xD7B0}, {0xFE00, 0xFE10}, {0xFF00, 0xFFF0}};
  auto in_near = [&](char32_t c) {
    for (auto [from, to] : near_blocks) {
      if (c >= from && c < to) return true;
    }
    return false;
  };
  std::vector<std::string> neutral(1), near(1), far;
  size_t neutral_count = 0;
  auto add = [](std::vector<std::string>& chunks, const std::string& ch) {
    if (chunks.back().size() > 4000) chunks.emplace_back();
    chunks.back() += ch;
  };
  // Left out: surrogates and the noncharacters the boundary machinery uses as markers.
  for (char32_t c = 0x80; c < 0x20000; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF)) continue;
    std::string ch;
    utf8::append(ch, c);
    const bool plain = !RE2::FullMatch(ch, word) && !RE2::FullMatch(ch, space);
    if (plain) {
      ++neutral_count;
      add(neutral, ch);
    } else if (in_near(c)) {
      add(near, ch);
    } else if (c % 97 == 0 || c == 0x1680 || c == 0x3000 - 1) {
      far.push_back(ch);  // a sample
    }
  }
  for (char32_t c : {0xE0001, 0xE0020, 0xF0000, 0x10FFFD}) utf8::append(neutral.back(), c);
  ASSERT_GT(neutral_count, 50000u);
  const char* patterns[] = {R"(\d)",           R"(\D)",        R"(\s)",           R"(\S)",
                            R"(\w)",           R"(\W)",        R"([\w-.])",       R"([^\s\d])",
                            R"([^\W\d])",      R"((?i)[k\W])", R"((?i)\w)",       R"((?i)[^\w\s])",
                            R"(\b\W)",         R"(\B\W\B)"};
  const std::string tail = "\xf0\x9d\x9f\x8e";  // U+1D7CE, a digit: the full classes
  std::vector<Regex> res;
  for (const char* p : patterns) res.emplace_back(p);
  auto check = [&](const std::string& lead, const std::vector<std::string>& chunks) {
    for (const std::string& chunk : chunks) {
      const std::string text = lead + chunk + " z";
      for (size_t i = 0; i < res.size(); ++i) {
        const Regex& re = res[i];
        const char* p = patterns[i];
        auto spans = [&](const std::string& t) {
          std::vector<Span> out;
          re.for_each(t, [&](Span m) {
            if (m.end < text.size()) out.push_back(m);
          });
          return out;
        };
        ASSERT_EQ(spans(text), spans(text + tail)) << p << " after " << lead;
      }
    }
  };
  check("a1 ", neutral);             // ASCII with neutral characters
  check("a\xc3\xa9 ", neutral);      // Latin with neutral characters
  check("a\xd0\xb4 ", neutral);      // near-ASCII with neutral characters
  check("\xe3\x81\x82 ", neutral);  // wide with neutral characters
  check("", near);
  check("a1 ", far);                 // one character beyond: the full classes either way
}

constinit LazyRegex kLazy{R"(^\d{3}$)"};

TEST(Regex, NearAsciiFormsAcceptTheSameCharacters) {
  // Short texts whose characters all lie below U+0800, in U+2000 to U+20BF or in U+FE00 to
  // U+FE0F (or are neutral characters) are searched, alone
  // and in sets, with \d \s \w cut down to those characters; a long text takes the full classes.
  const std::vector<const char*> classes = {
      R"(\d)",     R"(\D)",      R"(\s)",        R"(\S)",        R"(\w)",    R"(\W)",
      R"([\w-.])", R"([^\s\d])", R"([^\W\d])",  R"([\S\d])",   R"(.)",     R"((?i)[k\W])",
      R"((?i)\w)", R"((?i)[^\w\s])",
  };
  std::vector<std::string> patterns;
  for (const char* cls : classes) patterns.push_back(std::string("^(?:") + cls + ")+$");
  std::vector<const char*> texts;
  for (const std::string& p : patterns) texts.push_back(p.c_str());
  const RegexSet set(texts);
  ASSERT_TRUE(set.ok());
  std::vector<Regex> res;
  for (const std::string& p : patterns) res.emplace_back(p);
  auto check = [&](char32_t c) {
    std::string one;
    utf8::append(one, c);
    std::string many;
    while (many.size() <= 4096) many += one;  // past the size for the cut-down forms
    const RegexSet::Screen screen = set.screen(one);
    for (size_t i = 0; i < res.size(); ++i) {
      const bool full = res[i].is_match(many);
      EXPECT_EQ(res[i].is_match(one), full) << classes[i] << " on U+" << std::hex << uint32_t(c);
      EXPECT_TRUE(screen.exact);
      EXPECT_EQ(screen[i], full) << classes[i] << " screened on U+" << std::hex << uint32_t(c);
    }
  };
  for (char32_t c = 1; c < 0x800; ++c) check(c);
  for (char32_t c = 0x2000; c < 0x20C0; ++c) check(c);
  for (char32_t c = 0xFE00; c < 0xFE10; ++c) check(c);
  // One character outside the range makes the whole text take the full classes.
  EXPECT_TRUE(Regex(R"(^\w+$)").is_match("ab\xe3\x81\x82"));                  // U+3042
  EXPECT_TRUE(set.screen("\xe2\x80\x83\xe3\x80\x80")[2]);                    // U+2003 U+3000
  EXPECT_FALSE(Regex(R"(^\W+$)").is_match("\xe2\x81\xb1\xf0\x9d\x90\x80"));   // U+2071 U+1D400
}

TEST(Regex, LazyCompilesOnce) {
  EXPECT_TRUE(kLazy->is_match("123"));
  EXPECT_EQ(&kLazy.get(), &kLazy.get());
}

}  // namespace regex_test
}  // namespace vesk
