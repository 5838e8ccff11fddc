// Formatting helpers for the human-readable outputs: padding counted in characters, fixed
// decimals and joining.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// `s` padded with spaces on the right (left) to at least `width` characters (Unicode scalar
// values, not bytes); a longer text is kept whole.
std::string pad_right(std::string_view s, size_t width);
std::string pad_left(std::string_view s, size_t width);

// The most digits format_fixed writes after the point.
inline constexpr int kMaxFixedDecimals = 30;

// Fixed notation with exactly `decimals` digits after the point, the nearest such value of the
// exact binary number (an exact tie goes to the even digit): 0.35f with one decimal is "0.3".
// `decimals` is clamped to [0, kMaxFixedDecimals]. "NaN", "inf", "-inf" for the non-finite.
std::string format_fixed(double v, int decimals);

std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace vesk
