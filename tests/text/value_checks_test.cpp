#include "text/value_checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk {
namespace value_checks_test {

std::vector<uint8_t> digits_of(std::string_view s) {
  std::vector<uint8_t> d;
  for (char c : s) d.push_back(static_cast<uint8_t>(c - '0'));
  return d;
}

TEST(ValueChecks, Iban) {
  struct Case { const char* text; bool valid; };
  const Case cases[] = {
      {"GB82 WEST 1234 5698 7654 32", true},          // ISO 13616 / ECBS example
      {"GB82WEST12345698765432", true},
      {"DE89 3704 0044 0532 0130 00", true},
      {"FR14 2004 1010 0505 0001 3M02 606", true},
      {"NL91ABNA0417164300", true},
      {"BE68\t5390\t0754\t7034", true},               // tabs between groups
      {"CH93 0076 2011 6238 5295 7", true},
      {"GB82 WEST 1234 5698 7654 33", false},         // wrong check number
      {"GB83WEST12345698765432", false},
      {"gb82west12345698765432", false},              // lowercase
      {"GB82-WEST-1234-5698-7654-32", false},         // hyphens are not white space
      {"GB82WEST1234", false},                        // too short for the shape
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_iban(c.text), c.valid) << c.text;
}

TEST(ValueChecks, Isbn) {
  struct Case { const char* text; bool valid; };
  const Case cases[] = {
      {"978-0-306-40615-7", true},
      {"ISBN 978-0-306-40615-7", true},
      {"isbn 0-306-40615-2", true},
      {"Isbn0306406152", true},
      {"0-8044-2957-X", true},
      {"080442957x", true},                // lowercase x is worth 10 as well
      {"979-10-90636-07-1", true},
      {"978-0-306-40615-8", false},        // wrong check digit
      {"0-306-40615-3", false},
      {"977-0-306-40615-8", false},        // 977 is not a book prefix (sum would fit)
      {"ISBN: 978-0-306-40615-7", false},  // the colon stays
      {"IsBN0306406152", false},           // only three spellings of the prefix
      {"X306406152", false},               // X only in the last place
      {"ISBN", false},
      {"123", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_isbn(c.text), c.valid) << c.text;
}

TEST(ValueChecks, Luhn) {
  EXPECT_TRUE(luhn_check(digits_of("4111111111111111")));
  EXPECT_TRUE(luhn_check(digits_of("79927398713")));
  EXPECT_TRUE(luhn_check(digits_of("5555555555554444")));
  EXPECT_TRUE(luhn_check(digits_of("378282246310005")));
  // Changing any single digit breaks the check.
  std::vector<uint8_t> card = digits_of("4111111111111111");
  for (size_t i = 0; i < card.size(); ++i) {
    std::vector<uint8_t> bad = card;
    bad[i] = static_cast<uint8_t>((bad[i] + 1) % 10);
    EXPECT_FALSE(luhn_check(bad)) << i;
  }
}

TEST(ValueChecks, DigitAndSeparatorHelpers) {
  EXPECT_EQ(digits_only("4111 1111-1111 1111"), "4111111111111111");
  EXPECT_EQ(digits_only("a\xD9\xA3" "1b2"), "12");  // non-ASCII digits are dropped
  EXPECT_EQ(strip_whitespace(" a\tb\xE3\x80\x80" "c\n"), "abc");
  EXPECT_EQ(strip_isbn_separators("978-0 306\xC2\xA0-x"), "9780306x");
  // A copy stops at the first character past the limit.
  EXPECT_EQ(strip_whitespace(" a b c d e", 2), "abc");
  EXPECT_EQ(strip_isbn_separators("97-8-0-3", 2), "978");
  EXPECT_EQ(strip_whitespace("ab\xC3\xA9" "cd", 2), "ab\xC3\xA9");
}

}  // namespace value_checks_test
}  // namespace vesk
