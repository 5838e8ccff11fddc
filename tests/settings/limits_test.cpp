#include "settings/limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace vesk {
namespace {

TEST(MaxItemBytes, PositiveWholeNumbersOnlyElseOneGibibyte) {
  struct Case {
    std::optional<std::string_view> env;
    uint64_t bytes;
  } cases[] = {
      {std::nullopt, 1073741824},  {"1000", 1000},       {"18446744073709551615", UINT64_MAX},
      {"0", 1073741824},           {"", 1073741824},     {"-5", 1073741824},
      {"+5", 1073741824},          {" 5", 1073741824},   {"5 ", 1073741824},
      {"5k", 1073741824},          {"18446744073709551616", 1073741824},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(max_item_bytes_for(c.env), c.bytes) << c.env.value_or("(unset)");
  }
}

}  // namespace
}  // namespace vesk
