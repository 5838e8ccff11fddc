// Model inputs from 8-bit images: each sample v normalised per channel as (v / 255 − mean) / std.
// The one formula of the image stages (the image head, the labeler's vision tower, OCR), kept in
// this order of operations so that every caller's inputs are the same floats. A scale of ×2
// around 0.5 is mean 0.5, std 0.5: dividing by 0.5 is exact, the same float as multiplying by 2.
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/image.h"

namespace vesk {

struct ChannelNorm {
  std::array<float, 3> mean{};
  std::array<float, 3> std{1.0f, 1.0f, 1.0f};
};

// Mean 0.5 and std 0.5 on every channel: samples in [−1, 1].
inline constexpr ChannelNorm kSymmetricNorm{{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};

// One sample of channel `c` (0 red, 1 green, 2 blue).
inline float normalized_sample(uint8_t v, const ChannelNorm& norm, size_t c) {
  return (static_cast<float>(v) / 255.0f - norm.mean[c]) / norm.std[c];
}

// A model input of shape [3, H, W]: three planes R, G, B, row by row. Samples deeper than
// 8 bits are converted with to_rgb8 first.
std::vector<float> normalized_planes(const Image& img, const ChannelNorm& norm);

}  // namespace vesk
