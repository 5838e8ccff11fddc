// Fixed-point rendering of 32-bit figures for the evaluation's human-readable texts.
#pragma once

#include <string>

namespace vesk::eval {

// `v` with exactly `decimals` digits after the point, the nearest such decimal to the exact
// value of the float (an exact tie goes to the even digit): 0.35f with one decimal is "0.3".
// NaN is written "NaN" and infinities "inf" / "-inf".
std::string format_fixed(float v, int decimals);

}  // namespace vesk::eval
