#include "eval/fixed.h"

#include <cmath>
#include <cstdio>

namespace vesk::eval {

std::string format_fixed(float v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // glibc prints the exact binary value rounded correctly (ties to even in the default
  // rounding mode); widening a float to double is exact.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, static_cast<double>(v));
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace vesk::eval
