// A model cache holding Tesseract's files, copied from the system's Tesseract data.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "support/deps.h"
#include "support/image_files.h"
#include "support/text_files.h"
#include "image/image.h"

namespace vesk::test_support {

// Where Debian's tesseract-ocr-eng and tesseract-ocr-osd put the models, or an empty path.
inline std::filesystem::path system_tessdata() {
  for (const char* dir : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"}) {
    if (std::filesystem::exists(std::filesystem::path(dir) / "eng.traineddata")) return dir;
  }
  return {};
}

inline constexpr const char* kNoTesseractData =
    "no Tesseract data under /usr/share/tesseract-ocr (scripts/setup installs tesseract-ocr-eng "
    "and tesseract-ocr-osd)";

// Copies eng.traineddata and osd.traineddata into `cache`. The set-up always installs them: a
// system without them fails the test (ASSERT_TRUE(add_tesseract_files(dir))).
inline ::testing::AssertionResult add_tesseract_files(const std::filesystem::path& cache) {
  const std::filesystem::path from = system_tessdata();
  if (from.empty()) return ::testing::AssertionFailure() << kNoTesseractData;
  std::filesystem::create_directories(cache);
  for (const char* name : {"eng.traineddata", "osd.traineddata"}) {
    std::filesystem::copy_file(from / name, cache / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  return ::testing::AssertionSuccess();
}

inline std::string ocr_fixture_bytes(const std::string& name) {
  return test_support::read_whole_file(std::filesystem::path(VESK_TEST_DATA) / "ocr" / name);
}

inline Image ocr_fixture(const std::string& name) {
  auto img = test_support::decode_image_at(std::filesystem::path(VESK_TEST_DATA) / "ocr" / name);
  EXPECT_TRUE(img) << img.error();
  return img ? *img : Image();
}

// White with random black pixels, `percent` of them, the same for the same seed: specks that
// Tesseract's layout analysis spends minutes on at 3,000 × 3,000 (about 650,000 connected
// components at 20 %).
inline Image speckle(uint32_t side, unsigned percent, uint32_t seed = 1) {
  Image img(side, side);
  std::mt19937 random(seed);
  std::vector<uint8_t>& px = img.u8();
  for (size_t i = 0; i < px.size(); i += 3) {
    const uint8_t v = random() % 100 < percent ? 0 : 255;
    px[i] = px[i + 1] = px[i + 2] = v;
  }
  return img;
}

// Black on white, two-letter words of lower-case letters 10 pixels high (no ascenders, drawn from
// 5 × 5 bitmaps at twice their size) in `columns` columns 40 pixels apart and rows 14 pixels
// apart, the same for the same seed. Tesseract finds each word a line of its own: at 6,000 ×
// 3,000 that is some 30,000 lines, and its layout analysis before them and its paragraph
// detection after them, neither of which it can be asked to stop, each take minutes.
inline Image word_grid(uint32_t width, uint32_t height, uint32_t seed = 1) {
  static constexpr const char* kLetters[] = {
      ".###.....#.#####...#.####",  // a
      ".#####....#....#.....####",  // c
      ".###.#...#######....####.",  // e
      "####.#.#.##.#.##.#.##.#.#",  // m
      "####.#...##...##...##...#",  // n
      ".###.#...##...##...#.###.",  // o
      "#.##.##...#....#....#....",  // r
      ".#####.....###.....#####.",  // s
      "#...##...##...##...#.####",  // u
      "#...##...#.#.#..#.#...#..",  // v
      "#...##.#.##.#.##.#.#.#.#.",  // w
      "#...#.#.#...#...#.#.#...#",  // x
      "#####...#...#...#...#####",  // z
  };
  constexpr uint32_t kScale = 2, kGlyph = 5 * kScale, kColumn = 40, kRow = 14;
  Image img(width, height);
  std::vector<uint8_t>& px = img.u8();
  std::fill(px.begin(), px.end(), uint8_t{255});
  std::mt19937 random(seed);
  for (uint32_t top = 2 * kRow; top + kGlyph < height; top += kRow) {
    for (uint32_t left = 4; left + 2 * kGlyph + 2 < width; left += kColumn) {
      for (uint32_t k = 0; k < 2; ++k) {
        const char* bits = kLetters[random() % std::size(kLetters)];
        const uint32_t x0 = left + k * (kGlyph + 2);
        for (uint32_t y = 0; y < kGlyph; ++y) {
          for (uint32_t x = 0; x < kGlyph; ++x) {
            if (bits[(y / kScale) * 5 + x / kScale] != '#') continue;
            const size_t i = (size_t(top + y) * width + x0 + x) * 3;
            px[i] = px[i + 1] = px[i + 2] = 0;
          }
        }
      }
    }
  }
  return img;
}

}  // namespace vesk::test_support
