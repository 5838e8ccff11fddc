// The value of a Result in a test helper that has to return it. ASSERT_* works only in functions
// that return void, and EXPECT_TRUE(r) followed by *r reads a value that is not there. Here an
// error ends the test at once, before anything reads the value: the helper throws and gtest reports
// the exception, with the error's text, as the test's failure.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "base/result.h"

namespace vesk::test_support {

template <class T>
T value_or_end_test(Result<T> r, const std::string& what) {
  if (!r) throw std::runtime_error(what + ": " + r.error());
  return std::move(*r);
}

}  // namespace vesk::test_support
