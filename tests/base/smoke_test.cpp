#include <gtest/gtest.h>

#include "base/result.h"

namespace vesk::smoke_test {

TEST(Result, CarriesValueOrMessage) {
  vesk::Result<int> ok = 3;
  vesk::Result<int> bad = vesk::Err("boom");
  EXPECT_EQ(*ok, 3);
  EXPECT_EQ(bad.error(), "boom");
  // Assignment takes either side (a value once was an ambiguous overload).
  ok = vesk::Err("late");
  bad = 4;
  EXPECT_EQ(ok.error(), "late");
  EXPECT_EQ(*bad, 4);
}

}  // namespace vesk::smoke_test
