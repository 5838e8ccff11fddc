// Image preprocessing for the image head's vision models.
//
//   1. scale = size / min(W, H) in single precision (W and H at least 1);
//   2. the new width and height are W × scale and H × scale rounded half away from zero, held to
//      the unsigned 32-bit range and raised to at least `size`;
//   3. a Catmull-Rom resize to the new size in the image's own sample type;
//   4. the centre square of size × size, its left and top edges (new − size) / 2 rounded down;
//   5. 8-bit RGB (the decoded image has no alpha: a transparent pixel keeps its stored colour);
//   6. planar values (all red, then green, then blue; row-major): (byte / 255 − mean) / std.
//
// Only the part of the resize that the square needs is computed (image/image.h, resize_window),
// so an extreme aspect ratio costs no more memory than an ordinary photo.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/image.h"

namespace vesk {

struct PreprocessSpec {
  uint32_t size = 0;
  std::array<float, 3> mean{};  // red, green, blue
  std::array<float, 3> std{};
};

// MobileCLIP2-S2's vision tower: byte / 255.
inline constexpr PreprocessSpec kMobileClipPreprocess{256, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
// CLIP ViT-B/32: CLIP's standard normalisation.
inline constexpr PreprocessSpec kClipPreprocess{
    224, {0.48145467f, 0.4578275f, 0.40821072f}, {0.26862955f, 0.2613026f, 0.2757771f}};

// Steps 1, 2 and 4: the resized size and the square's corner in it.
struct ResizePlan {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t left = 0;
  uint32_t top = 0;

  bool operator==(const ResizePlan&) const = default;
};
ResizePlan plan_resize(uint32_t width, uint32_t height, uint32_t size);

// The 3 × size × size tensor values of the image.
std::vector<float> preprocess_image(const Image& image, uint32_t size, std::array<float, 3> mean,
                                    std::array<float, 3> std);
std::vector<float> preprocess_image(const Image& image, const PreprocessSpec& spec);

}  // namespace vesk
