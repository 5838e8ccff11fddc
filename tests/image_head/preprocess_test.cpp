// Preprocessing for the vision models: the resize plan, the exact tensor, and bounded memory for
// extreme aspect ratios.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image_head/preprocess.h"

namespace vesk {
namespace preprocess_test {

TEST(PlanResize, SizesAndCropCorners) {
  struct Case {
    uint32_t w, h, size;
    ResizePlan want;
  };
  const Case cases[] = {
      {640, 480, 256, {341, 256, 42, 0}},
      {640, 480, 224, {299, 224, 37, 0}},
      {480, 640, 256, {256, 341, 0, 42}},
      {300, 257, 256, {299, 256, 21, 0}},
      {1, 1, 256, {256, 256, 0, 0}},
      {0, 0, 256, {256, 256, 0, 0}},  // sides count as at least 1
      {256, 256, 256, {256, 256, 0, 0}},
      {1, 100000, 256, {256, 25600000, 0, 12799872}},
      // W × scale beyond the unsigned 32-bit range is held at its top.
      {200000000, 1, 256, {4294967295u, 256, 2147483519u, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.size);
    EXPECT_EQ(plan_resize(c.w, c.h, c.size), c.want);
  }
}

// A size × size image with distinct samples: no resize happens, so the tensor holds the pixels
// themselves, plane by plane.
Image pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> s(size_t(w) * h * 3);
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t((i * 7 + i / 3) % 251);
  return Image(w, h, std::move(s));
}

TEST(PreprocessImage, PlanarValuesOfTheCentreSquare) {
  struct Case {
    uint32_t w, h;
    PreprocessSpec spec;
    uint32_t left;  // the square's left edge in the (unresized) image
  };
  const Case cases[] = {
      {256, 256, kMobileClipPreprocess, 0},
      {300, 256, kMobileClipPreprocess, 22},
      {224, 224, kClipPreprocess, 0},
      {231, 224, kClipPreprocess, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.spec.size);
    const Image img = pattern(c.w, c.h);
    const std::vector<float> t = preprocess_image(img, c.spec);
    const uint32_t s = c.spec.size;
    ASSERT_EQ(t.size(), size_t(3) * s * s);
    for (uint32_t ch = 0; ch < 3; ++ch) {
      for (uint32_t y = 0; y < s; y += 17) {
        for (uint32_t x = 0; x < s; x += 13) {
          const uint8_t byte = img.u8()[(size_t(y) * c.w + c.left + x) * 3 + ch];
          const float want = (float(byte) / 255.0f - c.spec.mean[ch]) / c.spec.std[ch];
          ASSERT_EQ(t[size_t(ch) * s * s + size_t(y) * s + x], want)
              << "channel " << ch << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(PreprocessImage, ExtremeAspectRatiosStayWithinTheSquaresMemory) {
  // Resized whole, these would be 256 × 25,600,000 and 25,600,000 × 256 pixels (about 20 GB).
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 100000}, {100000, 1}}) {
    std::vector<uint8_t> s(size_t(w) * h * 3);
    for (size_t i = 0; i < s.size(); i += 3) s[i] = 10, s[i + 1] = 128, s[i + 2] = 250;
    const std::vector<float> t = preprocess_image(Image(w, h, std::move(s)), kMobileClipPreprocess);
    ASSERT_EQ(t.size(), size_t(3) * 256 * 256);
    EXPECT_EQ(t[0], 10.0f / 255.0f);
    EXPECT_EQ(t[256 * 256 + 1000], 128.0f / 255.0f);
    EXPECT_EQ(t.back(), 250.0f / 255.0f);
  }
}

}  // namespace preprocess_test
}  // namespace vesk
