// The general command-line parser: number reading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "args/arg_parser.h"

namespace vesk::args {
namespace {

TEST(ArgParser, NumberReadingFollowsTheUsualRules) {
  float f = 0;
  EXPECT_FALSE(parse_f32("1e3", &f));
  EXPECT_EQ(f, 1000.0f);
  EXPECT_FALSE(parse_f32("-.5", &f));
  EXPECT_EQ(f, -0.5f);
  EXPECT_FALSE(parse_f32("inf", &f));
  EXPECT_TRUE(std::isinf(f));
  for (const char* bad : {".", "1e", "0x10", " 1", "1 ", "e5", "1_0"}) {
    EXPECT_EQ(parse_f32(bad, &f), std::optional<std::string>("invalid float literal")) << bad;
  }
  EXPECT_EQ(parse_f32("", &f), std::optional<std::string>("cannot parse float from empty string"));

  std::uint64_t n = 0;
  EXPECT_FALSE(parse_count("18446744073709551615", &n));
  EXPECT_EQ(n, UINT64_MAX);
  EXPECT_EQ(parse_count("18446744073709551616", &n),
            std::optional<std::string>("number too large to fit in target type"));
  EXPECT_EQ(parse_count("-1", &n), std::optional<std::string>("invalid digit found in string"));
  EXPECT_EQ(parse_count("+", &n), std::optional<std::string>("invalid digit found in string"));
}

}  // namespace
}  // namespace vesk::args
