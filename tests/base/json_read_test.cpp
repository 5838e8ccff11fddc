// JSON reading: messages and positions for records and value trees, nesting limits, and
// robustness against arbitrary input. The expected messages follow serde_json's conventions.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace vesk::json {
namespace json_read_test {

// A record family shaped like the taxonomy file, to exercise every field kind.
constexpr std::string_view kModalities[] = {"text", "image", "file", "any"};

// Fields are parsed into locals that are dropped on return, so callers see just the status. The
// order of the shape's entries matters as much as their names, because a record may also arrive as
// an array whose elements fill the entries in turn: `["a","text",0.5]` supplies id, modality and
// threshold and omits the three optional lists.
ReadStatus read_category(Reader& reader) {
  std::string id;
  size_t modality = 0;
  float threshold = 0;
  std::vector<std::string> a, b, c;
  // The second text is the wording for an array that is too short. Its element count is typed by
  // hand, so adding or removing an entry means changing it too. The flag after each key marks it
  // as required: `["a","text"]` ends before the required threshold at index 2 and is reported as
  // `invalid length 2`.
  RecordShape shape{"struct Category", "struct Category with 6 elements", {
      {"id", true, [&](Reader& r) { return r.read_string(id); }},
      {"modality", true, [&](Reader& r) { return r.read_enum(kModalities, modality); }},
      {"threshold", true, [&](Reader& r) { return r.read_f32(threshold); }},
      {"kelvo_tags", false, [&](Reader& r) { return r.read_string_array(a); }},
      {"clip_prompts", false, [&](Reader& r) { return r.read_string_array(b); }},
      {"prototypes", false, [&](Reader& r) { return r.read_string_array(c); }},
  }};
  // The callbacks hold references to the locals above, so the shape must be used up before this
  // function returns.
  return reader.read_record(shape);
}

ReadStatus read_tag(Reader& reader) {
  std::string id;
  std::vector<std::string> prompts;
  RecordShape shape{"struct ImageTag", "struct ImageTag with 2 elements", {
      {"id", true, [&](Reader& r) { return r.read_string(id); }},
      {"prompts", true, [&](Reader& r) { return r.read_string_array(prompts); }},
  }};
  return reader.read_record(shape);
}

// An optional entry in the middle of the shape affects how a short array is reported. For `[1]`
// the threshold is read, the absent temperature is passed over, and the required
// background_prompts at index 2 stops the read, giving `invalid length 2` although one element was
// present.
ReadStatus read_bank(Reader& reader) {
  float threshold = 0, temperature = 10;
  std::vector<std::string> background;
  RecordShape shape{"struct ImageTagBank", "struct ImageTagBank with 4 elements", {
      {"threshold", true, [&](Reader& r) { return r.read_f32(threshold); }},
      {"temperature", false, [&](Reader& r) { return r.read_f32(temperature); }},
      {"background_prompts", true, [&](Reader& r) { return r.read_string_array(background); }},
      {"tags", true, [&](Reader& r) { return r.read_seq(read_tag); }},
  }};
  return reader.read_record(shape);
}

ReadStatus read_label(Reader& reader) {
  std::string id;
  std::vector<std::string> tags;
  RecordShape shape{"struct Label", "struct Label with 2 elements", {
      {"id", true, [&](Reader& r) { return r.read_string(id); }},
      {"kelvo_tags", false, [&](Reader& r) { return r.read_string_array(tags); }},
  }};
  return reader.read_record(shape);
}

// Nests the other readers: read_seq calls the element reader for each item, and errors from inside
// carry a position in the whole document. A key that isn't listed is skipped rather than refused,
// and matching is case-sensitive, so `{"Version":"1","categories":[]}` is reported as lacking
// `version`.
ReadStatus read_taxonomy_like(Reader& reader) {
  std::string version, notes;
  RecordShape shape{"struct Taxonomy", "struct Taxonomy with 5 elements", {
      {"version", true, [&](Reader& r) { return r.read_string(version); }},
      {"notes", false, [&](Reader& r) { return r.read_string(notes); }},
      {"categories", true, [&](Reader& r) { return r.read_seq(read_category); }},
      {"labels", false, [&](Reader& r) { return r.read_seq(read_label); }},
      {"image_tags", false, [&](Reader& r) -> ReadStatus {
         // Null has to be told apart before read_bank, since a record refuses it with an invalid
         // type message. take_null has three results: an error to pass on, true when a null was
         // consumed and the field is finished, and false when another value still waits to be
         // read. The lambda spells out its return type because its return statements don't share
         // one.
         auto null = r.take_null();
         if (!null) return tl::unexpected(null.error());
         if (*null) return {};
         return read_bank(r);
       }},
  }};
  return reader.read_record(shape);
}

// Covers u32 and bool, which the taxonomy shape doesn't use. read_string's second argument
// replaces the words `a string` in its type error, so `"path":1` gives `expected path string`.
ReadStatus read_counts(Reader& reader) {
  uint32_t n = 0;
  bool on = false;
  std::string path;
  RecordShape shape{"struct Counts", "struct Counts with 3 elements", {
      {"n", true, [&](Reader& r) { return r.read_u32(n); }},
      {"on", true, [&](Reader& r) { return r.read_bool(on); }},
      {"path", true, [&](Reader& r) { return r.read_string(path, "path string"); }},
  }};
  return reader.read_record(shape);
}

std::string outcome(const Status& st) { return st ? "OK" : st.error(); }

// Inputs are NUL-terminated literals, so a row can't hold a zero byte. Some literals are split
// after a hex escape, because `\x` takes in as many hex digits as follow it.
struct InputAndOutcome {
  const char* input;
  const char* expected;
};

// Lines count from 1 and columns count bytes: in the row with three non-ASCII characters, 12 bytes
// up to the opening quote, 2 + 3 + 4 for the characters, the closing quote and the brace make
// column 23. A scalar of the wrong type is reported at its last byte, a container just before its
// bracket, which hasn't been consumed: the `{` after `"categories":` is byte 29 and the message
// says 28. A missing field points at the closing brace, and a duplicate is refused before its
// value is read.
TEST(JsonRead, RecordMessagesAndPositions) {
  // Some rows fix less obvious choices. 1e400 is beyond a double and fails, but -1e39 is accepted
  // by an f32 field although it is beyond a float. An integer outside the 64-bit range becomes
  // floating point, and so does `-0`. A variant may be given as `{"text":null}` instead of
  // `"text"`. A trailing comma has its own message in a declared record, whereas inside the
  // skipped `extra` value it is reported as `expected value` or `key must be a string`.
  const InputAndOutcome cases[] = {
      {"",
       "EOF while parsing a value at line 1 column 0"},
      {"   ",
       "EOF while parsing a value at line 1 column 3"},
      {"\xef""\xbb""\xbf""{}",
       "expected value at line 1 column 1"},
      {"{\"version\":\"1\",\"categories\":[]}",
       "OK"},
      {"{\"version\":\"1\"}",
       "missing field `categories` at line 1 column 15"},
      {"{\"categories\":[]}",
       "missing field `version` at line 1 column 17"},
      {"{\"version\":\"1\",\"categories\":[],\"version\":\"2\"}",
       "duplicate field `version` at line 1 column 40"},
      {"{\"version\":\"1\",\"categories\":[],\"version\" : \"2\"}",
       "duplicate field `version` at line 1 column 41"},
      {"{\"version\":\"1\",\"categories\":[{\"id\":\"a\",\"modality\":\"Text\",\"threshold\":1}]}",
       "unknown variant `Text`, expected one of `text`, `image`, `file`, `any` at line 1 column 56"},
      {"{\"version\":\"1\",\"categories\":[{\"id\":\"a\",\"modality\":\"text\",\"threshold\":\"1\"}]}",
       "invalid type: string \"1\", expected f32 at line 1 column 72"},
      {"{\"version\":\"1\",\"categories\":[{\"id\":\"a\",\"modality\":\"text\",\"threshold\":1}]}",
       "OK"},
      {"{\"version\":\"1\",\"categories\":[[\"a\",\"text\",0.5]]}",
       "OK"},
      {"{\"version\":\"1\",\"categories\":[[\"a\",\"text\"]]}",
       "invalid length 2, expected struct Category with 6 elements at line 1 column 41"},
      {"[\"1\"]",
       "invalid length 2, expected struct Taxonomy with 5 elements at line 1 column 5"},
      {"[\"1\",\"n\"]",
       "invalid length 2, expected struct Taxonomy with 5 elements at line 1 column 9"},
      {"[\"1\",\"n\",[],[],null]",
       "OK"},
      {"[\"1\",\"n\",[],[],null,]",
       "trailing comma at line 1 column 21"},
      {"[\"1\",\"n\",[],[],null,1]",
       "trailing characters at line 1 column 21"},
      {"{\"version\":\"1\",\"categories\":[],\"image_tags\":null}",
       "OK"},
      {"{\"version\":\"1\",\"categories\":[],\"image_tags\":{\"threshold\":0.5,\"background_prompts\":[],\"tags\":[]}}",
       "OK"},
      {"{\"version\":\"1\",\"categories\":[],\"image_tags\":{\"threshold\":0.5,\"tags\":[]}}",
       "missing field `background_prompts` at line 1 column 71"},
      {"{\"version\":\"1\",\"categories\":[],\"x\":{\"a\":[1,2,{\"b\":null}],\"c\":\"\\u00e9\"}}",
       "OK"},
      {"{\"version\":\"1\",\"categories\":[]} x",
       "trailing characters at line 1 column 33"},
      {"{\"version\":\"1\",\"categories\":[],}",
       "trailing comma at line 1 column 32"},
      {"{\"version\":\"1\" \"categories\":[]}",
       "expected `,` or `}` at line 1 column 16"},
      {"{\"version\":\"1\",\"categories\":[1,]}",
       "invalid type: integer `1`, expected struct Category at line 1 column 30"},
      {"{\"version\":1,\"categories\":[]}",
       "invalid type: integer `1`, expected a string at line 1 column 12"},
      {"{\"version\":true}",
       "invalid type: boolean `true`, expected a string at line 1 column 15"},
      {"{\"version\":null}",
       "invalid type: null, expected a string at line 1 column 15"},
      {"{\"version\":-1.5e3}",
       "invalid type: floating point `-1500.0`, expected a string at line 1 column 17"},
      {"{\"version\":1e400}",
       "number out of range at line 1 column 16"},
      {"{\"version\":\"a\\qb\"}",
       "invalid escape at line 1 column 15"},
      {"{\"version\":\"a\x01""\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      {"{\"version\":\"a",
       "EOF while parsing a string at line 1 column 13"},
      {"{\"version\":\"\\ud800\"}",
       "unexpected end of hex escape at line 1 column 19"},
      {"{\"version\":\"\\ud800\\u0041\"}",
       "lone leading surrogate in hex escape at line 1 column 24"},
      {"{\"version\":\"\\udc00\"}",
       "lone leading surrogate in hex escape at line 1 column 18"},
      {"{\"version\":\"\\ud800x\"}",
       "unexpected end of hex escape at line 1 column 19"},
      {"{\"version\":\"\\u12\"}",
       "invalid escape at line 1 column 17"},
      {"{\"version\":\"\\u12zz\"}",
       "invalid escape at line 1 column 17"},
      {"{\"version\":tru}",
       "expected ident at line 1 column 15"},
      {"{\"version\":nul",
       "EOF while parsing a value at line 1 column 14"},
      {"{\"version\":01}",
       "invalid number at line 1 column 13"},
      {"{\"version\":1.}",
       "invalid number at line 1 column 14"},
      {"{\"version\":1.e5}",
       "invalid number at line 1 column 14"},
      {"{\"version\":-}",
       "invalid number at line 1 column 13"},
      {"{\"version\":1e}",
       "invalid number at line 1 column 14"},
      {"{\"version\":1e+}",
       "invalid number at line 1 column 15"},
      {"{1:2}",
       "key must be a string at line 1 column 2"},
      {"{\"version\"}",
       "expected `:` at line 1 column 11"},
      {"{\"version\":",
       "EOF while parsing a value at line 1 column 11"},
      {"{\"version\":\"1\",",
       "EOF while parsing a value at line 1 column 15"},
      {"{\"version\":\"1\",\n \"categories\": [\n  {\"id\": \"x\",\n   \"modality\": \"text\"}\n ]\n}",
       "missing field `threshold` at line 4 column 22"},
      {"[",
       "EOF while parsing a list at line 1 column 1"},
      {"{",
       "EOF while parsing an object at line 1 column 1"},
      {"null",
       "invalid type: null, expected struct Taxonomy at line 1 column 4"},
      {"\"str\"",
       "invalid type: string \"str\", expected struct Taxonomy at line 1 column 5"},
      {"\"a\\\"b\\n\\u0001\"",
       "invalid type: string \"a\\\"b\\n\\u{1}\", expected struct Taxonomy at line 1 column 14"},
      {"12345678901234567890123",
       "invalid type: floating point `1.2345678901234568e22`, expected struct Taxonomy at line 1 column 23"},
      {"-9223372036854775808",
       "invalid type: integer `-9223372036854775808`, expected struct Taxonomy at line 1 column 20"},
      {"-9223372036854775809",
       "invalid type: floating point `-9.223372036854776e18`, expected struct Taxonomy at line 1 column 20"},
      {"-0",
       "invalid type: floating point `-0.0`, expected struct Taxonomy at line 1 column 2"},
      {"{\"version\":\"1\",\"categories\":[{\"id\":\"a\",\"modality\":5,\"threshold\":1}]}",
       "expected value at line 1 column 51"},
      {"{\"version\":\"1\",\"categories\":[{\"id\":\"a\",\"modality\":{\"text\":null},\"threshold\":1}]}",
       "OK"},
      {"{\"version\":\"1\",\"categories\":[{\"id\":\"a\",\"modality\":\"text\",\"threshold\":1,\"id\":\"b\"}]}",
       "duplicate field `id` at line 1 column 75"},
      {"{\"Version\":\"1\",\"categories\":[]}",
       "missing field `version` at line 1 column 31"},
      {"{\"version\":\"1\",\"categories\":[]}\n\n  ",
       "OK"},
      {"{\"version\":\"1\",\"categories\":[]}\n\n  x",
       "trailing characters at line 3 column 3"},
      {"{\"version\":\"1\",\"categories\":[],\"notes\":\"\\/\\b\\f\"}",
       "OK"},
      {"\n\n",
       "EOF while parsing a value at line 3 column 0"},
      {"x",
       "expected value at line 1 column 1"},
      {"{\"version\":\"1\",\"categories\":[] ,  \"labels\":[{\"id\":1}]}",
       "invalid type: integer `1`, expected a string at line 1 column 51"},
      {"{\"version\":\"1\",\"categories\":[],\"labels\":[[\"l\",[\"t\"]]]}",
       "OK"},
      {"{\"version\":\"1\",\"categories\":[],\"labels\":[[]]}",
       "invalid length 0, expected struct Label with 2 elements at line 1 column 43"},
      {"{\"version\":\"1\",\"categories\":[],\"image_tags\":{\"threshold\":1,\"background_prompts\":[\"a\"],\"tags\":[{\"id\":\"t\"}]}}",
       "missing field `prompts` at line 1 column 104"},
      {"{\"version\":\"1\",\"categories\":{}}",
       "invalid type: map, expected a sequence at line 1 column 28"},
      {"{\"version\":\"1\",\"categories\":\"x\"}",
       "invalid type: string \"x\", expected a sequence at line 1 column 31"},
      {"{\"version\":\"1\",\"categories\":[],\"image_tags\":[]}",
       "invalid length 0, expected struct ImageTagBank with 4 elements at line 1 column 46"},
      {"{\"version\":\"1\",\"categories\":[],\"image_tags\":[1]}",
       "invalid length 2, expected struct ImageTagBank with 4 elements at line 1 column 47"},
      {"{\"version\": \"1\", \"categories\": [], \"extra\": [1, 2,]}",
       "expected value at line 1 column 51"},
      {"{\"version\": \"1\", \"categories\": [], \"extra\": {\"a\" 1}}",
       "expected `:` at line 1 column 50"},
      {"{\"version\": \"1\", \"categories\": [], \"extra\": {\"a\":1 \"b\":2}}",
       "expected `,` or `}` at line 1 column 52"},
      {"{\"version\": \"1\", \"categories\": [], \"extra\": [1 2]}",
       "expected `,` or `]` at line 1 column 48"},
      {"{\"version\": \"1\", \"categories\": [], \"extra\": [1",
       "EOF while parsing a list at line 1 column 46"},
      {"{\"version\": \"1\", \"categories\": [], \"extra\": {\"a\":",
       "EOF while parsing a value at line 1 column 49"},
      {"{\"version\": \"1\", \"categories\": [], \"extra\": {\"a",
       "EOF while parsing a string at line 1 column 47"},
      {"{\"version\": \"1\", \"categories\": [], \"extra\": {,}}",
       "key must be a string at line 1 column 46"},
      {"{\"version\": \"1\", \"categories\": [], \"extra\": {\"a\":1,}}",
       "key must be a string at line 1 column 52"},
      {"{\"version\":\"1\",\"categories\":[],\"image_tags\":{\"threshold\":-1e39,\"background_prompts\":[],\"tags\":[]}}",
       "OK"},
      {"{\"version\":\"\xc3""\xa9""\xe4""\xb8""\xad""\xf0""\x9f""\x98""\x80""\"}",
       "missing field `categories` at line 1 column 23"},
      {"{\"version\":\"1\",\"categories\":[],\"notes\":\"\\ud83d\\ude00\"}",
       "OK"},
      {"{\"version\":\"1\",\"categories\":[],\"notes\":\"tab\there\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 44"},
      {"{\"version\":\"1\",\"categories\":[],\"notes\":1.5}",
       "invalid type: floating point `1.5`, expected a string at line 1 column 42"},
      {"{\"version\":\"1\",\"categories\":[],\"notes\":1e20}",
       "invalid type: floating point `1e20`, expected a string at line 1 column 43"},
      {"{\"version\":\"1\",\"categories\":[],\"notes\":1e-7}",
       "invalid type: floating point `1e-7`, expected a string at line 1 column 43"},
      {"{\"version\":\"1\",\"categories\":[],\"notes\":0.00001}",
       "invalid type: floating point `0.00001`, expected a string at line 1 column 46"},
      {"{\"version\":\"1\",\"categories\":[],\"notes\":123456789012345678}",
       "invalid type: integer `123456789012345678`, expected a string at line 1 column 57"},
      {"{\"version\":\"1\",\"categories\":[],\"notes\":-5}",
       "invalid type: integer `-5`, expected a string at line 1 column 41"},
      {"{\"version\":\"1\",\"categories\":[],\"notes\":\"x\\u007f\x7f""\"}",
       "OK"},
  };
  for (const InputAndOutcome& c : cases) {
    EXPECT_EQ(outcome(parse_document(c.input, read_taxonomy_like)), c.expected) << c.input;
  }
}

// Separates two ways a number can fail: an integer that doesn't fit is an invalid value, such as
// 5000000000 above the u32 maximum of 4294967295, while a number written with a point or exponent
// is an invalid type, even when it is whole, as `1e2` is. An array with too many elements fails at
// the first surplus one: in `[1,true,"p","q"]` that is byte 13.
TEST(JsonRead, CountsSwitchesAndPaths) {
  const InputAndOutcome cases[] = {
      {"{\"n\":1,\"on\":true,\"path\":\"/x\"}",
       "OK"},
      {"{\"n\":-1,\"on\":true,\"path\":\"/x\"}",
       "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {"{\"n\":1.5,\"on\":true,\"path\":\"/x\"}",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
      {"{\"n\":5000000000,\"on\":true,\"path\":\"/x\"}",
       "invalid value: integer `5000000000`, expected u32 at line 1 column 15"},
      {"{\"n\":1,\"on\":1,\"path\":\"/x\"}",
       "invalid type: integer `1`, expected a boolean at line 1 column 13"},
      {"{\"n\":1,\"on\":true,\"path\":1}",
       "invalid type: integer `1`, expected path string at line 1 column 25"},
      {"{\"n\":\"1\"}",
       "invalid type: string \"1\", expected u32 at line 1 column 8"},
      {"{\"n\":1,\"on\":tx}",
       "expected ident at line 1 column 14"},
      {"[1,true]",
       "invalid length 2, expected struct Counts with 3 elements at line 1 column 8"},
      {"[1,true,\"p\",\"q\"]",
       "trailing characters at line 1 column 13"},
      {"{\"n\":1e2,\"on\":true,\"path\":\"/x\"}",
       "invalid type: floating point `100.0`, expected u32 at line 1 column 8"},
      {"{\"n\":null}",
       "invalid type: null, expected u32 at line 1 column 9"},
      {"{\"n\":[1]}",
       "invalid type: sequence, expected u32 at line 1 column 5"},
  };
  for (const InputAndOutcome& c : cases) {
    EXPECT_EQ(outcome(parse_document(c.input, read_counts)), c.expected) << c.input;
  }
}

// A value tree treats repeated keys differently from a record: the second `d` replaces the first,
// where a record would stop with a duplicate field error. 18446744073709551615 has to stay an
// unsigned integer, since a double would round it to 18446744073709551616.
TEST(JsonRead, ValuesKeepNumberKindsAndLastDuplicate) {
  auto v = parse(R"({"u":18446744073709551615,"i":-3,"f":0.5,"s":"\u00e9","d":1,"d":2,"n":null})");
  // Has to be an ASSERT: the lines below dereference v, which holds no value after a failed parse.
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->find("u")->as_u64(), UINT64_MAX);
  EXPECT_EQ(v->find("i")->as_i64(), -3);
  EXPECT_EQ(v->find("f")->as_f64(), 0.5);
  EXPECT_EQ(v->find("s")->as_string(), "\xc3\xa9");
  EXPECT_EQ(v->find("d")->as_u64(), 2u);
  EXPECT_TRUE(v->find("n")->is_null());
}

// The outermost bracket is level 1. The 128th opening bracket is refused as soon as it is met,
// which is why the error column is 128 and not somewhere near the end of the 256 bytes.
TEST(JsonRead, NestingStopsAt128Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  EXPECT_EQ(parse(deep).error(), "recursion limit exceeded at line 1 column 128");
  // A million opening brackets are refused quickly, without deep recursion.
  std::string hostile(1'000'000, '[');
  EXPECT_FALSE(parse(hostile));
}

// The value of a key a record does not declare is skipped without recursion and checked for
// well-formedness; its levels count towards the nesting limit like those of a value read, the
// record's own object being the first.
TEST(JsonRead, UnknownKeysAreSkippedWithinTheNestingLimit) {
  // These 35 bytes leave one object open, which uses up level 1, so 126 levels remain for the
  // value of `x`. The 127th opening bracket inside that value is level 128, at column 35 + 127 =
  // 162.
  const std::string prefix = R"({"version":"1","categories":[],"x":)";
  auto with_unknown = [&](const std::string& value) {
    return outcome(parse_document(prefix + value + "}", read_taxonomy_like));
  };
  // Alternates arrays and objects, so the two kinds of closing bracket must be matched in the
  // right order: nested(3) is `[{"k":[0]}]`. The closing loop tests the unsigned index before
  // decrementing it, so index 0 is still visited and the loop then ends.
  auto nested = [](size_t depth) {
    std::string v;
    for (size_t i = 0; i < depth; ++i) v += i % 2 ? "{\"k\":" : "[";
    v += "0";
    for (size_t i = depth; i-- > 0;) v += i % 2 ? "}" : "]";
    return v;
  };
  EXPECT_EQ(with_unknown(nested(126)), "OK");
  const std::string too_deep = "recursion limit exceeded at line 1 column ";
  EXPECT_EQ(with_unknown(std::string(127, '[') + std::string(127, ']')),
            too_deep + std::to_string(prefix.size() + 127));
  // rfind with position 0 can match nowhere but at offset 0, so this compares just the start of
  // the message. The column is left out because an object level takes five bytes and an array
  // level one.
  EXPECT_EQ(with_unknown(nested(127)).rfind(too_deep, 0), 0u);
  EXPECT_EQ(with_unknown(nested(1'000'000)).rfind(too_deep, 0), 0u);
  EXPECT_EQ(with_unknown(std::string(1'000'000, '[')),
            too_deep + std::to_string(prefix.size() + 127));
  // A skipped value is still checked: column 138 is the `]` after the comma, 35 + 100 + 2 + 1,
  // where another element should stand.
  EXPECT_EQ(with_unknown(std::string(100, '[') + "1," + std::string(100, ']')),
            "expected value at line 1 column 138");
}

// Reads any value into `out`, taking the plain forms wherever they apply (counted in `plain`).
ReadStatus read_with_plain_forms(Reader& r, Value& out, int& plain) {
  std::string_view a, b;
  uint64_t u = 0;
  // An attempt that answers false has to leave the reader at the start of the value, because the
  // next attempt reads from the same place. The pair goes first as it takes a whole array; when it
  // declines, the array is read element by element below, where strings can still match one at a
  // time. That is why `["a","b"]` counts 1 and `["a","b","c"]` counts 3.
  if (r.read_plain_string_pair(a, b)) {
    ++plain;
    out = Value(Array{Value(a), Value(b)});
    return {};
  }
  if (r.read_plain_string(a)) {
    ++plain;
    out = Value(a);
    return {};
  }
  if (r.read_plain_u64(u)) {
    ++plain;
    out = Value(u);
    return {};
  }
  if (r.peek_value() != '[') return r.read_value(out);
  Array items;
  auto st = r.read_seq([&](Reader& e) {
    // The slot is appended first so that the element can be written in place. The reference from
    // back() stays valid during the call, since a nested array fills its own `items` and this one
    // grows again only for the next element.
    items.emplace_back();
    return read_with_plain_forms(e, items.back(), plain);
  });
  // On failure this branch leaves `out` untouched, but `plain` keeps what was counted so far:
  // `["a","b"` without its closing bracket is expected to give 2.
  if (st) out = Value(std::move(items));
  return st;
}

// The plain forms read a value only where the general reader reads the same; anything else
// is left to the general reader, with its messages and positions.
TEST(JsonRead, PlainFormsAgreeWithTheGeneralReader) {
  auto outcome_of = [](const std::string& text, int& plain) {
    Value v;
    Status st = parse_document(text, [&](Reader& r) { return read_with_plain_forms(r, v, plain); });
    return st ? to_json_compact(v) : st.error();
  };
  auto general = [](const std::string& text) {
    auto v = parse(text);
    return v ? to_json_compact(*v) : v.error();
  };
  // The count shows that a plain form was really taken; comparing results alone would also pass if
  // each attempt were declined. A plain form may decline a value that would fit: the 19 digits of
  // 9999999999999999999 are taken, while 18446744073709551615, the largest 64-bit value, is left
  // to the general reader. `1x` counts 1 because the digit is read before the `x` is met.
  struct Plain {
    std::string text;
    int plain;  // values read in a plain form
  } cases[] = {
      {R"("abc")", 1}, {" \n\t\"a b\" ", 1}, {"\"h\xC3\xA9llo \x7F\xFF\"", 1},
      {R"("a\"b")", 0}, {R"("a\u0062")", 0}, {"\"a\nb\"", 0}, {"\"ab", 0}, {"\"\"", 1},
      {R"(["a","b"])", 1}, {" [ \"a\" ,\n  \"b\" ] ", 1}, {R"(["a","b","c"])", 3},
      {R"(["a"])", 1}, {R"(["a\n","b"])", 1}, {R"(["a",1])", 2}, {R"(["a","b")", 2},
      {R"(["a" "b"])", 1}, {R"([["a","b"],["c","d"]])", 2}, {R"(["a",)", 1},
      {"0", 1}, {"7 ", 1}, {"9999999999999999999", 1}, {"18446744073709551615", 0},
      {"18446744073709551616", 0}, {"01", 0}, {"1.5", 0}, {"1e3", 0}, {"2E1", 0}, {"-1", 0},
      {"1x", 1}, {"[1,2]", 2},
      // The pair form at the last level of nesting is refused as the general reader does.
      {std::string(126, '[') + R"(["a","b"])" + std::string(126, ']'), 1},
      {std::string(127, '[') + R"(["a","b"])" + std::string(127, ']'), 0},
  };
  for (const auto& c : cases) {
    int plain = 0;
    EXPECT_EQ(outcome_of(c.text, plain), general(c.text)) << c.text;
    EXPECT_EQ(plain, c.plain) << c.text;
  }
  // A quote, escape or control character at every offset of the eight-byte scan.
  for (size_t k = 0; k < 20; ++k) {
    for (std::string_view stop : {"\"", "\\n\"", "\x01\"", "\x1F\"", "\x7F\"", "\x80\"", " \"", ""}) {
      // Each non-empty stop brings its own quote, so the document is malformed and both readers
      // have to agree on the message and its column. The empty stop gives a valid string.
      const std::string text = "\"" + std::string(k, 'a') + std::string(stop) + "bc\"";
      int plain = 0;
      EXPECT_EQ(outcome_of(text, plain), general(text)) << text;
    }
  }
}

// Arbitrary bytes and mutated documents: always a value or a positioned message.
TEST(JsonRead, ArbitraryInputNeverCrashes) {
  // The fixed seed makes the same 20000 texts on each run, so a failure can be repeated. Adding or
  // moving an rng() call changes the texts that follow it.
  std::mt19937 rng(12345);
  const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"a\"", "\"", "\\", "\\u", "1",
                                "-", ".", "e", "0", "true", "nul", " ", "\n", "\"version\"",
                                "\"categories\"", "\xff", "\xc3", "\x01"};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    int n = static_cast<int>(rng() % 16);
    // About half the texts are strung together from JSON tokens, which can get deeper into the
    // readers than random bytes: five pieces are enough for `{"version":"a"}`, which reaches the
    // check for missing fields. n may be 0, so empty input occurs as well.
    if (rng() % 2) {
      for (int k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    } else {
      for (int k = 0; k < n; ++k) text += static_cast<char>(rng() % 256);
    }
    auto v = parse(text);
    if (!v) {
      EXPECT_NE(v.error().find(" at line "), std::string::npos) << text;
    }
    Status st = parse_document(text, read_taxonomy_like);
    if (!st) {
      EXPECT_NE(st.error().find(" at line "), std::string::npos) << text;
    }
  }
}

}  // namespace json_read_test
}  // namespace vesk::json
