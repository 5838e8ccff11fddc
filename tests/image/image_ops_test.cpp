#include <gtest/gtest.h>

#include <cmath>

#include "image/image.h"
#include "image_test_support.h"

namespace vesk {
namespace image_ops_test {

using test_support::pixel8;
using test_support::Rgb;

// A grey row: each value repeated in the three channels.
Image grey_row(std::initializer_list<int> values, SampleType type = SampleType::U8) {
  Image img(uint32_t(values.size()), 1, type);
  size_t i = 0;
  for (int v : values) {
    for (int c = 0; c < 3; ++c) {
      if (type == SampleType::U8) img.u8()[i * 3 + c] = uint8_t(v);
      else if (type == SampleType::U16) img.u16()[i * 3 + c] = uint16_t(v);
      else img.f32()[i * 3 + c] = float(v);
    }
    ++i;
  }
  return img;
}

std::vector<int> red_channel(const Image& img) {
  std::vector<int> out;
  for (size_t i = 0; i < img.sample_count(); i += 3) out.push_back(img.u8()[i]);
  return out;
}

Image transpose_row_to_column(const Image& row) {
  Image col(1, row.width(), row.sample_type());
  col.u8() = row.u8();
  return col;
}

TEST(ResizeImage, KnownValuesOfBothFilters) {
  struct Case {
    std::vector<int> in;
    uint32_t out_len;
    ResizeFilter filter;
    std::vector<int> want;
  } cases[] = {
      // Enlarging: the triangle interpolates linearly, the edges replicate.
      {{0, 255}, 4, ResizeFilter::Triangle, {0, 64, 191, 255}},
      // Shrinking widens the kernel: Catmull-Rom over a step, with its negative lobe.
      {{0, 0, 255, 255}, 2, ResizeFilter::CatmullRom, {21, 234}},
      // Halving with the triangle: each output averages its neighbourhood.
      {{0, 0, 255, 255}, 2, ResizeFilter::Triangle, {36, 219}},
      // A flat image stays flat whatever the filter (weights are normalised).
      {{77, 77, 77, 77, 77}, 3, ResizeFilter::CatmullRom, {77, 77, 77}},
      {{77, 77, 77}, 7, ResizeFilter::CatmullRom, {77, 77, 77, 77, 77, 77, 77}},
  };
  for (const auto& c : cases) {
    Image row(uint32_t(c.in.size()), 1);
    for (size_t i = 0; i < c.in.size(); ++i) row.u8()[i * 3] = row.u8()[i * 3 + 1] = row.u8()[i * 3 + 2] = uint8_t(c.in[i]);
    Image out = resize(row, c.out_len, 1, c.filter);
    ASSERT_EQ(out.width(), c.out_len);
    EXPECT_EQ(red_channel(out), c.want);
    // The same along the other axis.
    Image col = resize(transpose_row_to_column(row), 1, c.out_len, c.filter);
    EXPECT_EQ(red_channel(col), c.want);
  }
}

TEST(ResizeImage, OvershootIsClampedToTheSampleRange) {
  // Catmull-Rom rings around a step; results stay within the range of each depth.
  Image u8 = resize(grey_row({0, 0, 255, 255}), 9, 1, ResizeFilter::CatmullRom);
  Image u16 = resize(grey_row({0, 0, 65535, 65535}, SampleType::U16), 9, 1, ResizeFilter::CatmullRom);
  Image f = resize(grey_row({0, 0, 1, 1}, SampleType::F32), 9, 1, ResizeFilter::CatmullRom);
  EXPECT_EQ(u8.u8().front(), 0);
  EXPECT_EQ(u8.u8().back(), 255);
  EXPECT_EQ(u16.u16().back(), 65535);
  for (float v : f.f32()) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  // Float images are not rounded to whole numbers.
  bool fractional = false;
  for (float v : f.f32()) fractional |= v > 0.0f && v < 1.0f;
  EXPECT_TRUE(fractional);
}

TEST(ResizeImage, ExactTargetSizesAndDegenerateCases) {
  Image src(640, 480);
  for (size_t i = 0; i < src.sample_count(); ++i) src.u8()[i] = uint8_t(i * 31);
  Image a = resize(src, 341, 256, ResizeFilter::CatmullRom);
  EXPECT_EQ(a.width(), 341u);
  EXPECT_EQ(a.height(), 256u);
  EXPECT_EQ(a.sample_count(), 341u * 256 * 3);
  // Same size: an exact copy.
  EXPECT_EQ(resize(src, 640, 480, ResizeFilter::Triangle), src);
  // A 1 × 1 image enlarged fills the target with its colour.
  Image dot(1, 1);
  dot.u8() = {10, 20, 30};
  Image big = resize(dot, 5, 3, ResizeFilter::CatmullRom);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(pixel8(big, x, y), (Rgb{10, 20, 30}));
  // Empty target or source.
  EXPECT_TRUE(resize(src, 0, 10, ResizeFilter::Triangle).empty());
  Image from_empty = resize(Image(), 2, 2, ResizeFilter::Triangle);
  EXPECT_EQ(from_empty.width(), 2u);
  EXPECT_EQ(from_empty.u8(), std::vector<uint8_t>(12, 0));
  // Depth is kept.
  EXPECT_EQ(resize(grey_row({1, 2}, SampleType::U16), 3, 3, ResizeFilter::Triangle).sample_type(),
            SampleType::U16);
}

TEST(CropImage, CopiesTheRectangleClippedToTheImage) {
  Image img(4, 3);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) img.u8()[(y * 4 + x) * 3] = uint8_t(y * 10 + x);
  Image c = crop(img, 1, 1, 2, 2);
  ASSERT_EQ(c.width(), 2u);
  ASSERT_EQ(c.height(), 2u);
  EXPECT_EQ(red_channel(c), (std::vector<int>{11, 12, 21, 22}));
  Image clipped = crop(img, 3, 2, 10, 10);
  EXPECT_EQ(clipped.width(), 1u);
  EXPECT_EQ(clipped.height(), 1u);
  EXPECT_EQ(red_channel(clipped), (std::vector<int>{23}));
  EXPECT_TRUE(crop(img, 9, 9, 2, 2).empty());
}

TEST(ConvertImage, ToEightBits) {
  Image f(5, 1, SampleType::F32);
  f.f32() = {0.0f, 0.5f, 1.0f, 1.5f, -0.2f, 0.2f, 0.001f, 0.999f, std::nanf(""), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(to_rgb8(f).u8(), (std::vector<uint8_t>{0, 128, 255, 255, 0, 51, 0, 255, 0, 0, 0, 0, 0, 0, 0}));
  Image w(2, 1, SampleType::U16);
  w.u16() = {0, 65535, 32767, 32768, 128, 129};
  EXPECT_EQ(to_rgb8(w).u8(), (std::vector<uint8_t>{0, 255, 127, 128, 0, 1}));
}

TEST(EncodePng, RoundTripsThroughTheDecoder) {
  Image img(3, 2);
  for (size_t i = 0; i < img.sample_count(); ++i) img.u8()[i] = uint8_t(i * 13);
  auto png = encode_png(img);
  ASSERT_TRUE(png) << png.error();
  auto back = decode_image(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, img);
  // Deeper images are written as 8-bit.
  auto wide = encode_png(grey_row({0, 65535}, SampleType::U16));
  ASSERT_TRUE(wide);
  auto wide_back = decode_image(*wide);
  ASSERT_TRUE(wide_back);
  EXPECT_EQ(wide_back->u8(), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
  EXPECT_FALSE(encode_png(Image()));
}

}  // namespace image_ops_test
}  // namespace vesk
