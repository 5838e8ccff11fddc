// Checked conversions between floating-point and integer types.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vesk {

// Converts a float to an integer type the way the classifier's arithmetic requires: truncation
// toward zero, saturation at the type's limits, and 0 for NaN. A plain cast is undefined for
// out-of-range values.
template <class Int, class Float>
constexpr Int saturating_cast(Float v) {
  static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
  if (std::isnan(v)) return 0;
  constexpr Int lo = std::numeric_limits<Int>::min();
  constexpr Int hi = std::numeric_limits<Int>::max();
  if (v <= static_cast<Float>(lo)) return lo;
  // static_cast<Float>(hi) may round up to 2^N; anything at or above it saturates.
  if (v >= static_cast<Float>(hi)) return hi;
  return static_cast<Int>(v);
}

}  // namespace vesk
