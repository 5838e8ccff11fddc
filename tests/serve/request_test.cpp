// Resident-mode request lines: both record forms, nulls, and the reader's messages.
#include "serve/request.h"

#include <gtest/gtest.h>

namespace vesk {
namespace request_test {

TEST(ServeRequest, Forms) {
  auto r = parse_serve_request(R"({"kind":"string","text":"hello"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "string");
  EXPECT_EQ(r->text, std::optional<std::string>("hello"));
  EXPECT_FALSE(r->path);
  // Without keys the values count by position, kind first and then text, so this gives the same
  // fields as the object above.
  r = parse_serve_request(R"(["string","hello"])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, "string");
  EXPECT_EQ(r->text, std::optional<std::string>("hello"));
  // A null leaves its optional field unset, and the unknown key `x` is skipped whole, nested
  // arrays and objects included.
  r = parse_serve_request(R"({"text":null,"path":null,"label":null,"x":{"a":[1,{"b":[]}]}})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->text || r->path || r->label);
  // An empty path is a value, distinct from none. White space after the object is allowed; the
  // `\r` has its own literal because a raw string takes no escapes.
  r = parse_serve_request(R"({"path":"","text":"x","label":false}  )" "\r");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, std::optional<std::string>(""));
  EXPECT_EQ(r->label, std::optional<bool>(false));
  // An empty request parses; it is the serve loop that answers it with an error for lacking both
  // text and path.
  EXPECT_TRUE(parse_serve_request("[]"));
  EXPECT_TRUE(parse_serve_request("{}"));
}

TEST(ServeRequest, Errors) {
  struct Case { const char* line; const char* message; };
  // Columns count from 1. A repeated key is reported at its closing quote: in the first row the
  // second `text` ends at column 18. A null counts as a use of the field, as the second row shows.
  const Case cases[] = {
      {R"({"text":"a","text":null})", "duplicate field `text` at line 1 column 18"},
      {R"({"text":null,"text":"a"})", "duplicate field `text` at line 1 column 19"},
      {R"(["a","b",null,null,1])", "trailing characters at line 1 column 20"},
      {"[null]", "invalid type: null, expected a string at line 1 column 5"},
      {R"({"kind":null,"text":"x"})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"label":1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"kind":3,"text":"x"})", "invalid type: integer `3`, expected a string at line 1 column 9"},
      {R"({"path":[],"text":"x"})", "invalid type: sequence, expected path string at line 1 column 8"},
      {"5", "invalid type: integer `5`, expected struct Req at line 1 column 1"},
      {R"("hi")", "invalid type: string \"hi\", expected struct Req at line 1 column 4"},
      {"\xc2\xa0{}", "expected value at line 1 column 1"},
      {R"({"text":"x"} y)", "trailing characters at line 1 column 14"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto r = parse_serve_request(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error(), c.message) << c.line;
  }
}

}  // namespace request_test
}  // namespace vesk
