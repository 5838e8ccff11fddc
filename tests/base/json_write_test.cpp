// JSON writing: number forms of both float writers, string escapes, both layouts, key order.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace vesk::json {
namespace json_write_test {

// `f32` is the float's own shortest text, `widened` what a Value prints once the float has become
// a double, which exposes its rounding error. The switch to exponents differs too: format_f32
// writes 1e12f in full and 1e13f as `1e+13`, while format_f64 still writes 1e15 in full; at the
// small end 0.000001 is positional for the float and `1e-6` for the double. NaN and the infinities
// become null, as JSON has no number for them.
TEST(JsonWrite, FloatForms) {
  struct Case {
    float value;
    const char* f32;
    const char* widened;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {1.0f, "1.0", "1.0"},
      {0.1f, "0.1", "0.10000000149011612"},
      {0.85f, "0.85", "0.8500000238418579"},
      {0.000001f, "0.000001", "9.999999974752427e-7"},
      {0.0000001f, "1e-7", "1.0000000116860974e-7"},
      {1e12f, "1000000000000.0", "999999995904.0"},
      {1e13f, "1e+13", "9999999827968.0"},
      {2e13f, "2e+13", "19999999655936.0"},
      {1.5e-7f, "1.5e-7", "1.500000053056283e-7"},
      {2.5e20f, "2.5e+20", "2.5000000501021934e+20"},
      {-0.0f, "-0.0", "-0.0"},
      {0.0f, "0.0", "0.0"},
      {-2.75f, "-2.75", "-2.75"},
      {100.0f, "100.0", "100.0"},
      {0.35f, "0.35", "0.3499999940395355"},
      {std::nanf(""), "null", "null"},
      {inf, "null", "null"},
      {-inf, "null", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f32(c.value), c.f32);
    EXPECT_EQ(to_json_compact(Value(c.value)), c.widened) << c.f32;
  }
  EXPECT_EQ(format_f64(1e15), "1000000000000000.0");
  EXPECT_EQ(format_f64(1e16), "1e+16");
  EXPECT_EQ(format_f64(0.00001), "0.00001");
  EXPECT_EQ(format_f64(0.000001), "1e-6");
}

TEST(JsonWrite, StringEscapes) {
  std::string out;
  // The length must equal the literal's 16 bytes: fewer would cut the text, more would read past
  // it. The slash, 0x7F and the UTF-8 bytes come out unescaped.
  write_string(out, std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 16));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
}

TEST(JsonWrite, ValueTreesSortKeysByBytes) {
  // Output order doesn't follow the set calls: `Z` (0x5A) sorts before the lower-case letters, and
  // `dim` before `dimension`, of which it is a prefix.
  Value v = Object{};
  v.set("vector", Array{Value(1.0f)});
  v.set("model", "m");
  v.set("dim", 3);
  v.set("Zed", true);
  v.set("dimension", Value(-4));
  v.set("nan", Value(std::nan("")));
  EXPECT_EQ(to_json_compact(v),
            R"({"Zed":true,"dim":3,"dimension":-4,"model":"m","nan":null,"vector":[1.0]})");
  EXPECT_EQ(to_json_pretty(v),
            "{\n  \"Zed\": true,\n  \"dim\": 3,\n  \"dimension\": -4,\n  \"model\": \"m\",\n"
            "  \"nan\": null,\n  \"vector\": [\n    1.0\n  ]\n}");
  EXPECT_EQ(to_json_pretty(Value(Object{})), "{}");
  EXPECT_EQ(to_json_pretty(Value(Array{})), "[]");
}

TEST(JsonWrite, StreamingWriterLayouts) {
  // One call sequence serves both layouts, as commas, line breaks and indentation come from the
  // Writer.
  auto build = [](bool pretty) {
    Writer w(pretty);
    w.begin_object();
    w.key("a");
    w.u64(1);
    w.key("empty");
    w.begin_object();
    w.end_object();
    w.key("list");
    w.begin_array();
    w.string("x");
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("v");
    // Despite its name this function follows the Writer's layout, so build(false) gets
    // `[0.5,null]`.
    write_f32_array_pretty(std::vector<float>{0.5f, std::nanf("")}, w);
    w.key("none");
    write_f32_array_pretty(std::vector<float>{}, w);
    w.end_object();
    return w.take();
  };
  EXPECT_EQ(build(false), R"({"a":1,"empty":{},"list":["x",[]],"v":[0.5,null],"none":[]})");
  EXPECT_EQ(build(true),
            "{\n"
            "  \"a\": 1,\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    \"x\",\n"
            "    []\n"
            "  ],\n"
            "  \"v\": [\n"
            "    0.5,\n"
            "    null\n"
            "  ],\n"
            "  \"none\": []\n"
            "}");
  std::string out;
  write_f32_array_compact(std::vector<float>{1.0f, 1e-7f, std::numeric_limits<float>::infinity()}, out);
  EXPECT_EQ(out, "[1.0,1e-7,null]");
}

TEST(JsonWrite, ShortestDecimalDigits) {
  // The digits have an implied point after the first one: 0.35 is 3.5 times 10^-1, hence `35` and
  // -1, and -120 is 1.2 times 10^2, hence `12` and 2, with the sign kept apart.
  ShortestDecimal d = shortest_f32(0.35f);
  EXPECT_EQ(d.digits, "35");
  EXPECT_EQ(d.exponent, -1);
  d = shortest_f32(1.0f);
  EXPECT_EQ(d.digits, "1");
  EXPECT_EQ(d.exponent, 0);
  d = shortest_f32(-120.0f);
  EXPECT_TRUE(d.negative);
  EXPECT_EQ(d.digits, "12");
  EXPECT_EQ(d.exponent, 2);
}

}  // namespace json_write_test
}  // namespace vesk::json
