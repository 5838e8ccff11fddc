#include "text/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/patterns.h"
#include "text/tags.h"

namespace vesk {
namespace screen_test {

// Texts that exercise the structural patterns, plus pseudo-random mixtures of the characters
// they care about.
std::vector<std::string> corpus() {
  std::vector<std::string> texts = {
      "", "x", "# Title\n- a\n- b\n[l](u)\n```\ncode\n```",
      "2024-05-17 10:11:12 ERROR x\nMay  5 10:00:01 host y\nTraceback (most recent call last):",
      "fn main() {\n    let mut x = a::b();\n}\n", "[main]\nkey=1\nname: x\n",
      "- [ ] milk\n- [x] eggs\n# TODO later", "see https://x.org and ftp://y.z/a@b",
      "call +1 555 123 4567 or (555) 123-4567; IBAN GB82 WEST 1234 5698 7654 32",
      "card 4111 1111 1111 1111, 1Z999AA10123456784, 9400 1000 0000 0000 0000 00",
      "tracking #: 123456789012; your login code is 4821; otp: 1234",
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abcdefgh",
      "\tat com.x.Main(Main.java:1)\n  File \"x.py\"\npanicked at 'x'",
      "import os\nfrom x import y\nSELECT a FROM b WHERE c = 1\n$env:PATH | grep x",
  };
  const std::string alphabet = "ab1Z9 \n\t:;{}[]()#-*+=>.@/\\\"'x_\xC3\xA9\xC2\xA0|$!<&";
  uint64_t state = 12345;
  for (int n = 0; n < 400; ++n) {
    std::string t;
    size_t len = 1 + n % 60;
    for (size_t i = 0; i < len; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      t += alphabet[(state >> 33) % alphabet.size()];
    }
    texts.push_back(t);
  }
  return texts;
}

TEST(PatternScreen, AgreesWithSinglePatternSearches) {
  const PatternScreen& screen = text_pattern_screen();
  std::vector<const LazyRegex*> patterns;
  for (size_t i = 0; i < kStageAPatternCount; ++i) {
    if (screen.index_of(*kStageAPatterns[i].regex) >= 0) patterns.push_back(kStageAPatterns[i].regex);
  }
  ASSERT_EQ(patterns.size(), 25u);
  for (const std::string& text : corpus()) {
    Screened s(screen, text);
    for (const LazyRegex* re : patterns) {
      ASSERT_EQ(s.match(*re), re->get().is_match(text)) << re->pattern() << " on " << text;
      ASSERT_EQ(s.count(*re), re->get().count(text)) << re->pattern() << " on " << text;
    }
  }
}

TEST(PatternScreen, LanguageCountsAgreeWithSinglePatterns) {
  std::vector<std::vector<Regex>> languages;
  for (const CodeLanguage& lang : kCodeLanguages) {
    languages.emplace_back();
    for (const char* p : lang.patterns) languages.back().emplace_back(p);
  }
  for (const std::string& text : corpus()) {
    auto counts = count_language_hits(text);
    for (size_t i = 0; i < kCodeLanguages.size(); ++i) {
      size_t n = 0;
      for (const Regex& re : languages[i]) n += re.is_match(text) ? 1 : 0;
      ASSERT_EQ(counts[i].second, n) << kCodeLanguages[i].name << " on " << text;
    }
  }
}

}  // namespace screen_test
}  // namespace vesk
