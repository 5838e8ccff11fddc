/*
 * Checks how the text of VESK_MAX_ITEM_BYTES becomes a read bound, and that the warning for a
 * rejected value agrees with the fallback to the default.
 */
#include "settings/limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace vesk {
namespace limits_test {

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
    // Every value set but passed over is said; an unset or empty variable is no value.
    const bool passed_over = c.env && !c.env->empty() && c.bytes == kDefaultMaxItemBytes;
    // The expected warning is inferred from the bound being the default, so a row that sets
    // 1073741824 itself would wrongly count as passed over. Zero and 2^64 are set but unusable,
    // and both must warn.
    EXPECT_EQ(max_item_bytes_warning(c.env).has_value(), passed_over) << c.env.value_or("(unset)");
  }
  EXPECT_EQ(max_item_bytes_warning("5k"),
            "ignoring VESK_MAX_ITEM_BYTES=\"5k\": not a positive whole number of bytes; items are "
            "read up to 1073741824 bytes");
}

}  // namespace limits_test
}  // namespace vesk
