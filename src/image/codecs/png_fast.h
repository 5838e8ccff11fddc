// A fast decoder for the common PNG files, inside the codec module: 8-bit grey, RGB, palette,
// grey + alpha and RGBA images without interlacing, inflated by libdeflate.
//
// It gives exactly what the PNG library (libspng, png_spng.cpp) gives for the files it takes
// (8-bit RGB, alpha dropped) and takes only files the library certainly decodes the same way.
// Its rules were first written against stb_image's reader, which is stricter in the places they
// cover: every chunk in order and complete, no chunk either reader would refuse or treat
// specially, and an image data stream that inflates to exactly the filtered rows the header calls
// for while using nothing stb_image's or zlib's inflater reads differently from libdeflate's.
// Every other file is left to the library, so its verdicts and messages stay its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codecs_module.h"

namespace vesk::codecs {

// Decodes data[0, size) into the sink (samples_with_room) as 8-bit RGB when the file is one this
// decoder takes: returns 0 when the samples were written, and -1 when the file is left to the
// PNG library (whatever the sink was given or told is then to be dropped).
int decode_png_fast(const uint8_t* data, size_t size, const VeskImageSink& sink);

}  // namespace vesk::codecs
