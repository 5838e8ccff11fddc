// The copy of an image an OCR engine reads: 8-bit, and reduced past the pixel bound.
#include "ocr/ocr_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/image.h"

namespace vesk::ocr {
namespace ocr_limits_test {

// An image whose samples vary in both directions and channels.
Image gradient(uint32_t width, uint32_t height) {
  Image img(width, height);
  std::vector<uint8_t>& s = img.u8();
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t((i * 37 + i / (size_t(width) * 3) * 11) % 251);
  return img;
}

TEST(OcrCopy, AnEightBitImageWithinTheBoundIsReadAsItIs) {
  EXPECT_FALSE(ocr_copy(gradient(300, 200), 60'000).has_value());
  EXPECT_FALSE(ocr_copy(Image(), 1).has_value());
}

TEST(OcrCopy, DeeperImagesBecomeEightBit) {
  std::vector<uint16_t> samples(20 * 10 * 3, 65535);
  samples[0] = 0;
  const Image deep(20, 10, std::move(samples));
  std::optional<Image> copy = ocr_copy(deep, 200);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->sample_type(), SampleType::U8);
  EXPECT_EQ(copy->u8(), to_rgb8(deep).u8());
}

// Past the bound: each side scaled alike and rounded down, within the bound, and the pixels of
// one whole resize (the bands change nothing).
TEST(OcrCopy, LargerImagesAreReducedWithinTheBound) {
  struct Case {
    uint32_t width, height;
    uint64_t max_pixels;
    uint32_t want_width, want_height;
  };
  const Case cases[] = {
      {400, 300, 30'000, 200, 150},
      {1000, 37, 10'000, 519, 19},  // scale 0.52, each side rounded down
      {5000, 2, 1'000, 1'000, 1},   // the short side stays at one pixel
      {3, 3, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Image img = gradient(c.width, c.height);
    std::optional<Image> copy = ocr_copy(img, c.max_pixels);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->width(), c.want_width);
    EXPECT_EQ(copy->height(), c.want_height);
    EXPECT_EQ(copy->u8(), resize(img, c.want_width, c.want_height, ResizeFilter::Triangle).u8());
  }

  std::vector<float> samples(100 * 60 * 3, 0.5f);
  const Image hdr(100, 60, std::move(samples));
  std::optional<Image> reduced = ocr_copy(hdr, 1500);
  ASSERT_TRUE(reduced.has_value());
  EXPECT_EQ(reduced->u8(), to_rgb8(resize(hdr, 50, 30, ResizeFilter::Triangle)).u8());
}

}  // namespace ocr_limits_test
}  // namespace vesk::ocr
