#include "text/tags.h"

#include <gtest/gtest.h>

#include "text/text_samples.h"

namespace vesk {
namespace tags_test {

using test_support::kJwt;

TEST(ValueTags, Table) {
  struct Case { std::string text; TagList tags; };
  const Case cases[] = {
      {"", {}},
      {" \n\t ", {}},
      {"  https://example.com/x  ", {"url"}},
      {"first.last@example.co.uk", {"email"}},
      // An address wins over the phone shape; a leading zero makes it a phone number.
      {"192.168.1.10", {"ip"}},
      {"192.168.01.10", {"phone"}},
      {"2001:db8::ff00:42:8329", {"ip"}},
      {"+1 (555) 123-4567", {"phone"}},
      {"12345", {"otp"}},
      {"2024-05-17", {"date"}},
      {"978-0-306-40615-7", {"isbn"}},
      {"0-306-40615-2", {"isbn"}},
      {"#ff8800", {"color"}},
      {"{\"a\": 1}", {"json"}},
      {"[1, 2, 3]", {"json"}},
      {"AKIAIOSFODNN7EXAMPLE", {"secret"}},
      {"C:\\Users\\me\\notes.txt", {"path"}},
      {"~/projects/vesk", {"path"}},
      {"a: 1\nb: 2\nc: 3", {"yaml"}},
      {"<a><b>x</b></a>", {"xml"}},
      {"123e4567-e89b-12d3-a456-426614174000", {"uuid"}},
      {"v1.2.3-beta.1", {"version"}},
      {"48.8566, 2.3522", {"geo"}},
      {"-33.9, -151.2", {"geo"}},
      {"95.1, 10.2", {}},
      {"48, 2", {}},
      {"0x52908400098527886E0F7030069857D2E4169EE7", {"crypto"}},
      {"1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa", {"crypto"}},  // the lone-token veto
      {"GB82 WEST 1234 5698 7654 32", {"iban"}},
      {"1Z999AA10123456784", {"tracking"}},
      {"Your login code is 4821", {"otp"}},
      {"00:1a:2b:3c:4d:5e", {"mac-address"}},
      {"1HGCM82633A004352", {"vin"}},
      {"12345678901234567", {}},
      {"4111111111111111", {"credit-card"}},
      {"4111 1111 1111 1111", {"credit-card"}},
      {"4111111111111112", {}},
      {kJwt, {"secret", "jwt"}},
      // Markdown and code together; two languages tied on one hit each give no language.
      {"# Title\n```\nfn main() {\n    let x = 1;\n}\n```", {"markdown", "code"}},
      // Three python hits without the code tag; two rust hits with it.
      {"def main(): self.run() elif", {"python"}},
      {"fn main() {\n    let mut x = 1;\n}", {"code", "rust"}},
      {"fn main() {\n    let mut x = 1;\n    console.log(x);\n    const y = 2;\n}", {"code"}},
      {"SELECT name FROM users WHERE id = 1 ORDER BY name", {"sql"}},
  };
  for (const Case& c : cases) EXPECT_EQ(value_tags(c.text), c.tags) << c.text;
}

TEST(ContentTags, MentionsAndTodo) {
  struct Case { std::string text; TagList tags; };
  const Case cases[] = {
      {"", {}},
      {"- [ ] milk\n- [x] eggs", {"todo"}},
      {"# TODO: call back", {"todo"}},
      {"see https://example.com today", {"url"}},
      {"https://example.com", {"url"}},
      {"login at https://user@example.com/x", {"url"}},
      {"write to bob@example.org", {"email"}},
      {"pay GB82 WEST 1234 5698 7654 32 now", {"iban"}},
      {"pay GB82 WEST 1234 5698 7654 33 now", {}},
      {"call me at +1 555 0100 2 maybe", {"phone"}},
      {"my card 4111 1111 1111 1111 thanks", {"credit-card"}},
      {"my card 4111 1111 1111 1112 thanks", {}},
      {"12345", {"otp"}},
  };
  for (const Case& c : cases) EXPECT_EQ(content_tags(c.text), c.tags) << c.text;
}

TEST(AtomicValue, OneLineSingleValues) {
  EXPECT_TRUE(is_atomic_value("123456"));
  EXPECT_TRUE(is_atomic_value(" 192.168.1.1 "));
  EXPECT_FALSE(is_atomic_value("123456\n"));
  EXPECT_FALSE(is_atomic_value("https://example.com"));
  EXPECT_FALSE(is_atomic_value(kJwt));
  EXPECT_FALSE(is_atomic_value("just some words"));
  EXPECT_FALSE(is_atomic_value(""));
}

TEST(LanguageHits, CountsEachPatternOnce) {
  auto hits = count_language_hits("import os\nimport sys\ndef f(): self.x");
  ASSERT_EQ(hits.size(), 9u);
  EXPECT_EQ(hits[0], (std::pair<std::string_view, size_t>{"python", 3}));
  EXPECT_EQ(hits[8].first, "cpp");
  size_t patterns = 0;
  for (const CodeLanguage& lang : kCodeLanguages) patterns += lang.patterns.size();
  EXPECT_EQ(patterns, 53u);
  EXPECT_EQ(kSingleValueTags.size(), 17u);
}

TEST(ContentTags, BadInputGetsAnAnswer) {
  // Ten megabytes on one line, NUL bytes, invalid UTF-8 and long repetitions of the characters
  // that the patterns care about.
  std::string line;
  while (line.size() < (10u << 20)) line += "token=Ab1 x@y.org 1.2.3.4 +1 (555) [a](b) \xFF";
  line += std::string(1000, '\0');
  EXPECT_EQ(content_tags(line), TagList{"email"});
  EXPECT_FALSE(is_atomic_value(line));
  EXPECT_TRUE(value_tags(std::string(1 << 20, '\xFF')).empty());
  EXPECT_EQ(value_tags(std::string(1 << 20, '[')), TagList{});
}

TEST(PushTagIfAbsent, ExactComparison) {
  TagList tags{"Code"};
  push_tag_if_absent("code", tags);
  push_tag_if_absent("Code", tags);
  EXPECT_EQ(tags, (TagList{"Code", "code"}));
}

}  // namespace tags_test
}  // namespace vesk
