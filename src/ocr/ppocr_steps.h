// The steps of the PP-OCR engine that need no model: sizes, maps, regions, crops, decoding and
// line order.
//
// The engine reads an image in two passes. Detection sees the whole image scaled to at most 960
// pixels on its longer side (each side a multiple of 32) and answers with a text probability
// map; the map is thresholded, closed along its rows so that the characters of a line merge,
// and split into 8-connected regions. Each region of at least 4 × 4 map cells becomes a padded
// crop of the full-resolution image, which recognition reads as one 48-pixel-high line and
// decodes with greedy CTC. Accepted lines are put in reading order and joined.
//
// Every conversion from float to integer here truncates toward zero, saturates at the target's
// limits and turns NaN into 0 (base/numeric.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"

namespace vesk::ocr {

// The entries of a keys file: the text cut at every "\n" and nothing else. A "\r" before a
// "\n" stays in its entry, and a final "\n" yields a last, empty entry. Entry i is the text of
// recognition class i; entry 0 stands for the CTC blank and is never emitted.
std::vector<std::string> split_keys(std::string_view text);

// The detection input size of a W × H image.
struct Size2 {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size2&) const = default;
};

// Scales by s = min(960 / max(W, H), 1) (never up), truncates, then raises each side to 32 when
// it is 32 or less and otherwise to the next multiple of 32. 1920 × 1080 gives 960 × 544.
Size2 detection_size(uint32_t width, uint32_t height);

// One byte per cell: 1 when the probability is greater than 0.3 (0.3 itself and NaN give 0).
std::vector<uint8_t> threshold_map(std::span<const float> probabilities);

// The radius of the horizontal closing for a map `map_width` cells wide: 1.2 % of the width,
// rounded half away from zero, at least 2.
uint32_t closing_radius(uint64_t map_width);

enum class Morphology : int { Erode = 0, Dilate = 1 };

// Dilation or erosion of each row on its own: cell (i, j) looks at row i, columns
// max(0, j − r) to min(cols − 1, j + r) (clipped at the row's ends, never padded). Dilation
// gives 1 when any cell of the window is 1, erosion when none is 0. `map` holds rows × cols
// cells of 0 or 1; the result has the same size. Linear in the map's size, whatever the radius.
std::vector<uint8_t> row_morphology(std::span<const uint8_t> map, size_t rows, size_t cols,
                                    size_t radius, Morphology mode);

// Dilation then erosion with the same radius: gaps shorter than the window close.
std::vector<uint8_t> close_rows(std::span<const uint8_t> map, size_t rows, size_t cols,
                                size_t radius);

// The bounding box of one region, in map cells (inclusive bounds).
struct Region {
  uint32_t x_min = 0;
  uint32_t y_min = 0;
  uint32_t x_max = 0;
  uint32_t y_max = 0;
  bool operator==(const Region&) const = default;
};

// The 8-connected regions of 1-cells (cells touching at an edge or a corner belong together), in
// the order their first cell comes row by row. Uses memory proportional to the map, never the
// call stack.
std::vector<Region> find_regions(std::span<const uint8_t> map, size_t rows, size_t cols);

// A rectangle of the full-resolution image, in pixels.
struct Crop {
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Crop&) const = default;
};

// The padded crop of a region for an image_width × image_height image whose map cells are
// sx × sy pixels, or nothing when the region is narrower or lower than 4 cells or the crop is
// empty. The padding comes from the region's height alone: bh × 0.1 × sy pixels left and right,
// bh × 0.3 × sy above and below; the crop is clipped to the image.
std::optional<Crop> region_crop(const Region& region, float sx, float sy, uint32_t image_width,
                                uint32_t image_height);

// Recognition input height, and the bounds of its width.
inline constexpr uint32_t kRecognitionHeight = 48;
inline constexpr uint32_t kMinRecognitionWidth = 8;
inline constexpr uint32_t kMaxRecognitionWidth = 2400;

// The width a crop is resized to so that it is 48 pixels high with its aspect ratio: rounded
// half away from zero, then clamped to [8, 2400].
uint32_t recognition_width(uint32_t crop_width, uint32_t crop_height);

// One line as greedy CTC decoding read it.
struct DecodedLine {
  std::string text;
  float score = 0.0f;  // the mean of the emitting steps' values clamped to [0, 1]; 0 when none
  bool operator==(const DecodedLine&) const = default;
};

// Greedy CTC over `steps` rows of `classes` values each (row t at t × classes). Each step takes
// the first index of its largest value (all minus infinity or NaN gives index 0). A step emits
// keys[k] when k is not 0 (the blank), differs from the previous step's index (whatever that
// step emitted) and is below the number of keys. `values` must hold steps × classes values.
DecodedLine ctc_greedy_decode(std::span<const float> values, size_t steps, size_t classes,
                              std::span<const std::string> keys);

// Whether a decoded line is kept: a score of at least 0.5 and a text that is not blank.
bool accept_line(const DecodedLine& line);

// One accepted line, placed by its padded crop's top-left corner.
struct OcrLine {
  int32_t y = 0;
  int32_t x = 0;
  std::string text;
  bool operator==(const OcrLine&) const = default;
};

// Reading order: a before b when their tops are within 24 pixels and a.x < b.x, or otherwise
// when a.y < b.y. That test is not transitive (tops at 0, 20 and 40), so this is a stable merge
// sort of its own: it always finishes, keeps every line exactly once, and gives the stable
// order wherever the test is consistent.
void sort_ocr_lines(std::vector<OcrLine>& lines);
bool reads_before(const OcrLine& a, const OcrLine& b);

// The number of maximal runs of characters that are not Unicode white space.
uint64_t count_words(std::string_view text);

// The share of a width × height image covered by `area` pixels, clamped to [0, 1].
float coverage(float area, uint32_t width, uint32_t height);

}  // namespace vesk::ocr
