// Helpers for the image tests: fixture loading and pixel access.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"

namespace vesk::test_support {

inline std::string image_fixture_path(const std::string& name) {
  return std::string(VESK_TEST_DATA) + "/images/" + name;
}

inline std::vector<uint8_t> read_image_fixture(const std::string& name) {
  std::ifstream in(image_fixture_path(name), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline Rgb pixel8(const Image& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.u8()[(size_t(y) * img.width() + x) * 3];
  return {p[0], p[1], p[2]};
}

// Appends `v` in big-endian order (PNG's integers).
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The colour of the generator's reference picture (8 × 6).
inline Rgb ref_pixel(int x, int y) { return {30 * x, 40 * y, 255 - 20 * x - 10 * y}; }

}  // namespace vesk::test_support
