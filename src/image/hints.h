// Photo and screenshot hints: one cheap deterministic vote per decoded image, from its camera
// EXIF tags, its MIME type and its size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/vote.h"

namespace vesk {

struct ImageHints {
  std::optional<std::string> mime;  // the MIME type passed in, if any
  uint32_t width = 0;               // decoded size, as passed
  uint32_t height = 0;
  bool camera_exif = false;  // Make, Model, DateTimeOriginal or FNumber on the primary image
  std::vector<Vote> votes;   // exactly one, stage A-image

  bool operator==(const ImageHints&) const = default;
};

// Side lengths typical of screens.
inline constexpr uint32_t kScreenDimensions[] = {
    720,  750,  828,  1024, 1080, 1125, 1170, 1179, 1280, 1284, 1290, 1344, 1366,
    1440, 1512, 1536, 1600, 1680, 1728, 1920, 2048, 2560, 2880, 3024, 3440, 3840,
};

// Screen aspect ratios, longer side over shorter side.
inline constexpr double kScreenRatios[] = {
    16.0 / 9.0, 8.0 / 5.0, 4.0 / 3.0, 3.0 / 2.0, 7.0 / 3.0, 13.0 / 6.0, 20.0 / 9.0,
};

// A PNG whose shorter side is below this is never judged by its size.
inline constexpr uint32_t kMinScreenSide = 480;
// Relative distance below which a ratio counts as one of the screen ratios.
inline constexpr double kScreenRatioTolerance = 0.02;

// True exactly for the side lengths in kScreenDimensions.
bool is_screen_dimension(uint32_t side);

// The hints for an image file's bytes, its decoded size and its sniffed MIME type. Never fails:
// unreadable EXIF simply means no camera tags.
ImageHints compute_image_hints(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                               std::optional<std::string_view> mime);

}  // namespace vesk
