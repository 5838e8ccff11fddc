/*
 * Does the arithmetic around the two PP-OCR models: it sizes their inputs, turns the probability
 * map into crop rectangles, decodes class scores into text and orders the lines. On the detection
 * side each step feeds the next, from threshold through closing and regions to crops. Maps are
 * flat, row by row, with cell (y, x) at y * cols + x, and callers must pass rows and cols that
 * match the data. Nothing is kept between calls.
 */
#include "ocr/ppocr_steps.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace vesk::ocr {

// Empty pieces are kept, because dropping one would shift the class number of every later key.
// "a\n\nb\n" gives "a", "", "b" and a final "".
std::vector<std::string> split_keys(std::string_view text) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      keys.emplace_back(text.substr(start));
      return keys;
    }
    keys.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

namespace {

// 32 for a side of 32 or less, else the next multiple of 32.
uint32_t round_side(uint32_t side) {
  if (side <= 32) return 32;
  // Widened to 64 bits so that adding 31 cannot wrap; the cap is the largest multiple of 32 that
  // fits. 33 becomes 64, and 64 stays 64.
  uint64_t up = (uint64_t(side) + 31) / 32 * 32;
  return uint32_t(std::min<uint64_t>(up, std::numeric_limits<uint32_t>::max() / 32 * 32));
}

}  // namespace

// 1920 × 1080 is halved to 960 × 540 and rounded up to 960 × 544. The sides round separately, so
// the aspect ratio can shift a little and mapping back needs one scale per axis.
Size2 detection_size(uint32_t width, uint32_t height) {
  float s = std::min(960.0f / static_cast<float>(std::max(width, height)), 1.0f);
  uint32_t w0 = saturating_cast<uint32_t>(s * static_cast<float>(width));
  uint32_t h0 = saturating_cast<uint32_t>(s * static_cast<float>(height));
  return {round_side(w0), round_side(h0)};
}

std::vector<uint8_t> threshold_map(std::span<const float> probabilities) {
  std::vector<uint8_t> out(probabilities.size());
  for (size_t i = 0; i < probabilities.size(); ++i) out[i] = probabilities[i] > 0.3f ? 1 : 0;
  return out;
}

uint32_t closing_radius(uint64_t map_width) {
  // 960 columns give 11.52, so a radius of 12; 32 columns give 0.384, which rounds to 0 and is
  // raised to 2.
  float r = std::round(0.012f * static_cast<float>(map_width));
  return std::max<uint32_t>(saturating_cast<uint32_t>(r), 2);
}

// Running counts give each window's number of 1-cells by one subtraction, so the cost does not
// grow with the radius.
std::vector<uint8_t> row_morphology(std::span<const uint8_t> map, size_t rows, size_t cols,
                                    size_t radius, Morphology mode) {
  std::vector<uint8_t> out(rows * cols);
  // ones[j] counts the 1-cells of columns 0 .. j − 1 of the current row.
  std::vector<size_t> ones(cols + 1);
  for (size_t i = 0; i < rows; ++i) {
    const uint8_t* row = map.data() + i * cols;
    for (size_t j = 0; j < cols; ++j) ones[j + 1] = ones[j] + (row[j] != 0 ? 1 : 0);
    for (size_t j = 0; j < cols; ++j) {
      size_t lo = j > radius ? j - radius : 0;
      // Compared before adding, so a huge radius cannot wrap. With 10 columns and radius 2, column
      // 9 sees columns 7 to 9. Erosion asks only for the cells inside the clipped window, so the
      // map's edge does not eat into a region.
      size_t hi = std::min(cols - 1, radius >= cols - j ? cols - 1 : j + radius);
      size_t n = ones[hi + 1] - ones[lo];
      bool on = mode == Morphology::Dilate ? n > 0 : n == hi - lo + 1;
      out[i * cols + j] = on ? 1 : 0;
    }
  }
  return out;
}

std::vector<uint8_t> close_rows(std::span<const uint8_t> map, size_t rows, size_t cols,
                                size_t radius) {
  // Dilating and then eroding fills gaps of up to twice the radius within a row: at radius 2, four
  // zeros between ones are filled and five are not. The reverse order would erase thin strokes
  // instead.
  std::vector<uint8_t> dilated = row_morphology(map, rows, cols, radius, Morphology::Dilate);
  return row_morphology(dilated, rows, cols, radius, Morphology::Erode);
}

std::vector<Region> find_regions(std::span<const uint8_t> map, size_t rows, size_t cols) {
  std::vector<Region> regions;
  std::vector<uint8_t> seen(rows * cols, 0);
  std::vector<size_t> stack;
  for (size_t start = 0; start < rows * cols; ++start) {
    if (map[start] == 0 || seen[start]) continue;
    Region r{uint32_t(start % cols), uint32_t(start / cols), uint32_t(start % cols),
             uint32_t(start / cols)};
    seen[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      size_t cell = stack.back();
      stack.pop_back();
      size_t y = cell / cols, x = cell % cols;
      r.x_min = std::min(r.x_min, uint32_t(x));
      r.x_max = std::max(r.x_max, uint32_t(x));
      r.y_min = std::min(r.y_min, uint32_t(y));
      r.y_max = std::max(r.y_max, uint32_t(y));
      // Diagonal neighbours count as connected. The window is clipped to the map, and rows - 1
      // cannot wrap because a cell exists.
      for (size_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, rows - 1); ++ny) {
        for (size_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, cols - 1); ++nx) {
          size_t n = ny * cols + nx;
          if (map[n] != 0 && !seen[n]) {
            // Marked when pushed and not when popped, so a cell enters the stack only once.
            seen[n] = 1;
            stack.push_back(n);
          }
        }
      }
    }
    regions.push_back(r);
  }
  return regions;
}

std::optional<Crop> region_crop(const Region& region, float sx, float sy, uint32_t image_width,
                                uint32_t image_height) {
  int64_t bw = int64_t(region.x_max) - region.x_min + 1;
  int64_t bh = int64_t(region.y_max) - region.y_min + 1;
  // The minimum applies to map cells before padding, so its size in image pixels depends on the
  // scale.
  if (bw < 4 || bh < 4) return std::nullopt;
  const float fbh = static_cast<float>(bh);
  // Both margins follow the region's height: 20 cells at sy = 2 give 4 pixels at each side and 12
  // above and below. The sums are 64-bit, so adding them to saturated values cannot overflow.
  int64_t pad_x = saturating_cast<int32_t>(fbh * 0.1f * sy);
  int64_t pad_y = saturating_cast<int32_t>(fbh * 0.3f * sy);
  int64_t left = saturating_cast<int32_t>(static_cast<float>(region.x_min) * sx) - pad_x;
  int64_t top = saturating_cast<int32_t>(static_cast<float>(region.y_min) * sy) - pad_y;
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  int64_t right = std::min<int64_t>(
      image_width,
      saturating_cast<int32_t>(static_cast<float>(int64_t(region.x_max) + 1) * sx) + pad_x);
  int64_t bottom = std::min<int64_t>(
      image_height,
      saturating_cast<int32_t>(static_cast<float>(int64_t(region.y_max) + 1) * sy) + pad_y);
  // Refusing empty rectangles keeps the unsigned differences below positive and spares
  // recognition_width a division by zero.
  if (left >= right || top >= bottom) return std::nullopt;
  return Crop{uint32_t(left), uint32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
}

uint32_t recognition_width(uint32_t crop_width, uint32_t crop_height) {
  // Keeps the crop's aspect ratio at the fixed height: 200 × 50 at height 48 gives 192. The clamp
  // then squeezes very long lines and stretches very short ones.
  float w = std::round(static_cast<float>(crop_width) * float(kRecognitionHeight) /
                       static_cast<float>(crop_height));
  return std::clamp(saturating_cast<uint32_t>(w), kMinRecognitionWidth, kMaxRecognitionWidth);
}

DecodedLine ctc_greedy_decode(std::span<const float> values, size_t steps, size_t classes,
                              std::span<const std::string> keys) {
  DecodedLine line;
  float sum = 0.0f;
  size_t emitted = 0;
  std::optional<size_t> previous;
  for (size_t t = 0; t < steps; ++t) {
    const float* row = values.data() + t * classes;
    size_t k = 0;
    float m = -std::numeric_limits<float>::infinity();
    for (size_t c = 0; c < classes; ++c) {
      // A tie keeps the lower class, and NaN never compares greater, so a row of nothing but NaN
      // decodes as the blank.
      if (row[c] > m) {
        m = row[c];
        k = c;
      }
    }
    // A repeated class emits once until another class comes between. Best classes a, a, 0, a, b
    // give "aab": the blank separates the doubled letter.
    if (k != 0 && previous != k && k < keys.size()) {
      line.text += keys[k];
      sum += std::clamp(m, 0.0f, 1.0f);
      ++emitted;
    }
    previous = k;
  }
  line.score = emitted == 0 ? 0.0f : sum / static_cast<float>(emitted);
  return line;
}

bool accept_line(const DecodedLine& line) {
  return line.score >= 0.5f && !unicode::is_blank(line.text);
}

// Tops less than 25 pixels apart count as the same row. The test is not transitive: tops 0, 20 and
// 40 tie pairwise next to each other, but 0 and 40 do not, so std::sort must not be given it.
bool reads_before(const OcrLine& a, const OcrLine& b) {
  int64_t dy = int64_t(a.y) - int64_t(b.y);
  if (dy < 25 && dy > -25) return a.x < b.x;
  return a.y < b.y;
}

void sort_ocr_lines(std::vector<OcrLine>& lines) {
  // Bottom-up merge sort. A merge takes the right run's head only when it reads strictly before
  // the left run's head, so equal lines keep their order; each merge moves every line exactly
  // once whatever the test answers, so the sort ends and loses nothing.
  const size_t n = lines.size();
  std::vector<OcrLine> buffer(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, out = lo;
      while (i < mid && j < hi) {
        if (reads_before(lines[j], lines[i])) buffer[out++] = std::move(lines[j++]);
        else buffer[out++] = std::move(lines[i++]);
      }
      while (i < mid) buffer[out++] = std::move(lines[i++]);
      while (j < hi) buffer[out++] = std::move(lines[j++]);
    }
    // A run without a partner was moved across too, so `buffer` holds the full list before the
    // swap.
    lines.swap(buffer);
  }
}

uint64_t count_words(std::string_view text) {
  uint64_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::decode(text, i);
    bool space = d.valid && unicode::is_white_space(d.cp);
    // Invalid bytes count as part of a word, not as a separator.
    if (!space && !in_word) ++words;
    in_word = !space;
    i += d.len;
  }
  return words;
}

float coverage(float area, uint32_t width, uint32_t height) {
  float image = std::max(static_cast<float>(width) * static_cast<float>(height), 1.0f);
  float share = area / image;
  // Tested before the clamp, which would let NaN through.
  if (std::isnan(share)) return 0.0f;
  return std::clamp(share, 0.0f, 1.0f);
}

}  // namespace vesk::ocr
