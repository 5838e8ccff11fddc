/*
 * Turns a decoded image into the planar float values a vision model takes. plan_resize works out
 * the scaled size and the corner of the centred square from the dimensions alone; preprocess_image
 * hands that plan to one windowed resize, then converts to 8-bit RGB and normalises.
 */
#include "image_head/preprocess.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "image/planes.h"

namespace vesk {
namespace {

// round(v) half away from zero, held to [0, UINT32_MAX], at least `floor`.
uint32_t scaled_side(uint32_t side, float scale, uint32_t floor) {
  const float v = std::round(float(side) * scale);
  return std::max(saturating_cast<uint32_t>(v), floor);
}

}  // namespace

ResizePlan plan_resize(uint32_t width, uint32_t height, uint32_t size) {
  const uint32_t w = std::max(width, 1u), h = std::max(height, 1u);
  // Both sides were raised to 1, so this never divides by zero.
  const float scale = float(size) / float(std::min(w, h));
  ResizePlan p;
  p.width = scaled_side(w, scale, size);
  p.height = scaled_side(h, scale, size);
  // scaled_side returned at least size, so these unsigned subtractions cannot wrap. For 1000 × 500
  // at size 224, scale is 0.448, the plan is 448 × 224, left is 112 and top is 0.
  p.left = (p.width - size) / 2;
  p.top = (p.height - size) / 2;
  return p;
}

std::vector<float> preprocess_image(const Image& image, uint32_t size, std::array<float, 3> mean,
                                    std::array<float, 3> std) {
  const ResizePlan plan = plan_resize(image.width(), image.height(), size);
  const Image square = to_rgb8(resize_window(image, plan.width, plan.height, plan.left, plan.top,
                                             size, size, ResizeFilter::CatmullRom));
  return normalized_planes(square, ChannelNorm{mean, std});
}

std::vector<float> preprocess_image(const Image& image, const PreprocessSpec& spec) {
  return preprocess_image(image, spec.size, spec.mean, spec.std);
}

}  // namespace vesk
