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
// An overrun is an ordinary OCR error: the item's record gets the "ocr_error:{}" vote and the
// rest of its classification goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vesk::ocr {

// The time limit per image, for both engines.
inline constexpr std::chrono::milliseconds kOcrDeadline{60'000};
// The most connected components Tesseract's black-and-white rendering of an image may hold.
inline constexpr uint64_t kMaxOcrComponents = 100'000;

// The bounds one read runs under; tests lower them.
struct OcrLimits {
  std::chrono::milliseconds deadline = kOcrDeadline;
  uint64_t max_components = kMaxOcrComponents;
};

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
