// The windowed resize gives exactly the part of the whole resize it covers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/image.h"

namespace vesk {
namespace resize_window_test {

Image random_image(uint32_t w, uint32_t h, SampleType type, std::mt19937& rng) {
  const size_t n = size_t(w) * h * 3;
  switch (type) {
    case SampleType::U8: {
      std::vector<uint8_t> s(n);
      for (auto& v : s) v = uint8_t(rng());
      return Image(w, h, std::move(s));
    }
    case SampleType::U16: {
      std::vector<uint16_t> s(n);
      for (auto& v : s) v = uint16_t(rng());
      return Image(w, h, std::move(s));
    }
    case SampleType::F32: {
      std::vector<float> s(n);
      // Some values outside [0, 1], so the clamping of both paths is compared too.
      for (auto& v : s) v = float(int(rng() % 1200) - 100) / 1000.0f;
      return Image(w, h, std::move(s));
    }
  }
  return {};
}

TEST(ResizeWindow, EqualsTheSamePartOfTheWholeResize) {
  std::mt19937 rng(7);
  struct Case {
    uint32_t w, h;    // source
    uint32_t nw, nh;  // resized
  };
  const Case cases[] = {
      {13, 9, 31, 23},  // enlarged both ways
      {40, 30, 9, 7},   // shrunk both ways (wide kernels)
      {17, 5, 6, 20},   // shrunk one way, enlarged the other
      {12, 12, 12, 30}, // one side kept
      {1, 20, 8, 160},  // one pixel wide
      {25, 1, 300, 12}, // one pixel high
  };
  for (SampleType type : {SampleType::U8, SampleType::U16, SampleType::F32}) {
    for (const Case& c : cases) {
      const Image src = random_image(c.w, c.h, type, rng);
      for (ResizeFilter f : {ResizeFilter::CatmullRom, ResizeFilter::Triangle}) {
        const Image whole = resize(src, c.nw, c.nh, f);
        // The whole image, a centre part, the corners and a window running past the edge.
        const uint32_t windows[][4] = {{0, 0, c.nw, c.nh},
                                       {c.nw / 3, c.nh / 4, c.nw / 2 + 1, c.nh / 2 + 1},
                                       {0, 0, 2, 3},
                                       {c.nw - 2, c.nh - 1, 2, 1},
                                       {c.nw / 2, c.nh / 2, c.nw, c.nh}};
        for (const auto& win : windows) {
          SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh
                                          << " window " << win[0] << "," << win[1] << " "
                                          << win[2] << "x" << win[3] << " type "
                                          << int(type) << " filter " << int(f));
          EXPECT_EQ(resize_window(src, c.nw, c.nh, win[0], win[1], win[2], win[3], f),
                    crop(whole, win[0], win[1], win[2], win[3]));
        }
      }
    }
  }
}

TEST(ResizeWindow, SameSizeIsACropAndAnEmptySourceIsBlack) {
  std::mt19937 rng(3);
  const Image src = random_image(6, 4, SampleType::U8, rng);
  EXPECT_EQ(resize_window(src, 6, 4, 1, 1, 3, 2, ResizeFilter::CatmullRom), crop(src, 1, 1, 3, 2));
  EXPECT_EQ(resize_window(Image(), 10, 10, 2, 2, 4, 4, ResizeFilter::CatmullRom), Image(4, 4));
}

}  // namespace resize_window_test
}  // namespace vesk
