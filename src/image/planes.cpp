/*
 * Reorders interleaved 8-bit RGB into one float plane per channel: sample c of pixel i, read from
 * 3i + c, lands at c × plane + i.
 */
#include "image/planes.h"

namespace vesk {

std::vector<float> normalized_planes(const Image& src, const ChannelNorm& norm) {
  const Image img = src.sample_type() == SampleType::U8 ? src : to_rgb8(src);
  const size_t plane = size_t(img.width()) * img.height();
  std::vector<float> out(3 * plane);
  const std::vector<uint8_t>& px = img.u8();
  for (size_t c = 0; c < 3; ++c) {
    float* o = &out[c * plane];
    for (size_t i = 0; i < plane; ++i) o[i] = normalized_sample(px[i * 3 + c], norm, c);
  }
  return out;
}

}  // namespace vesk
