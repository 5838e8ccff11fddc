// Tag normalisation.
#include "taxonomy/tag.h"

#include <gtest/gtest.h>

namespace vesk {
namespace tag_test {

// Any run of spaces, slashes, colons and hyphens collapses to one hyphen, none left at either end:
// "a - b" gives "a-b". Trailing dots go while others stay, so "1.2.3." gives "1.2.3".
TEST(NormalizeTag, Table) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"  Hello World/Foo: bar..  ", "hello-world-foo-bar"},
      {"--a", "a"},
      {"a - b", "a-b"},
      {"caf\xc3\xa9", "caf"},
      {"!!!", ""},
      {"A/B:C", "a-b-c"},
      {"x--", "x"},
      {"1.2.3.", "1.2.3"},
      {"ab.-", "ab"},
      {"\tfoo\tbar", "foo-bar"},
      {".hidden_file", ".hidden_file"},
      {"Work Stuff", "work-stuff"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_tag(c.in), c.out) << c.in;
}

}  // namespace tag_test
}  // namespace vesk
