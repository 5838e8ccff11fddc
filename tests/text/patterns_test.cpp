#include "text/patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(StageAPatterns, AllCompile) {
  EXPECT_EQ(kStageAPatternCount, 58u);  // 57 named patterns plus the PEM END line
  for (size_t i = 0; i < kStageAPatternCount; ++i) {
    const Regex& re = kStageAPatterns[i].regex->get();
    EXPECT_TRUE(re.ok()) << kStageAPatterns[i].name << ": " << re.error();
  }
}

struct MatchCase {
  const LazyRegex* re;
  std::string text;
  bool match;
};

TEST(StageAPatterns, MatchTable) {
  const MatchCase cases[] = {
      // Whole-text patterns do not accept a trailing line feed.
      {&URL_WHOLE_RE, "HTTPS://example.com/a?b=1", true},
      {&URL_WHOLE_RE, "https://example.com\n", false},
      {&URL_WHOLE_RE, "https://exa mple.com", false},
      {&URL_WHOLE_RE, "https://", false},
      {&EMAIL_WHOLE_RE, "first.last+tag@mail.example.co", true},
      {&EMAIL_WHOLE_RE, "a@b.c", false},
      // Unicode \d: six Arabic-Indic digits are a short code; [0-9] refuses them.
      {&SHORT_CODE_WHOLE_RE, "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6", true},
      {&SHORT_CODE_WHOLE_RE, "123 456", true},
      {&SHORT_CODE_WHOLE_RE, "1234", false},
      {&CARD_WHOLE_RE, "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA1\xD9\xA2\xD9\xA3"
                       "\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA1", false},
      {&CARD_WHOLE_RE, "4111 1111 1111 1111", true},
      {&PHONE_WHOLE_RE, "+1 (555) 123-4567", true},
      {&HEX_COLOR_WHOLE_RE, "#a1B2c3", true},
      {&HEX_COLOR_WHOLE_RE, "#abcd", false},
      {&POSIX_PATH_WHOLE_RE, "~/src/vesk/main.cpp", true},
      {&POSIX_PATH_WHOLE_RE, "/a b", false},
      {&WINDOWS_PATH_WHOLE_RE, "C:\\Users\\me\\file.txt", true},
      {&WINDOWS_PATH_WHOLE_RE, "\\\\server\\share", true},
      {&WINDOWS_PATH_WHOLE_RE, "C:\\a?b", false},
      {&UUID_WHOLE_RE, "123e4567-E89B-12d3-a456-426614174000", true},
      {&SEMVER_WHOLE_RE, "v1.2.3-rc.1", true},
      {&SEMVER_WHOLE_RE, "1.2", false},
      {&DATE_WHOLE_RE, "2024-13-45", true},  // ranges are not checked
      {&DATE_WHOLE_RE, "17.05.2024", true},
      {&DATE_WHOLE_RE, "2024/5/17", true},
      {&LATLONG_WHOLE_RE, "48.8566, 2.3522", true},
      {&ETH_WHOLE_RE, "0x52908400098527886E0F7030069857D2E4169EE7", true},
      {&BITCOIN_WHOLE_RE, "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa", true},
      {&BITCOIN_WHOLE_RE, "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", true},
      {&BITCOIN_WHOLE_RE, "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfN0", false},  // 0 not base58
      {&MAC_WHOLE_RE, "00:1A:2b-3C:4d:5E", true},
      {&VIN_WHOLE_RE, "1HGCM82633A004352", true},
      {&VIN_WHOLE_RE, "1HGCM82633A00435I", false},
      {&TOKEN_WHOLE_RE, std::string(20, 'a'), true},
      {&TOKEN_WHOLE_RE, std::string(19, 'a'), false},
      {&TOKEN_WHOLE_RE, std::string(129, 'a'), false},
      // Mentions.
      {&HTTP_URL_IN_TEXT_RE, "see Http://x.org now", true},
      {&EMAIL_IN_TEXT_RE, "mail bob@example.org today", true},
      {&PHONE_IN_TEXT_RE, "call (555) 123-4567", true},
      {&PHONE_IN_TEXT_RE, "call 555.123.4567", true},
      {&IBAN_IN_TEXT_RE, "pay to GB82 WEST 1234 5698 7654 32 please", true},
      {&IBAN_IN_TEXT_RE, "xGB82WEST12345698765432", false},
      {&CARD_IN_TEXT_RE, "card 4111-1111-1111-1111.", true},
      {&CARD_IN_TEXT_RE, "x4111111111111111y", false},  // glued to letters
      {&UPS_TRACKING_RE, "1Z999AA10123456784", true},
      {&USPS_TRACKING_RE, "9400 1000 0000 0000 0000 00", true},
      {&TRACKING_PHRASE_RE, "Tracking #: 123456789012", true},
      {&TRACKING_PHRASE_RE, "track 123456789", false},
      {&OTP_PHRASE_RE, "Your verification code: 482913", true},
      {&OTP_PHRASE_RE, "OTP is 1234", true},
      {&OTP_PHRASE_RE, "code 123", false},
      // Lines and structure.
      {&STACK_TRACE_RE, "Exception in thread\n\tat com.x.Main.run(Main.java:5)", true},
      {&STACK_TRACE_RE, "boom\nTraceback (most recent call last):\n", true},
      {&STACK_TRACE_RE, "  File \"x.py\", line 1", true},
      {&STACK_TRACE_RE, "thread 'main' panicked at src/main.rs", true},
      {&STACK_TRACE_RE, "look at this(", false},
      {&LOG_LEVEL_RE, "an error here", false},
      {&LOG_LEVEL_RE, "[WARNING] disk", true},
      {&TODO_LINE_RE, "# ToDo: fix", true},
      {&TODO_LINE_RE, "todos are fun", false},
      {&INI_SECTION_LINE_RE, "a=1\n[main]  \nb=2", true},
      {&CHECKBOX_LINE_RE, "- [x] done", true},
      {&CHECKBOX_LINE_RE, "[] x", true},
      {&MD_LINK_RE, "[a](b)", true},
      {&SYSLOG_LINE_RE, "Mar  5 10:00:01 host sshd", true},
      {&ISO_TIMESTAMP_LINE_RE, "[2024/01/02T10:11 x", true},
      {&CODE_LINE_END_RE, "x;  \ny", true},
      {&KEY_LINE_RE, "  name: x", true},
      {&KEY_LINE_RE, "name:x", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(c.re->get().is_match(c.text), c.match) << c.re->pattern() << " on " << c.text;
  }
}

TEST(StageAPatterns, CountsAndGroups) {
  // The white space after the first value may be the line feed: one match over two lines.
  EXPECT_EQ(PROSE_COLON_LINE_RE->count("a: 1\nb: 2"), 1u);
  EXPECT_EQ(CODE_KEYWORD_RE->count("if x for y while"), 3u);
  EXPECT_EQ(ISO_TIMESTAMP_LINE_RE->count("2024-01-02 10:11 a\n2024-01-02T10:12 b\nc"), 2u);

  std::vector<std::optional<Span>> g;
  std::string t = "-12.5, 100.25";
  ASSERT_TRUE(LATLONG_WHOLE_RE->find_groups(t, 0, g));
  EXPECT_EQ(t.substr(g[1]->start, g[1]->end - g[1]->start), "-12.5");
  EXPECT_EQ(t.substr(g[2]->start, g[2]->end - g[2]->start), "100.25");

  t = "password = \"Tr0ub4dor99xx&3\" api_key: 'abcDEF123456xyz'";
  ASSERT_TRUE(ASSIGNED_SECRET_RE->find_groups(t, 0, g));
  EXPECT_EQ(t.substr(g[2]->start, g[2]->end - g[2]->start), "Tr0ub4dor99xx");
  ASSERT_TRUE(ASSIGNED_SECRET_RE->find_groups(t, g[0]->end, g));
  EXPECT_EQ(t.substr(g[1]->start, g[1]->end - g[1]->start), "api_key");
  EXPECT_EQ(t.substr(g[2]->start, g[2]->end - g[2]->start), "abcDEF123456xyz");
}

}  // namespace
}  // namespace vesk
