// How much work reading one image may cost an OCR engine, and the error an overrun gives.
//
// Both engines stop a read at the same time limit per image, whatever step it is in. PP-OCR
// checks it before each line it recognises and after the last: its detection always sees at
// most 960 × 960 pixels, so the lines are the only work that grows with the image. Tesseract
// has steps that cannot be asked to stop (its layout analysis before the lines, its paragraph
// detection after them, each minutes long on some pages), so it reads its images in a process of
// its own that is killed at the limit. The time limit makes the outcome depend on the machine, so
// Tesseract first refuses, by count, the images its layout analysis would spend minutes on: more
// connected components in its own black-and-white rendering than kMaxOcrComponents. Random
// speckle holds hundreds of thousands; a dense page of text at 300 dpi a few tens of thousands
// at most.
//
// Memory follows the pixels read: an image of more than kMaxOcrPixels pixels is reduced to that
// many before either engine reads it (ocr_copy), which keeps the text a person can read in it
// legible (a window screenshot of a 5K screen is reduced by a tenth of its side, an A4 page
// scanned at 300 dpi not at all). Tesseract's reader process, which holds its own copies of the
// image, also runs under a cap on its memory (ocr/tesseract/reader_protocol.h): a read that
// would pass it is stopped.
//
// An overrun is an ordinary OCR error: the item's record gets the "ocr_error:{}" vote and the
// rest of its classification goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "image/image.h"

namespace vesk::ocr {

// The time limit per image, for both engines.
inline constexpr std::chrono::milliseconds kOcrDeadline{60'000};
// The most connected components Tesseract's black-and-white rendering of an image may hold.
inline constexpr uint64_t kMaxOcrComponents = 100'000;

// The most pixels an engine reads of one image.
inline constexpr uint64_t kMaxOcrPixels = 12'000'000;

// The bounds one read runs under; tests lower them.
struct OcrLimits {
  std::chrono::milliseconds deadline = kOcrDeadline;
  uint64_t max_components = kMaxOcrComponents;
  uint64_t max_pixels = kMaxOcrPixels;
};

// The copy of `image` an engine reads: 8-bit RGB of at most `max_pixels` (at least 1) pixels, or
// nothing when `image` already is that (the engine reads it as it is). A larger image is reduced
// with its aspect ratio kept (each side scaled alike and rounded down, never below 1), by the
// triangle filter widened to the scale, so each pixel is a weighted mean of the pixels it covers.
// The reduction is made a band of rows at a time: it needs little memory beyond its result.
std::optional<Image> ocr_copy(const Image& image, uint64_t max_pixels);

// The error of a read stopped at the time limit: "ocr recognize: stopped at the limit of {ms} ms
// per image".
inline std::string deadline_error(std::chrono::milliseconds deadline) {
  return "ocr recognize: stopped at the limit of " + std::to_string(deadline.count()) +
         " ms per image";
}

// The end of one read's time: started when constructed, passed once `limit` has elapsed (at
// once for a limit of zero or less).
class OcrClock {
 public:
  explicit OcrClock(std::chrono::milliseconds limit)
      : end_(std::chrono::steady_clock::now() + limit) {}
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

}  // namespace vesk::ocr
