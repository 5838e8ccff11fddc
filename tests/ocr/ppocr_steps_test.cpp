#include "ocr/ppocr_steps.h"
#include "image/planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <limits>
#include <string>
#include <vector>

namespace vesk::ocr {
namespace ppocr_steps_test {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A map written as text rows, '#' for 1 and '.' for 0.
std::vector<uint8_t> map_of(const std::vector<std::string>& rows) {
  std::vector<uint8_t> out;
  for (const auto& r : rows)
    for (char c : r) out.push_back(c == '#' ? 1 : 0);
  return out;
}

std::vector<std::string> rows_of(const std::vector<uint8_t>& map, size_t cols) {
  std::vector<std::string> out;
  for (size_t i = 0; i < map.size(); i += cols) {
    std::string r;
    for (size_t j = 0; j < cols; ++j) r += map[i + j] ? '#' : '.';
    out.push_back(r);
  }
  return out;
}

TEST(SplitKeys, CutsAtLineFeedsOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"blank\na\nb", {"blank", "a", "b"}},
      {"blank\na\n", {"blank", "a", ""}},         // a final line feed gives an empty last entry
      {"blank\r\na\r\n", {"blank\r", "a\r", ""}},  // carriage returns stay in their entries
      {"x\n\n \n", {"x", "", " ", ""}},
      {"\xe4\xb8\x80\n\xc3\xa9", {"\xe4\xb8\x80", "\xc3\xa9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_keys(c.text), c.want) << c.text;
}

TEST(DetectionSize, ScalesDownOnlyAndRoundsUpToMultiplesOf32) {
  struct Case {
    uint32_t w, h;
    Size2 want;
  } cases[] = {
      {1920, 1080, {960, 544}},  // halved, 540 rounded up
      {100, 30, {128, 32}},      // never scaled up; only the rounding enlarges
      {10, 10, {32, 32}},
      {32, 33, {32, 64}},
      {960, 960, {960, 960}},
      {0, 0, {32, 32}},
      {1, 50000, {32, 960}},
      {20000, 20000, {960, 960}},
      {961, 100, {960, 128}},  // 100 × 960 / 961 = 99.89, truncated to 99
  };
  for (const auto& c : cases) EXPECT_EQ(detection_size(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(NormalizedPlanes, PlanarAndScaledToPlusMinusOne) {
  Image img(2, 1);
  img.u8() = {0, 255, 51, 102, 204, 255};
  std::vector<float> got = normalized_planes(img, kSymmetricNorm);
  ASSERT_EQ(got.size(), 6u);
  // R plane, G plane, B plane, each pixel by pixel.
  const float want[] = {-1.0f, -0.2f, 1.0f, 0.6f, -0.6f, 1.0f};
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
  // The ends of the range are exact.
  EXPECT_EQ(got[0], -1.0f);
  EXPECT_EQ(got[2], 1.0f);
  // Mean 0.5 and std 0.5 give, bit for bit, the scale (v / 255 - 0.5) * 2 the models were fed.
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(normalized_sample(uint8_t(v), kSymmetricNorm, 1), (float(v) / 255.0f - 0.5f) * 2.0f) << v;
  EXPECT_EQ(got[5], 1.0f);
}

TEST(ThresholdMap, StrictlyAboveThreePointZero) {
  std::vector<float> p = {0.0f, 0.3f, std::nextafter(0.3f, 1.0f), 1.0f, kNaN, kInf, -kInf};
  EXPECT_EQ(threshold_map(p), (std::vector<uint8_t>{0, 0, 1, 1, 0, 1, 0}));
}

TEST(ClosingRadius, RoundedShareOfTheWidthAtLeastTwo) {
  struct Case {
    uint64_t width;
    uint32_t want;
  } cases[] = {{960, 12}, {320, 4}, {32, 2}, {0, 2}, {125, 2}, {208, 2}, {209, 3}, {1000, 12}};
  for (const auto& c : cases) EXPECT_EQ(closing_radius(c.width), c.want) << c.width;
}

TEST(RowMorphology, WindowsClippedAtRowEndsAndRowsIndependent) {
  struct Case {
    std::vector<std::string> in;
    size_t radius;
    Morphology mode;
    std::vector<std::string> want;
  } cases[] = {
      {{"...#...."}, 1, Morphology::Dilate, {"..###..."}},
      {{"#......#"}, 2, Morphology::Dilate, {"###..###"}},
      // Erosion: the window is clipped, not padded with zeros, so the row's ends survive.
      {{"####.###"}, 1, Morphology::Erode, {"###...##"}},
      {{"########"}, 5, Morphology::Erode, {"########"}},
      {{"#", "."}, 3, Morphology::Erode, {"#", "."}},
      // Rows never touch each other.
      {{"...#", "....", "#..."}, 1, Morphology::Dilate, {"..##", "....", "##.."}},
      {{"##.#", "####"}, 0, Morphology::Erode, {"##.#", "####"}},
  };
  for (const auto& c : cases) {
    size_t cols = c.in[0].size();
    auto got = row_morphology(map_of(c.in), c.in.size(), cols, c.radius, c.mode);
    EXPECT_EQ(rows_of(got, cols), c.want) << c.in[0] << " r=" << c.radius;
  }
  EXPECT_TRUE(row_morphology({}, 0, 0, 3, Morphology::Dilate).empty());
}

TEST(CloseRows, MergesCharactersOfALineButNotRows) {
  struct Case {
    std::vector<std::string> in;
    size_t radius;
    std::vector<std::string> want;
  } cases[] = {
      // Gaps up to 2r cells close; a wider gap stays.
      {{"##..##.....##"}, 2, {"######.....##"}},
      {{"#....#"}, 2, {"######"}},
      {{"#.....#"}, 2, {"#.....#"}},
      // A gap reaching the row's end is not filled (the clipped window erodes it back).
      {{"##...."}, 3, {"##...."}},
      {{"#.#", "...", "#.#"}, 1, {"###", "...", "###"}},
  };
  for (const auto& c : cases) {
    size_t cols = c.in[0].size();
    auto got = close_rows(map_of(c.in), c.in.size(), cols, c.radius);
    EXPECT_EQ(rows_of(got, cols), c.want) << c.in[0];
  }
}

TEST(FindRegions, EightConnectedBoundingBoxes) {
  struct Case {
    std::vector<std::string> in;
    std::vector<Region> want;
  } cases[] = {
      {{"...."}, {}},
      {{"#"}, {{0, 0, 0, 0}}},
      // Diagonal neighbours belong together.
      {{"#..", ".#.", "..#"}, {{0, 0, 2, 2}}},
      {{"..#", ".#.", "#.."}, {{0, 0, 2, 2}}},
      // A gap of one cell separates.
      {{"#.#"}, {{0, 0, 0, 0}, {2, 0, 2, 0}}},
      // A U shape is one region, found from its first cell in row order.
      {{"#..#", "#..#", "####"}, {{0, 0, 3, 2}}},
      {{"..##", "#...", "#..."}, {{2, 0, 3, 0}, {0, 1, 0, 2}}},
  };
  for (const auto& c : cases) {
    size_t cols = c.in[0].size();
    EXPECT_EQ(find_regions(map_of(c.in), c.in.size(), cols), c.want) << c.in[0];
  }
}

TEST(FindRegions, LargeRegionNeedsNoDeepRecursion) {
  // A serpentine of 1000 × 1000 cells: one region whose flood fill is a million cells long.
  const size_t n = 1000;
  std::vector<uint8_t> map(n * n, 0);
  for (size_t y = 0; y < n; ++y) {
    for (size_t x = 0; x < n; ++x) {
      bool on = y % 2 == 0 || (y % 4 == 1 && x == n - 1) || (y % 4 == 3 && x == 0);
      map[y * n + x] = on;
    }
  }
  auto regions = find_regions(map, n, n);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0], (Region{0, 0, uint32_t(n - 1), uint32_t(n - 1)}));
}

TEST(RegionCrop, PaddingFromHeightClippedToTheImage) {
  struct Case {
    Region r;
    float sx, sy;
    uint32_t w, h;
    std::optional<Crop> want;
  } cases[] = {
      // Ten cells high at sy = 2: pad_x 2, pad_y 6; the left edge clips to 0.
      {{0, 10, 19, 19}, 2.0f, 2.0f, 100, 100, Crop{0, 14, 42, 32}},
      {{10, 10, 19, 19}, 2.0f, 2.0f, 100, 100, Crop{18, 14, 24, 32}},
      // Right and bottom clip to the image.
      {{40, 40, 49, 49}, 2.0f, 2.0f, 100, 100, Crop{78, 74, 22, 26}},
      // Three cells in either direction is too small, however long the other side is.
      {{0, 0, 2, 50}, 1.0f, 1.0f, 100, 100, std::nullopt},
      {{0, 0, 50, 2}, 1.0f, 1.0f, 100, 100, std::nullopt},
      {{0, 0, 3, 3}, 1.0f, 1.0f, 100, 100, Crop{0, 0, 4, 5}},
      // A region entirely past the image (map larger than the image) gives no crop.
      {{60, 60, 70, 70}, 1.0f, 1.0f, 50, 50, std::nullopt},
      // Scale factors that are not numbers truncate to 0: empty, so no crop.
      {{0, 0, 9, 9}, kNaN, kNaN, 100, 100, std::nullopt},
      // Huge factors saturate rather than wrap: the padding swallows the whole image.
      {{1, 1, 9, 9}, 1e30f, 1e30f, 100, 100, Crop{0, 0, 100, 100}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(region_crop(c.r, c.sx, c.sy, c.w, c.h), c.want)
        << c.r.x_min << "," << c.r.y_min << " " << c.r.x_max << "," << c.r.y_max;
  }
}

TEST(RecognitionWidth, KeepsAspectWithinBounds) {
  struct Case {
    uint32_t w, h, want;
  } cases[] = {
      {10, 200, 8},      // 2.4 raised to the minimum
      {1000, 10, 2400},  // 4800 capped
      {100, 48, 100},
      {33, 32, 50},  // 49.5 rounds half away from zero
      {31, 48, 31},
      {5, 0, 2400},  // infinite saturates, then the cap
      {0, 0, 8},     // NaN gives 0, then the minimum
  };
  for (const auto& c : cases) EXPECT_EQ(recognition_width(c.w, c.h), c.want) << c.w << "x" << c.h;
}

// CTC input with one step per listed class: that class holds `peak`, the others 0.
std::vector<float> one_hot(const std::vector<size_t>& classes, size_t n, float peak = 0.9f) {
  std::vector<float> v(classes.size() * n, 0.0f);
  for (size_t t = 0; t < classes.size(); ++t) v[t * n + classes[t]] = peak;
  return v;
}

TEST(CtcGreedyDecode, BlankRepeatAndRangeRules) {
  const std::vector<std::string> keys = {"<blank>", "a", "b", "", "d", "e", " "};
  const size_t n = 9;  // the model has more classes than keys
  struct Case {
    std::vector<size_t> classes;
    std::string want;
  } cases[] = {
      {{0, 5, 5, 0, 5}, "ee"},  // a blank separates repeats
      {{5, 5, 5}, "e"},
      {{1, 2, 1}, "aba"},
      {{0, 0, 0}, ""},
      // Classes at or beyond the keys emit nothing but still suppress a following repeat.
      {{8, 8, 1, 8, 8, 1}, "aa"},
      {{1, 7, 1}, "aa"},
      {{3, 1}, "a"},  // an empty entry appends nothing
      {{6, 1, 6}, " a "},
  };
  for (const auto& c : cases) {
    auto v = one_hot(c.classes, n);
    EXPECT_EQ(ctc_greedy_decode(v, c.classes.size(), n, keys).text, c.want);
  }
}

TEST(CtcGreedyDecode, ScoresAreMeansOfClampedEmittingMaxima) {
  const std::vector<std::string> keys = {"", "a", "b", ""};
  // Step values: ties go to the first index; NaN never wins; all minus infinity is the blank.
  std::vector<float> v = {
      0.1f, 0.8f, 0.8f, 0.0f,   // a at 0.8 (first of the tie)
      0.0f, 0.0f, 2.0f, 0.0f,   // b at 2.0, clamped to 1
      -kInf, -kInf, -kInf, -kInf,
      kNaN, kNaN, 0.4f, kNaN,   // b at 0.4
      0.0f, 0.0f, 0.0f, 0.7f,   // the empty entry emits nothing visible but counts 0.7
  };
  DecodedLine got = ctc_greedy_decode(v, 5, 4, keys);
  EXPECT_EQ(got.text, "abb");
  EXPECT_FLOAT_EQ(got.score, (0.8f + 1.0f + 0.4f + 0.7f) / 4.0f);

  EXPECT_EQ(ctc_greedy_decode({}, 0, 4, keys), (DecodedLine{"", 0.0f}));
  std::vector<float> negative = {-3.0f, -1.0f};  // emitting with a value below 0 adds 0
  EXPECT_EQ(ctc_greedy_decode(negative, 1, 2, keys), (DecodedLine{"a", 0.0f}));
}

TEST(CtcGreedyDecode, WindowsLineEndingsFollowEachCharacter) {
  auto keys = split_keys("blank\r\nx\r\ny\r\n");
  auto v = one_hot({1, 0, 2}, keys.size());
  EXPECT_EQ(ctc_greedy_decode(v, 3, keys.size(), keys).text, "x\ry\r");
}

TEST(AcceptLine, ScoreAndNonBlankText) {
  EXPECT_TRUE(accept_line({"ab", 0.5f}));
  EXPECT_FALSE(accept_line({"ab", std::nextafter(0.5f, 0.0f)}));
  EXPECT_FALSE(accept_line({"   ", 1.0f}));
  EXPECT_FALSE(accept_line({"\xe3\x80\x80\t", 1.0f}));  // ideographic space and a tab
  EXPECT_FALSE(accept_line({"", 1.0f}));
  EXPECT_FALSE(accept_line({"ab", kNaN}));
}

std::vector<std::string> texts(const std::vector<OcrLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

TEST(SortOcrLines, RowsWithinTwentyFourPixelsReadLeftToRight) {
  struct Case {
    std::vector<OcrLine> in;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}},
      {{{24, 0, "b"}, {0, 50, "a"}}, {"b", "a"}},  // 24 apart: one row, by x
      {{{25, 0, "b"}, {0, 50, "a"}}, {"a", "b"}},  // 25 apart: by y
      // Two rows of two words each, given in scrambled order.
      {{{102, 300, "d"}, {5, 200, "b"}, {98, 10, "c"}, {0, 10, "a"}}, {"a", "b", "c", "d"}},
      // Equal lines keep their order (stable).
      {{{10, 5, "first"}, {12, 5, "second"}, {0, 5, "third"}}, {"first", "second", "third"}},
  };
  for (auto& c : cases) {
    sort_ocr_lines(c.in);
    EXPECT_EQ(texts(c.in), c.want);
  }
}

TEST(SortOcrLines, InconsistentOrderingFinishesAndKeepsEveryLine) {
  // Tops 0, 20 and 40 make the test cycle: (0 before 20 by x, 20 before 40 by x, 40 after 0).
  std::vector<OcrLine> lines;
  for (int i = 0; i < 500; ++i) {
    lines.push_back({(i * 20) % 100, (i * 37) % 61, std::to_string(i)});
  }
  auto sorted = lines;
  sort_ocr_lines(sorted);
  ASSERT_EQ(sorted.size(), lines.size());
  auto a = texts(sorted), b = texts(lines);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);

  std::vector<OcrLine> cycle = {{40, 0, "c"}, {20, 5, "b"}, {0, 10, "a"}};
  sort_ocr_lines(cycle);
  auto t = texts(cycle);
  std::sort(t.begin(), t.end());
  EXPECT_EQ(t, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CountWords, RunsOfNonWhiteSpace) {
  struct Case {
    std::string text;
    uint64_t want;
  } cases[] = {
      {"", 0},
      {"   \n", 0},
      {"one", 1},
      {" two  words\n", 2},
      {"a\nb\tc", 3},
      {"x\xc2\xa0y", 2},   // no-break space separates
      {"x\xe2\x80\x8by", 1},  // zero-width space is not white space
      {"\xff\xfe", 1},     // invalid bytes are characters, not spaces
  };
  for (const auto& c : cases) EXPECT_EQ(count_words(c.text), c.want) << c.text;
}

TEST(Coverage, ShareOfTheImageClamped) {
  EXPECT_FLOAT_EQ(coverage(50.0f, 10, 10), 0.5f);
  EXPECT_FLOAT_EQ(coverage(500.0f, 10, 10), 1.0f);  // overlapping crops count twice, then clamp
  EXPECT_FLOAT_EQ(coverage(0.5f, 0, 0), 0.5f);      // the image area is at least 1
  EXPECT_FLOAT_EQ(coverage(0.0f, 10, 10), 0.0f);
  EXPECT_FLOAT_EQ(coverage(kNaN, 10, 10), 0.0f);
}

}  // namespace ppocr_steps_test
}  // namespace vesk::ocr
