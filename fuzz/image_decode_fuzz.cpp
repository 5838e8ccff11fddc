// libFuzzer target: image decoding, EXIF reading, the image hints and the pixel operations on
// whatever decodes, and the fast PNG decoder against the PNG library on every PNG it takes. Build and
// run with fuzz/image_decode_fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/exif.h"
#include "image/hints.h"
#include "image/image.h"
#include "image/image_internal.h"

// The codec module (libjpeg-turbo, libspng, giflib, stb_image, libwebp, libtiff, OpenEXR behind
// libvesk_image_codecs.so) is loaded before the first input, so its coverage counts from the start
// and a missing module stops the run instead of turning every input into a quiet failure.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (auto ok = vesk::image_codecs_status(); !ok) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  // Answers and errors alike are dropped: the target looks for crashes, hangs and
  // sanitizer reports.
  (void)vesk::image::read_exif(bytes);
  auto info = vesk::probe_image(bytes);
  // Headers under the production cap can still ask for gigabytes; keep the fuzzer's memory small.
  if (info && uint64_t(info->width) * info->height > (uint64_t(1) << 22)) return 0;
  if (info && info->format == vesk::ImageFormat::Png) {
    // A file the fast decoder takes must decode to the same image under the PNG library.
    if (auto fast = vesk::image::detail::decode_png_fast(bytes); fast && *fast) {
      auto library = vesk::image::detail::decode_library(bytes, vesk::ImageFormat::Png);
      if (!library || !(**fast == *library)) std::abort();
    }
  }
  auto img = vesk::decode_image(bytes);
  if (!img) return 0;
  (void)vesk::compute_image_hints(bytes, img->width(), img->height(), "image/png");
  // Resizing costs time in proportion to the source: keep the sanitized runs quick.
  if (uint64_t(img->width()) * img->height() > (uint64_t(1) << 18)) return 0;
  vesk::Image small = vesk::resize(*img, 7, 5, vesk::ResizeFilter::CatmullRom);
  vesk::Image cropped = vesk::crop(small, 1, 1, 4, 4);
  vesk::Image rgb = vesk::to_rgb8(vesk::resize(cropped, 3, 9, vesk::ResizeFilter::Triangle));
  (void)vesk::encode_png(rgb);
  return 0;
}
