#include "ocr/ocr_limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::ocr {
namespace {

// Rows of the reduced image made at a time: each band's intermediate holds rows × the source's
// width of float samples.
constexpr uint32_t kBandRows = 16;

}  // namespace

std::optional<Image> ocr_copy(const Image& image, uint64_t max_pixels) {
  max_pixels = std::max<uint64_t>(max_pixels, 1);
  const uint64_t pixels = uint64_t(image.width()) * image.height();
  if (pixels <= max_pixels) {
    if (image.sample_type() == SampleType::U8) return std::nullopt;
    return to_rgb8(image);
  }
  const double scale = std::sqrt(double(max_pixels) / double(pixels));
  const auto side = [&](uint32_t s) {
    return uint32_t(std::clamp(std::floor(double(s) * scale), 1.0, double(s)));
  };
  uint32_t width = side(image.width()), height = side(image.height());
  // Rounding down keeps the product within the bound, except where a side was raised to 1.
  while (uint64_t(width) * height > max_pixels && (width > 1 || height > 1)) {
    if (width >= height) --width; else --height;
  }
  Image out(width, height);
  for (uint32_t y = 0; y < height; y += kBandRows) {
    const uint32_t rows = std::min(kBandRows, height - y);
    Image band = resize_window(image, width, height, 0, y, width, rows, ResizeFilter::Triangle);
    if (band.sample_type() != SampleType::U8) band = to_rgb8(band);
    std::memcpy(out.u8().data() + size_t(y) * width * 3, band.u8().data(), band.u8().size());
  }
  return out;
}

}  // namespace vesk::ocr
