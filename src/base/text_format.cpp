#include "base/text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace vesk {

std::string pad_right(std::string_view s, size_t width) {
  std::string out(s);
  size_t n = utf8::count_chars(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string pad_left(std::string_view s, size_t width) {
  size_t n = utf8::count_chars(s);
  std::string out = n < width ? std::string(width - n, ' ') : std::string();
  out.append(s);
  return out;
}

std::string format_fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  decimals = std::clamp(decimals, 0, kMaxFixedDecimals);
  // glibc prints the exact binary value rounded correctly (ties to even in the default rounding
  // mode). The longest text is a sign, the 309 integral digits of the largest finite double, the
  // point and the decimals.
  char buf[1 + 309 + 1 + kMaxFixedDecimals + 1];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return {};  // not reached
  return std::string(buf, static_cast<size_t>(n));
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(separator);
    out.append(items[i]);
  }
  return out;
}

}  // namespace vesk
