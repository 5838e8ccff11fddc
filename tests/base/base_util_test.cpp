// Hashing, time and number formatting, and checked numeric conversions.
#include <cmath>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/hash.h"
#include "base/numeric.h"
#include "base/page_array.h"
#include "base/text_format.h"

namespace vesk {
namespace base_util_test {

// Pins the base helpers to exact results: digests, timestamps, float-to-integer casts and
// fixed-decimal text are compared with literal values or type limits. The last test instead
// follows one array through growth, a bulk append, a move and a refill, then fills a second one in
// place. The tests share no state, so they can run in any order.
TEST(Blake3, MatchesReferenceDigests) {
  // Digests from the b3sum tool.
  EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(blake3_hex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  Blake3Hasher h;
  std::string x(5000, 'x');
  // The split falls inside a 1024-byte BLAKE3 chunk and inside a 64-byte block (1234 = 1024 + 3 *
  // 64 + 18), so the second update has to resume from partly filled state.
  h.update(std::string_view(x).substr(0, 1234));
  h.update(std::string_view(x).substr(1234));
  EXPECT_EQ(h.finish_hex(), "52b712cd5eb5ba93e295fe417a06e3c30e5b13270850a43a28fe4d69570564a9");
}

TEST(Rfc3339, FormsAndRange) {
  EXPECT_EQ(format_rfc3339_utc(0, 0), "1970-01-01T00:00:00Z");
  // Trailing zeros of the nanoseconds are dropped, so 123400000 prints as .1234, while a single
  // nanosecond needs all nine digits.
  EXPECT_EQ(format_rfc3339_utc(1797273843, 123400000), "2026-12-14T18:44:03.1234Z");
  EXPECT_EQ(format_rfc3339_utc(951782400, 1), "2000-02-29T00:00:00.000000001Z");
  EXPECT_EQ(format_rfc3339_utc(-1, 0), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339_utc(253402300799, 0), "9999-12-31T23:59:59Z");
  // One second past the last four-digit year gives an empty string, not a five-digit year.
  EXPECT_EQ(format_rfc3339_utc(253402300800, 0), "");
  EXPECT_EQ(now_rfc3339_utc().back(), 'Z');
}

TEST(SaturatingCast, TruncatesSaturatesAndZeroesNan) {
  EXPECT_EQ(saturating_cast<int32_t>(2.9f), 2);
  EXPECT_EQ(saturating_cast<int32_t>(-2.9f), -2);
  EXPECT_EQ(saturating_cast<int32_t>(std::nanf("")), 0);
  // A plain cast of a value outside the target's range is undefined behaviour in C++, hence the
  // clamp to the nearest limit.
  EXPECT_EQ(saturating_cast<int32_t>(1e20f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(saturating_cast<int32_t>(-1e20f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(saturating_cast<uint32_t>(-5.0f), 0u);
  EXPECT_EQ(saturating_cast<uint32_t>(std::numeric_limits<float>::infinity()),
            std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(saturating_cast<int64_t>(-std::numeric_limits<double>::infinity()),
            std::numeric_limits<int64_t>::min());
}

TEST(FormatFixed, RoundsTheExactValueAndBoundsTheDecimals) {
  EXPECT_EQ(format_fixed(0.35f, 1), "0.3");  // the float lies just below 0.35
  EXPECT_EQ(format_fixed(0.125, 2), "0.12");  // an exact tie goes to the even digit
  EXPECT_EQ(format_fixed(-1.5, 0), "-2");
  EXPECT_EQ(format_fixed(2.0 / 3.0, 3), "0.667");
  EXPECT_EQ(format_fixed(std::nan(""), 2), "NaN");
  EXPECT_EQ(format_fixed(-std::numeric_limits<double>::infinity(), 2), "-inf");
  // Decimals are clamped, so the widest value with any count fits.
  const double lowest = std::numeric_limits<double>::lowest();
  const std::string widest = format_fixed(lowest, std::numeric_limits<int>::max());
  // A sign, the 309 integer digits of the lowest double, the point and the decimals.
  EXPECT_EQ(widest.size(), size_t{1 + 309 + 1 + kMaxFixedDecimals});
  EXPECT_EQ(widest, format_fixed(lowest, kMaxFixedDecimals));
  EXPECT_EQ(format_fixed(0.5, 1000), "0.5" + std::string(kMaxFixedDecimals - 1, '0'));
  // The negative count acts as 0, then the tie between 2 and 3 goes to the even digit.
  EXPECT_EQ(format_fixed(2.5, -3), "2");
}

// Growth across pages and huge pages keeps every element; a moved-from array is empty and the
// moved-to one owns the elements.
TEST(PageArray, KeepsElementsAcrossGrowthAndMoves) {
  PageArray<uint64_t> a;
  // These are 8,000,000 bytes, more than three 2 MiB huge pages.
  for (uint64_t k = 0; k < 1'000'000; ++k) a.push_back(k * 7);
  const uint64_t more[] = {1, 2, 3};
  a.append(more, 3);
  PageArray<uint64_t> b = std::move(a);
  EXPECT_TRUE(a.empty());
  ASSERT_EQ(b.size(), 1'000'003u);
  // One flag gathers the million comparisons, so a fault reports once.
  bool same = true;
  for (uint64_t k = 0; k < 1'000'000; ++k) same = same && b[k] == k * 7;
  EXPECT_TRUE(same);
  EXPECT_EQ(b.back(), 3u);
  b.assign(5, 9);
  EXPECT_EQ(std::vector<uint64_t>(b.begin(), b.end()), std::vector<uint64_t>(5, 9));
  PageArray<char> text;
  std::memcpy(text.room(3), "abc", 3);
  // The copied bytes count as elements once committed, so this follows the copy.
  text.commit(3);
  EXPECT_EQ(text.view(), "abc");
}

}  // namespace base_util_test
}  // namespace vesk
