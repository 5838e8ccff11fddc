/*
 * Casts a single weighted vote on whether an image is a photo or a screenshot. Camera tags are
 * tried first and settle the vote as photo whatever the MIME type; without them a PNG counts as a
 * screenshot, more strongly when its size resembles a screen, and everything else gets a weak
 * photo vote. Width and height therefore affect the vote only for PNGs without camera tags.
 */
#include "image/hints.h"

#include <algorithm>
#include <cmath>

#include "image/exif.h"

namespace vesk {

namespace {

// Lookups use the default ifd 0, so tags found only in the thumbnail's directory do not count.
bool has_camera_tags(std::span<const uint8_t> bytes) {
  auto data = image::read_exif(bytes);
  if (!data) return false;
  return data->find(image::Context::Tiff, image::kTagMake) ||
         data->find(image::Context::Tiff, image::kTagModel) ||
         data->find(image::Context::Exif, image::kTagDateTimeOriginal) ||
         data->find(image::Context::Exif, image::kTagFNumber);
}

// One listed side is enough. Otherwise the ratio decides: 1520 by 1000 gives 1.52, about 1.3% from
// 3:2, and passes; 1550 by 1000 is over 3% from the nearest ratio and fails. `shorter` must not be
// zero, which the caller's minimum-side test ensures.
bool screen_like(uint32_t shorter, uint32_t longer) {
  if (is_screen_dimension(longer) || is_screen_dimension(shorter)) return true;
  double r = double(longer) / double(shorter);
  for (double t : kScreenRatios)
    if (std::fabs(r - t) / t < kScreenRatioTolerance) return true;
  return false;
}

}  // namespace

bool is_screen_dimension(uint32_t side) {
  return std::find(std::begin(kScreenDimensions), std::end(kScreenDimensions), side) !=
         std::end(kScreenDimensions);
}

ImageHints compute_image_hints(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                               std::optional<std::string_view> mime) {
  ImageHints h;
  if (mime) h.mime = std::string(*mime);
  h.width = width;
  h.height = height;
  h.camera_exif = has_camera_tags(bytes);
  if (h.camera_exif) {
    h.votes.push_back(make_vote("photo", "exif_camera_tags", 0.75f, Stage::AImage));
  } else if (mime && *mime == "image/png") {
    uint32_t s = std::min(width, height), l = std::max(width, height);
    // The minimum is tested first, so a 320 by 1920 PNG gets the weaker vote although 1920 is a
    // listed side.
    if (s >= kMinScreenSide && screen_like(s, l))
      h.votes.push_back(make_vote("screenshot", "no_exif+screen_dims", 0.7f, Stage::AImage));
    else
      h.votes.push_back(make_vote("screenshot", "png_no_exif", 0.55f, Stage::AImage));
  } else {
    // Also reached when no MIME type was passed.
    h.votes.push_back(make_vote("photo", "jpeg_no_exif", 0.5f, Stage::AImage));
  }
  return h;
}

}  // namespace vesk
