// The decoders of the codec module built on libraries made for hostile input: JPEG on
// libjpeg-turbo (jpeg.cpp), PNG on libspng (png_spng.cpp), GIF on giflib (gif.cpp), TIFF on
// libtiff (tiff.cpp). Each writes 8-bit RGB (16-bit for a 16-bit PNG or TIFF, floats for a
// floating-point TIFF) into the sink's storage, never prints, and reports a broken
// file through the sink. stb_image (codecs.cpp) is left only TGA, which none of these libraries
// reads; it is never handed a JPEG, PNG or GIF.
//
// Which file goes where:
//   JPEG                      libjpeg-turbo
//   PNG                       png_fast.h for the common files, libspng for every other
//   GIF (first frame)         giflib
//   TGA                       stb_image, behind the program's checks (src/image/image_checks.cpp)
//   TIFF                      libtiff
//   WebP, OpenEXR             libwebp, OpenEXR (codecs.cpp)
//   the others                the program's own readers (src/image/image_own.cpp, BMP in
//                             src/image/image_bmp.cpp)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codecs_module.h"

namespace vesk::codecs {

// Each returns 0 when the samples were written and 1 when decoding failed (the sink was told why).
int decode_jpeg(const uint8_t* data, size_t size, const VeskImageSink& sink);
int decode_png(const uint8_t* data, size_t size, const VeskImageSink& sink);
int decode_gif(const uint8_t* data, size_t size, const VeskImageSink& sink);
int decode_tiff(const uint8_t* data, size_t size, const VeskImageSink& sink);

// Tells the sink why decoding failed; returns 1.
int fail(const VeskImageSink& sink, const char* message);

// The sink's storage for w × h × 3 samples of `type`, or null (also when the sink could not
// allocate them: the failure never unwinds through a library's frames).
void* storage(const VeskImageSink& sink, uint32_t w, uint32_t h, int type) noexcept;

}  // namespace vesk::codecs
