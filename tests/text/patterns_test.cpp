/*
 * Checks the text patterns at three levels: that the entries of the pattern array compile, that
 * chosen patterns accept or refuse sample texts, and that match counts and capture groups come out
 * as expected. The sample table reaches a pattern through a pointer to its LazyRegex, whose get()
 * gives the Regex that does the matching. The last test calls the pattern objects directly and
 * feeds the end of one match back in as the start of the next search.
 */
#include "text/patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace patterns_test {

TEST(StageAPatterns, AllCompile) {
  EXPECT_EQ(kStageAPatternCount, 58u);  // 57 named patterns plus the PEM END line
  for (size_t i = 0; i < kStageAPatternCount; ++i) {
    const Regex& re = kStageAPatterns[i].regex->get();
    // EXPECT rather than ASSERT lets the loop go on after a bad pattern, so one run names each
    // entry that fails to compile, with its error.
    EXPECT_TRUE(re.ok()) << kStageAPatterns[i].name << ": " << re.error();
  }
}

// One row of the match table. It points at the pattern object instead of holding it, so that
// object must outlive the row.
struct MatchCase {
  const LazyRegex* re;
  std::string text;
  bool match;
};

// Accepting and refusing rows sit side by side to pin a limit: a token of 20 characters passes
// while 19 and 129 do not, so changing a length bound in a pattern can break a row here.
TEST(StageAPatterns, MatchTable) {
  const MatchCase cases[] = {
      // Whole-text patterns do not accept a trailing line feed.
      {&kUrlWholeRe, "HTTPS://example.com/a?b=1", true},
      {&kUrlWholeRe, "https://example.com\n", false},
      {&kUrlWholeRe, "https://exa mple.com", false},
      {&kUrlWholeRe, "https://", false},
      {&kEmailWholeRe, "first.last+tag@mail.example.co", true},
      {&kEmailWholeRe, "a@b.c", false},
      // Unicode \d: six Arabic-Indic digits are a short code; [0-9] refuses them.
      {&kShortCodeWholeRe, "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6", true},
      {&kShortCodeWholeRe, "123 456", true},
      {&kShortCodeWholeRe, "1234", false},
      {&kCardWholeRe, "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA1\xD9\xA2\xD9\xA3"
                       "\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA1", false},
      {&kCardWholeRe, "4111 1111 1111 1111", true},
      {&kPhoneWholeRe, "+1 (555) 123-4567", true},
      {&kHexColorWholeRe, "#a1B2c3", true},
      {&kHexColorWholeRe, "#abcd", false},
      {&kPosixPathWholeRe, "~/src/vesk/main.cpp", true},
      {&kPosixPathWholeRe, "/a b", false},
      {&kWindowsPathWholeRe, "C:\\Users\\me\\file.txt", true},
      {&kWindowsPathWholeRe, "\\\\server\\share", true},
      {&kWindowsPathWholeRe, "C:\\a?b", false},
      {&kUuidWholeRe, "123e4567-E89B-12d3-a456-426614174000", true},
      {&kSemverWholeRe, "v1.2.3-rc.1", true},
      {&kSemverWholeRe, "1.2", false},
      {&kDateWholeRe, "2024-13-45", true},  // ranges are not checked
      {&kDateWholeRe, "17.05.2024", true},
      {&kDateWholeRe, "2024/5/17", true},
      {&kLatlongWholeRe, "48.8566, 2.3522", true},
      {&kEthWholeRe, "0x52908400098527886E0F7030069857D2E4169EE7", true},
      {&kBitcoinWholeRe, "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa", true},
      {&kBitcoinWholeRe, "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", true},
      {&kBitcoinWholeRe, "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfN0", false},  // 0 not base58
      {&kMacWholeRe, "00:1A:2b-3C:4d:5E", true},
      {&kVinWholeRe, "1HGCM82633A004352", true},
      {&kVinWholeRe, "1HGCM82633A00435I", false},
      {&kTokenWholeRe, std::string(20, 'a'), true},
      {&kTokenWholeRe, std::string(19, 'a'), false},
      {&kTokenWholeRe, std::string(129, 'a'), false},
      // Mentions.
      {&kHttpUrlInTextRe, "see Http://x.org now", true},
      {&kEmailInTextRe, "mail bob@example.org today", true},
      {&kPhoneInTextRe, "call (555) 123-4567", true},
      {&kPhoneInTextRe, "call 555.123.4567", true},
      {&kIbanInTextRe, "pay to GB82 WEST 1234 5698 7654 32 please", true},
      {&kIbanInTextRe, "xGB82WEST12345698765432", false},
      {&kCardInTextRe, "card 4111-1111-1111-1111.", true},
      {&kCardInTextRe, "x4111111111111111y", false},  // glued to letters
      {&kUpsTrackingRe, "1Z999AA10123456784", true},
      {&kUspsTrackingRe, "9400 1000 0000 0000 0000 00", true},
      {&kTrackingPhraseRe, "Tracking #: 123456789012", true},
      {&kTrackingPhraseRe, "track 123456789", false},
      {&kOtpPhraseRe, "Your verification code: 482913", true},
      {&kOtpPhraseRe, "OTP is 1234", true},
      {&kOtpPhraseRe, "code 123", false},
      // Lines and structure.
      {&kStackTraceRe, "Exception in thread\n\tat com.x.Main.run(Main.java:5)", true},
      {&kStackTraceRe, "boom\nTraceback (most recent call last):\n", true},
      {&kStackTraceRe, "  File \"x.py\", line 1", true},
      {&kStackTraceRe, "thread 'main' panicked at src/main.rs", true},
      {&kStackTraceRe, "look at this(", false},
      {&kLogLevelRe, "an error here", false},
      {&kLogLevelRe, "[WARNING] disk", true},
      {&kTodoLineRe, "# ToDo: fix", true},
      {&kTodoLineRe, "todos are fun", false},
      {&kIniSectionLineRe, "a=1\n[main]  \nb=2", true},
      {&kCheckboxLineRe, "- [x] done", true},
      {&kCheckboxLineRe, "[] x", true},
      {&kMdLinkRe, "[a](b)", true},
      {&kSyslogLineRe, "Mar  5 10:00:01 host sshd", true},
      {&kIsoTimestampLineRe, "[2024/01/02T10:11 x", true},
      {&kCodeLineEndRe, "x;  \ny", true},
      {&kKeyLineRe, "  name: x", true},
      {&kKeyLineRe, "name:x", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(c.re->get().is_match(c.text), c.match) << c.re->pattern() << " on " << c.text;
  }
}

TEST(StageAPatterns, CountsAndGroups) {
  // The white space after the first value may be the line feed: one match over two lines.
  EXPECT_EQ(kProseColonLineRe->count("a: 1\nb: 2"), 1u);
  EXPECT_EQ(kCodeKeywordRe->count("if x for y while"), 3u);
  // Both the space and the T between date and time count, and the line "c" adds nothing, which
  // leaves two.
  EXPECT_EQ(kIsoTimestampLineRe->count("2024-01-02 10:11 a\n2024-01-02T10:12 b\nc"), 2u);

  // Slot 0 is the whole match and the later slots are the capture groups. Each search refills the
  // vector, and its spans are offsets into the text just searched.
  std::vector<std::optional<Span>> g;
  std::string t = "-12.5, 100.25";
  // A failed search must stop the test here, because the lines below dereference the groups
  // unchecked.
  ASSERT_TRUE(kLatlongWholeRe->find_groups(t, 0, g));
  EXPECT_EQ(t.substr(g[1]->start, g[1]->end - g[1]->start), "-12.5");
  // The end is exclusive, so the length is end minus start: this group runs from 7 to 13, six
  // characters.
  EXPECT_EQ(t.substr(g[2]->start, g[2]->end - g[2]->start), "100.25");

  t = "password = \"Tr0ub4dor99xx&3\" api_key: 'abcDEF123456xyz'";
  ASSERT_TRUE(kAssignedSecretRe->find_groups(t, 0, g));
  // The value starts after the opening quote and stops before the "&", so it covers 12 to 25 and
  // leaves "&3" out.
  EXPECT_EQ(t.substr(g[2]->start, g[2]->end - g[2]->start), "Tr0ub4dor99xx");
  // Searching from the end of the first match moves on to api_key; starting at 0 again would
  // return the password. The new spans still count from the start of t, not from the search
  // offset.
  ASSERT_TRUE(kAssignedSecretRe->find_groups(t, g[0]->end, g));
  EXPECT_EQ(t.substr(g[1]->start, g[1]->end - g[1]->start), "api_key");
  EXPECT_EQ(t.substr(g[2]->start, g[2]->end - g[2]->start), "abcDEF123456xyz");
}

}  // namespace patterns_test
}  // namespace vesk
