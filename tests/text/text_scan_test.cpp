#include "text/text_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/unicode.h"
#include "text/tags.h"

namespace vesk {
namespace text_scan_test {

// One scan shared by the analyses gives what each gives on its own; the "secret" tag, which
// reads the credentials of the text as given, agrees with a scan of the trimmed text even when
// white space (ASCII or not) surrounds a key, a private-key block or a lone token.
TEST(TextScan, SharedFindingsMatchSeparateAnalyses) {
  const std::string cases[] = {
      "",
      " \n ",
      "  export API_KEY=Zq8rT2xLm9Vb4NcK7pWs\n",
      "\xe3\x80\x80" "AKIAIOSFODNN7EXAMPLE\xe3\x80\x80",
      "\n-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAKj34GkxFhD90vcNLYLInFEX6Ppy1tPf9Cnzj4p4WGeKLs1Pt8Qu\n  \n",
      " \t-----BEGIN PRIVATE KEY----- trailing words\n",
      "\xc2\xa0" "Zq8rT2xLm9Vb4NcK7pWsYd3F\xc2\xa0",
      "{\"user\": {\"id\": 1, \"token\": \"Zq8rT2xLm9Vb4NcK7pWs\"}}",
      "# Notes\n\n- [ ] send the draft\n- [x] review\nSee [docs](https://x.org)\n",
      "fn main() {\n    let mut n = 0;\n    n += 1;\n}\n",
      "name: app\nversion: 2\nport: 8080\n",
      "2024-05-17 10:11:12 ERROR worker failed\n2024-05-17 10:11:13 INFO retry\n",
  };
  for (const std::string& text : cases) {
    const TextScan scan(text);
    EXPECT_EQ(scan.trimmed(), unicode::trim(text));
    EXPECT_EQ(scan.secrets(), scan_secrets(text)) << text;
    EXPECT_EQ(rule_votes(scan, 0.5f), rule_votes(text, 0.5f)) << text;
    EXPECT_EQ(content_tags(scan), content_tags(text)) << text;
    EXPECT_EQ(is_atomic_value(scan), is_atomic_value(text)) << text;
    const bool secret_tag = [&] {
      TagList tags = value_tags(scan);
      return std::find(tags.begin(), tags.end(), "secret") != tags.end();
    }();
    EXPECT_EQ(secret_tag, !scan_secrets(unicode::trim(text)).empty()) << text;
    if (!scan.trimmed().empty()) {
      EXPECT_EQ(scan.format(), detect_format(scan.trimmed())) << text;
      EXPECT_EQ(scan.code_score(), code_score(scan.trimmed())) << text;
      EXPECT_EQ(scan.markdown(), looks_like_markdown(scan.trimmed())) << text;
    }
  }
}

}  // namespace text_scan_test
}  // namespace vesk
